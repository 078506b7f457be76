// The workspace of the mesh alignment tool: an inner main window with the combined 3D view in the
// middle and two docked views, "Base" (the base mesh and what is already aligned to it) and
// "Align" (the meshes being aligned), plus a separate dock listing the meshes. The user picks a
// base in the list, selects meshes to align, picks point pairs in the two views, refines with
// add-to-base (ICP) and accepts, which writes the transforms into the scans. The state lives in
// an AlignProvider. The services must outlive the dock. Failures are reported to the user (a
// warning box when ICP fails); nothing throws. GUI thread only.
#pragma once

#include <QDockWidget>
#include <QList>
#include <QListWidget>
#include <QPointer>
#include <QSettings>

class AlignProvider;
class IGlobalObjects;
class Model3DWidget;
class QAction;
class QMainWindow;
class SdkSurfaceStorage;

class AlignTool : public QDockWidget {
    Q_OBJECT

public:
    // `combinedView` (mode 3) becomes the centre of the inner window; the two actions are the
    // window's add-to-base and accept actions.
    AlignTool(QWidget* parent, Model3DWidget* combinedView, IGlobalObjects* globals, QAction* addToBaseAction,
              QAction* acceptAction);
    ~AlignTool() override;

    // Builds the list of `ids` in a new dock (the previous one is deleted) and returns that dock,
    // which has no parent: the caller docks it. Fewer than two ids build no list.
    QDockWidget* createListDock(const QList<quint64>& ids);

    AlignProvider* provider() const { return provider_; }
    QMainWindow* innerWindow() const { return inner_; }
    Model3DWidget* baseView() const { return baseView_; }
    Model3DWidget* alignView() const { return alignView_; }
    Model3DWidget* combinedView() const { return combinedView_; }
    QDockWidget* baseDock() const { return baseDock_; }
    QDockWidget* alignDock() const { return alignDock_; }
    QListWidget* listWidget() const { return list_; }
    QDockWidget* listDock() const { return listDock_; }
    const QList<quint64>& listedIds() const { return ids_; }
    quint64 baseId() const { return baseId_; }
    bool withFrames() const { return withFrames_; }

public slots:
    void saveState();
    bool restoreState();
    void refreshListWidget();
    void refreshListWidget(QList<quint64> listSurfaceId);
    void onSelectionChanged(bool isClearPoints);
    void onSelectionChanged() { onSelectionChanged(true); }
    void onContextMenu(QPoint pos);
    void setBaseModel();
    void onAlignUpdated(int alignType);
    void onActionAddtoBase();
    void onActionAccept();

private:
    void assignColours();
    QString itemText(quint64 id);
    QIcon itemIcon(quint64 id, bool transformed) const;
    QString titleStyle(const QColor& colour) const;
    int rowOf(quint64 id) const { return ids_.indexOf(id); }
    void selectRow(int row);

    AlignProvider* provider_ = nullptr;
    IGlobalObjects* globals_ = nullptr;
    Model3DWidget* baseView_ = nullptr;
    Model3DWidget* alignView_ = nullptr;
    Model3DWidget* combinedView_ = nullptr;
    QPointer<QListWidget> list_;
    QPointer<QDockWidget> listDock_;
    QDockWidget* baseDock_ = nullptr;
    QDockWidget* alignDock_ = nullptr;
    QAction* addToBaseAction_ = nullptr;
    QAction* acceptAction_ = nullptr;
    QList<quint64> ids_;
    QSettings settings_;
    quint64 baseId_ = 0;
    bool withFrames_ = true;
    QMainWindow* inner_ = nullptr;
    SdkSurfaceStorage* store_ = nullptr;
};
