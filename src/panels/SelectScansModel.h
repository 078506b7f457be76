// The item model of the scan tree: the loaded projects, their shown scans and the frames of each
// frame scan, in one column, rebuilt from the object model whenever its content changes. It
// writes the user's tree state back into the object model (selection, expanded nodes, checked
// scans, edited names), keeps the list of active projects (derived from the selection, frozen
// while processing runs) and of the projects under processing, and names the active project in
// the main window's title. Failing object-model reads leave objects out; nothing is reported.
// GUI thread only; a content change emitted on a worker thread arrives queued.
#pragma once

#include <QAbstractItemModel>
#include <QHash>
#include <QList>
#include <QPixmap>
#include <QPointer>
#include <QStringList>
#include <QTreeView>
#include <QVector>

#include "model/ModelRecords.h"

class IGlobalObjects;

struct SelectScansItem {
    quint64 parentId = 0;
    QList<quint64> children;
    int level = 0; // 0 project, 1 scan, 2 frame
    int kind = 0;  // 1 frame scan, 2 result scan, 3 project; a frame carries its scan's kind
    QString name;
    int checkState = Qt::Unchecked;
    ModelScanInfo scanInfo;
};

class SelectScansModel : public QAbstractItemModel {
    Q_OBJECT

public:
    enum ItemKind { FrameScanItem = 1, ResultScanItem = 2, ProjectItem = 3 };

    SelectScansModel(IGlobalObjects* globals, QWidget* parent);

    void setView(QTreeView* view);
    QTreeView* view() const { return view_; }
    // The item's level, 3 when the id has no item.
    int itemLevel(quint64 id) const;
    const SelectScansItem* item(quint64 id) const;
    QModelIndex indexOf(quint64 id) const;

    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex& index) const override;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    // Pointer events of the view's viewport over the check boxes; true consumes the event.
    bool viewEventFilter(QObject* watched, QEvent* event, QTreeView* view, bool& inCheckZone);
    void toggleScanCheck(quint64 id);
    void toggleProjectCheck(quint64 id);
    // The checked scans: frame scans into the first vector, result scans into the second.
    void getAlgorithmScanSet(QVector<quint64>* frameScans, QVector<quint64>* resultScans) const;

    QModelIndexList activeProjects() const { return activeProjects_; }
    void setActiveProjects(const QModelIndexList& list) { activeProjects_ = list; }
    QModelIndexList processProjects() const { return processProjects_; }
    void setProcessProjects(const QModelIndexList& list) { processProjects_ = list; }

public slots:
    void OnCheckAll();
    void OnUncheckAll();
    void Reload();

private slots:
    void OnSelectionChanged();
    void OnIndexCollapsed(QModelIndex index);
    void OnIndexExpanded(QModelIndex index);
    void OnCurrentProject();

private:
    bool isActive(const QModelIndex& index) const;
    bool readProject(quint64 id, ModelProjectInfo& info) const;
    QPixmap statusPicture(const QModelIndex& index, const SelectScansItem& entry) const;
    QPixmap projectTag(const QModelIndex& index, const ModelProjectInfo& info) const;
    int rowHeight(const QModelIndex& index) const;
    void updateProjectCheck(quint64 projectId);
    void setAllChecked(bool checked);
    void restoreExpansion();
    void restoreSelection();

    QModelIndexList activeProjects_;
    QModelIndexList processProjects_;
    QHash<quint64, SelectScansItem> items_;
    QList<quint64> rootIds_;
    QPointer<QTreeView> view_;
    IGlobalObjects* globals_ = nullptr;
    mutable bool measuring_ = false;
    QStringList resultNames_; // the names the stages give their results, in the language of the last rebuild
};
