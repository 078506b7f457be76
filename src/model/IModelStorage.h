// The object model as the rest of the program sees it: one id tree of projects, scans and frames
// with their records, the user's selected, expanded and ticked sets, load descriptors that are
// turned into objects, and result objects planned on worker threads. Queries and insertions
// report failure by false or a 0 id and change nothing; nothing throws.
#pragma once

#include <QList>
#include <QSet>
#include <QtPlugin>
#include <cstdint>

#include "model/ModelRecords.h"
#include "model/ModelStorageSignals.h"

class IGlobalObjects;
class IModelProjectLoad;

using ModelIdSet = QSet<quint64>;
using ModelIdList = QList<quint64>;

// Result-object types of CreateResultObject: the low four bits choose a scan (0) or a frame (1);
// bit 4 marks a result frame as textured.
enum ESdkObjectType : int { SdkResultScan = 0, SdkResultFrame = 1, SdkTexturedFlag = 16 };

class IModelStorage {
public:
    virtual ~IModelStorage() = default;
    virtual bool Init(IGlobalObjects* globals) = 0;
    virtual IGlobalObjects* GetGlobalObjects() = 0;
    // The signals the service emits; listeners connect to the members of ModelStorageSignals.
    virtual ModelStorageSignals* GetQObject() = 0;
    // kind 0 projects, 1 scans, 2 frames, 3 every indexed object; a non-zero parent keeps its
    // children only; ordered sorts by sibling position.
    virtual bool GetObjectIds(quint64 parent, ModelIdList& ids, int kind, bool ordered) = 0;
    virtual int GetObjectCount(int kind) = 0;
    virtual bool GetParentId(quint64 id, quint64& parent) = 0;
    virtual bool SetParent(quint64 id, quint64 newParent) = 0;
    virtual void SetProjectInfo(quint64 id, const ModelProjectInfo& info) = 0;
    virtual void SetScanInfo(quint64 id, const ModelScanInfo& info) = 0;
    virtual bool GetProjectInfo(quint64 id, ModelProjectInfo& info) = 0;
    virtual bool GetScanInfo(quint64 id, ModelScanInfo& info, quint64* sourceId) = 0;
    virtual bool GetFrameInfo(quint64 id, ModelFrameRecord& record) = 0;
    // Plans a result scan (for source scan `id`) or a result frame (under scan `id`); the object
    // enters the tables with the next AddPlannedObject. Callable from worker threads.
    virtual quint64 CreateResultObject(int type, quint64 id, int stage) = 0;
    virtual quint64 NewId() = 0;
    virtual void SetSelectedObjects(const ModelIdSet& ids) = 0;
    virtual ModelIdSet GetSelectedObjects() = 0;
    // The frames the 3D view shows for the selection.
    virtual void GetSelectionWithChildren(ModelIdSet& frames) = 0;
    virtual void DeleteSelectedObjects() = 0;
    virtual void SetExpandedObjects(const ModelIdSet& ids) = 0;
    virtual ModelIdSet GetExpandedObjects() = 0;
    virtual void RemoveExpandedObject(quint64 id) = 0;
    virtual void AddExpandedObject(quint64 id) = 0;
    virtual void SetCheckedScans(const ModelIdSet& ids) = 0;
    virtual ModelIdSet GetCheckedScans() = 0;
    virtual IModelProjectLoad* CreateProjectLoad() = 0;
    virtual bool AddProject(quint64 id, const ModelProjectInfo& info) = 0;
    virtual void AddScanFromLoad(const ModelProjectInfo& info, quint64& projectId, quint64& scanId) = 0;
    virtual bool AddScan(quint64 id, quint64 parent, const ModelScanInfo& info) = 0;
    virtual void ApplyProjectLoad(IModelProjectLoad* load) = 0;
    virtual void ReleaseProjectLoad(IModelProjectLoad* load) = 0;
    // Marks ids whose frames need new render data and has planned objects moved into the tables
    // on the storage's thread.
    virtual void AddPlannedObject(const ModelIdSet& refresh) = 0;
    virtual void UpdateFrameRenderData(quint64 id) = 0;
};
Q_DECLARE_INTERFACE(IModelStorage, "IModelStorage")
