// The application's object model (see IModelStorage). Its tables are guarded by one lock, so that
// a load applied on a worker thread and the GUI's queries never meet half-way; signals are emitted
// after that lock is released. Result objects planned on worker threads wait in planned tables
// (guarded by the storage mutex) until `OnAddPlannedObjects` moves them in on the storage's thread.
#pragma once

#include <QHash>
#include <QObject>
#include <atomic>
#include <mutex>

#include "model/IModelStorage.h"
#include "model/ModelLoad.h"
#include "model/ModelStorageData.h"

class SdkSurfaceStorage;
class IDataCalculations;

class ModelStorage : public ModelStorageSignals, public IModelStorage {
    Q_OBJECT
    Q_INTERFACES(IModelStorage)

public:
    explicit ModelStorage(QObject* parent = nullptr);
    ~ModelStorage() override;

    bool Init(IGlobalObjects* globals) override;
    IGlobalObjects* GetGlobalObjects() override { return globals_; }
    ModelStorageSignals* GetQObject() override { return this; }
    bool GetObjectIds(quint64 parent, ModelIdList& ids, int kind, bool ordered) override;
    int GetObjectCount(int kind) override;
    bool GetParentId(quint64 id, quint64& parent) override;
    bool SetParent(quint64 id, quint64 newParent) override;
    void SetProjectInfo(quint64 id, const ModelProjectInfo& info) override;
    void SetScanInfo(quint64 id, const ModelScanInfo& info) override;
    bool GetProjectInfo(quint64 id, ModelProjectInfo& info) override;
    bool GetScanInfo(quint64 id, ModelScanInfo& info, quint64* sourceId) override;
    bool GetFrameInfo(quint64 id, ModelFrameRecord& record) override;
    quint64 CreateResultObject(int type, quint64 id, int stage) override;
    quint64 NewId() override;
    void SetSelectedObjects(const ModelIdSet& ids) override;
    ModelIdSet GetSelectedObjects() override;
    void GetSelectionWithChildren(ModelIdSet& frames) override;
    void DeleteSelectedObjects() override;
    void SetExpandedObjects(const ModelIdSet& ids) override;
    ModelIdSet GetExpandedObjects() override;
    void RemoveExpandedObject(quint64 id) override;
    void AddExpandedObject(quint64 id) override;
    void SetCheckedScans(const ModelIdSet& ids) override;
    ModelIdSet GetCheckedScans() override;
    IModelProjectLoad* CreateProjectLoad() override;
    bool AddProject(quint64 id, const ModelProjectInfo& info) override;
    void AddScanFromLoad(const ModelProjectInfo& info, quint64& projectId, quint64& scanId) override;
    bool AddScan(quint64 id, quint64 parent, const ModelScanInfo& info) override;
    void ApplyProjectLoad(IModelProjectLoad* load) override;
    void ReleaseProjectLoad(IModelProjectLoad* load) override;
    void AddPlannedObject(const ModelIdSet& refresh) override;
    void UpdateFrameRenderData(quint64 id) override;

    // The deletion itself; true when anything was deleted. DeleteSelectedObjects adds the signals.
    bool deleteSelection();
    // A frame's bounds and matrices from its surface and pose in the surface store (reads the
    // store: never called with the tables lock held).
    void computeRenderData(quint64 id, FrameRenderData& render);

signals:
    void AddPlannedObjects();

public slots:
    void OnAddPlannedObjects();

private:
    struct PlannedScan {
        quint64 parent = 0;
        std::int64_t position = 0;
        ModelScanInfo info;
    };
    struct PlannedFrame {
        quint64 parent = 0;
        std::int64_t position = 0;
        ModelFrameRecord record;
    };

    // All below expect the tables lock to be held.
    bool insertIndexEntry(quint64 id, std::int64_t position, quint64 parent, int kind);
    void dropIndexEntry(quint64 id);
    bool addProjectLocked(quint64 id, const ModelProjectInfo& info);
    bool insertScanLocked(quint64 id, std::int64_t position, quint64 parent, const ModelScanInfo& info, quint64 source);
    bool insertFrameLocked(quint64 id, std::int64_t position, quint64 parent, const ModelFrameRecord& record);
    void renumberLocked();
    ModelIdList orderedLocked(const ModelIdList& ids) const;
    ModelIdList childrenOfKindLocked(quint64 parent, int kind) const;

    SdkSurfaceStorage* surfaceStore() const;
    IDataCalculations* dataCalculations() const;

    std::atomic<quint64> idCounter_{0};
    IGlobalObjects* globals_ = nullptr;
    QHash<IModelProjectLoad*, std::mutex*> loads_;
    std::mutex loadsLock_;
    ModelStorageData data_;
    mutable std::mutex tablesLock_;
    std::mutex storageMutex_;
    QHash<quint64, PlannedScan> plannedScans_;
    QHash<quint64, quint64> plannedSources_;
    QHash<quint64, PlannedFrame> plannedFrames_;
    QSet<quint64> refresh_;
};

// The factory the registry uses.
IModelStorage* createModelStorage();
