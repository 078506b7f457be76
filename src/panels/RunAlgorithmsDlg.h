// The modal dialog "Select algorithms": every project with its scans as a tree, one check column
// per processing stage (a cross where the stage cannot run on that scan), starting from the
// stages switched on in the settings for the scans handed in. After "Start" the caller asks it to
// submit the planned stage runs. GUI thread only.
#pragma once

#include <QAbstractItemModel>
#include <QDialog>
#include <QPixmap>
#include <QSet>
#include <QStringList>
#include <QVector>

#include "panels/StageRunPlanner.h"
#include "ui_RunAlgorithmsDlg.h"

class IGlobalObjects;
class QHeaderView;
class QTreeWidgetItem;

// The header of the dialog's tree: "Scans" and the twelve stage names.
class RunAlgTreeModel : public QAbstractItemModel {
    Q_OBJECT

public:
    RunAlgTreeModel(IGlobalObjects* globals, QObject* parent);
    // Takes the texts again, in the language of the moment.
    void retranslate();

    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex& index) const override;

private:
    IGlobalObjects* globals_ = nullptr;
    QStringList texts_;
};

class RunAlgorithmsDlg : public QDialog {
    Q_OBJECT

public:
    RunAlgorithmsDlg(IGlobalObjects* globals, const QSet<quint64>& activeScanIds, QWidget* parent);

    // Clears the front end's planned runs and submits the checked cells; true when a run was planned.
    bool submitStageRuns() { return planner_.submitStageRuns(); }
    const StageCells& checkedCells() const { return planner_.checkedCells; }
    Ui_RunAlgorithmsDlg& widgets() { return ui; }
    // The tree item of a scan, null when the scan has no row.
    QTreeWidgetItem* itemOf(quint64 scanId) const;

public slots:
    void OnCheckAll();
    void OnUncheckAll();
    void OnLoadDefaultState();
    void OnItemClicked(QTreeWidgetItem* item, int column);

protected:
    void changeEvent(QEvent* event) override;

private:
    struct ScanRow {
        quint64 id = 0;
        QString name;
        QTreeWidgetItem* item = nullptr;
    };
    struct ProjectRow {
        quint64 id = 0;
        QString name;
        QVector<ScanRow> scans;
        QTreeWidgetItem* item = nullptr;
    };

    bool buildRows();
    void buildTree();
    void setAllChecked(bool on);
    void updateState();
    void updateCells();

    IGlobalObjects* globals_ = nullptr;
    QHeaderView* header_ = nullptr;
    RunAlgTreeModel* headerModel_ = nullptr;
    QPixmap unavailable_;
    QVector<ProjectRow> projectRows_;
    StageRunPlanner planner_;
    StageCells defaultCells_;
    QSet<quint64> projectIds_;
    QSet<quint64> activeScanIds_;
    Ui_RunAlgorithmsDlg ui;
};
