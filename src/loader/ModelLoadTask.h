// The worker-pool tasks of one load. `ModelLoadTask` is built on the GUI thread: it works out
// whether the path is a project archive, a mesh file or a folder of meshes and builds the load
// descriptor (ok false when the path is none of them; a bad archive prints "Error while open
// project: wrong zemko format\n"). On a worker it queues one `ModelLoadDataExtractTask` per
// surface into its own group; each of them reads one frame's mesh and photo into the surface store
// and cancels the whole load when it cannot. When the group has ended the load is applied to the
// object model, or its scans are dropped from the surface store. Nothing thrown leaves a worker.
//
// The project archive belongs to the load task alone (never the registry's shared archive
// service, which a save may be using): it is opened by the constructor and closed by the
// destructor, and the sub-tasks read entries from it concurrently, each read with a reader of its
// own (`IArchFunc::ReadFile` with reopen).
#pragma once

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QString>
#include <memory>
#include <mutex>

#include "tasks/ITaskProcessor.h"

class IArchFunc;
class IGlobalObjects;
class IModelProjectLoad;
class IModelScanLoad;
class SdkSurfaceStorage;

class ModelLoadTask : public ITaskProcessorDataImpl {
    Q_DECLARE_TR_FUNCTIONS(ModelLoadTask)

public:
    ModelLoadTask(IGlobalObjects* globals, const QString& path, bool* ok, const QDir& folder);
    // Closes the archive; a descriptor that was never handed on is discarded with its scans.
    ~ModelLoadTask() override;
    ModelLoadTask(const ModelLoadTask&) = delete;
    ModelLoadTask& operator=(const ModelLoadTask&) = delete;

    void Finished(ITaskProcessorDataInternal* record) override;
    void Run(ITaskProcessorDataInternal* record, bool* again, int workerIndex) override;
    bool Resume(ITaskProcessorDataInternal* record) override;

    IModelProjectLoad* descriptor() const { return load_; }
    // Why the path was refused, when the file itself says why; empty otherwise.
    const QString& refusal() const { return refusal_; }
    bool isProject() const { return isProject_; }

    // For the sub-tasks: the bytes of a mesh or photo, from the archive for a project, else from
    // the file. False (empty data) when they cannot be read, with why in `reason` (in the window's
    // language) when it is known, and `tooLarge` set when the source is only too large (for a
    // whole read, or for the memory); never throws.
    bool readSource(const QString& name, QByteArray& data, QString* reason = nullptr, bool* tooLarge = nullptr);
    // Whether the sub-task hands the mesh file to the reader to parse as it reads (an OBJ file on
    // disk) instead of reading its bytes whole first.
    bool readsAsParsed(const QString& name) const;
    // Progress is counted in parts, kPartsOfUnit to a frame (a unit), so that a large single file
    // moves the bar while it is read. `unitShare` reports the share done of a unit whose reported
    // parts so far are in `parts` (rising shares only); `unitDone` completes it (the rest of its
    // parts) and reports the progress to the loader.
    static constexpr int kPartsOfUnit = 1000;
    void unitShare(int& parts, double share);
    void unitDone(bool failed, int parts = 0);

    // The photo search for a mesh path: the first of the ".png", ".jpg" and ".bmp" siblings that
    // exists, else the ".bmp" one.
    static QString photoPathFor(const QString& meshPath, IGlobalObjects* globals);

private:
    bool openProject();
    // False, with the refusal, when what the project's frame and photo entries unpack to is more
    // than the memory free.
    bool projectFitsInMemory();
    bool buildMeshFileLoad();
    bool buildFolderLoad();
    void queueFrame(ITaskProcessorDataInternal* record, IModelScanLoad* scan, int index);
    // Removes the descriptor's scans from the surface store and releases the descriptor.
    void discardLoad();
    void cancelLoad(ITaskProcessorDataInternal* record, const QString& message);

    IGlobalObjects* globals_;
    SdkSurfaceStorage* store_;
    QString path_;
    QFileInfo info_;
    QString suffix_;
    bool isProject_ = false;
    QDir folder_;
    IModelProjectLoad* load_ = nullptr;
    int total_ = 0;
    std::mutex mutex_;
    int done_ = 0;
    std::unique_ptr<IArchFunc, void (*)(IArchFunc*)> archive_;
    bool queueFailed_ = false;
    QString refusal_;
    bool saidWhy_ = false; // the project was refused as a whole, with the reason in refusal_
};

class ModelLoadDataExtractTask : public ITaskProcessorDataImpl {
public:
    ModelLoadDataExtractTask(IGlobalObjects* globals, IModelScanLoad* scan, ModelLoadTask* owner, int index);

    void Finished(ITaskProcessorDataInternal* record) override;
    void Run(ITaskProcessorDataInternal* record, bool* again, int workerIndex) override;

private:
    // Files the frame's surface; when it cannot, `reason` gets what the reader found wrong (empty
    // when there is nothing to add to the file's name), and `tooLarge` whether the file is only
    // too large.
    bool extract(QString& fileName, QString& reason, bool& tooLarge);

    IGlobalObjects* globals_;
    IModelScanLoad* scan_;
    ModelLoadTask* owner_;
    int index_;
    int parts_ = 0; // of this frame's unit, reported through the owner
};
