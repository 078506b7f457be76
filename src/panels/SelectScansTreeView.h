// The tree view of the scan list: a context menu whose commands depend on the right-pressed
// object, a tool tip with point and face counts (and a preview of a frame's photo), renaming,
// closing and deleting, saving objects and projects, expanding to the results of the active
// projects, and access to the model's active and processing project lists. GUI thread only.
#pragma once

#include <cstdint>

#include <QHash>
#include <QModelIndexList>
#include <QSet>
#include <QTreeView>

class IGlobalObjects;
struct PreviewPicture;
struct SdkSurfaceInfo;
class SelectScansModel;

class SelectScansTreeView : public QTreeView {
    Q_OBJECT

public:
    explicit SelectScansTreeView(QWidget* parent = nullptr);

    void setScanModel(SelectScansModel* model) { scanModel_ = model; }
    SelectScansModel* scanModel() const { return scanModel_; }
    void setGlobals(IGlobalObjects* globals) { globals_ = globals; }
    // Queues the saving of a project into a project file.
    void saveObjectAs(quint64 projectId, const QString& fileName);
    // The command bits of the context menu for the object (0: no menu).
    unsigned menuCommandsFor(const QModelIndex& index) const;

signals:
    void AdjustTexture();
    void FramesFilter();
    void UpdateOperationData(QString data);
    void CreateSaveTask(QList<quint64> projects);
    void ProjectSplit();

public slots:
    QString OnSaveFile();
    void OnSaveProjectContext();
    void OnRename();
    void OnSelectAllProjects();
    void OnDeleteSelectedObjects(QSet<quint64> selection);
    void OnDeleteSelectedObjects() { OnDeleteSelectedObjects(QSet<quint64>()); }
    void ExpandOnlyResult();
    void ExpandLast();
    QModelIndexList GetProjectIndex();
    QModelIndexList GetActiveProjectIndex(int type);
    QModelIndexList GetActiveProjectIndex() { return GetActiveProjectIndex(-1); }
    QModelIndexList GetProcessProjectIndex();
    void SetActiveProjectIndex(QModelIndexList indexList);
    void SetProcessProjectIndex(QModelIndexList indexList);
    void ClearProcessProjectIndex();

protected:
    void changeEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    QString toolTipFor(quint64 id) const;
    // The photo part of a frame's tip: its picture, or why there is none; empty while it is made.
    QString photoTipFor(quint64 id, int frameNumber, const SdkSurfaceInfo& info) const;
    void photoTipReady(quint64 id, const std::uint8_t* bytes, std::uint32_t size, const PreviewPicture& preview);
    void redrawScene();

    SelectScansModel* scanModel_ = nullptr;
    IGlobalObjects* globals_ = nullptr;
    quint64 objectId_ = 0;
    // The photo parts of the tips shown, by frame, with the photo bytes they were made of.
    struct cachedPhotoTip {
        const std::uint8_t* bytes = nullptr;
        std::uint32_t size = 0;
        QString html;
    };
    static constexpr int kCachedPhotoTips = 32;
    mutable QHash<quint64, cachedPhotoTip> photoTips_;
    // the frames whose tips' photos are being made, and the row under the mouse
    mutable QSet<quint64> pendingTips_;
    quint64 hoveredId_ = 0;
};
