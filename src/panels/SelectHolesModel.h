// The list of the holes (boundary loops) of the surface shown in the 3D view, one row per hole.
// A row is checked exactly when it is selected in the attached view; every selection change is
// passed to the view, which highlights those loops; a hole clicked in the view toggles its row;
// the list is rebuilt after every rebuild of the view's scene. GUI thread only.
#pragma once

#include <QAbstractItemModel>
#include <QAbstractItemView>
#include <QPointer>
#include <vector>

class IGlobalObjects;
class QMenu;

struct HoleRow {
    int hole = 0;
    QString text;
    int state = 0; // 2 when selected in the view
};

class SelectHolesModel : public QAbstractItemModel {
    Q_OBJECT

public:
    SelectHolesModel(IGlobalObjects* globals, QObject* parent);
    ~SelectHolesModel() override;

    void setView(QAbstractItemView* view);
    // Mouse events of the view's viewport; true consumes the event. `releasedInCheckZone` tells
    // of a release over a row's check box.
    bool viewEventFilter(QObject* watched, QEvent* event, QAbstractItemView* view, bool& releasedInCheckZone);
    void toggleRow(int row);
    void getSelectedHoles(std::vector<int>* holes) const;
    QMenu* contextMenu() const { return menu_; }

    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex& index) const override;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

public slots:
    void OnCheckAll();
    void OnUncheckAll();
    void Reload();
    void setHole(int n);
    void OnSelectionChanged();

private:
    IGlobalObjects* globals_ = nullptr;
    QPointer<QAbstractItemView> view_;
    QVector<HoleRow> holeRows_;
    QMenu* menu_ = nullptr;
};
