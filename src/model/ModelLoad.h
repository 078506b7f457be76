// Load descriptors: the staging tree a load fills (project, scans, frames with their records,
// markers and keypoints) before `IModelStorage::ApplyProjectLoad` turns it into objects. Ids are
// taken from the object model when a descriptor is made, and a scan is attached to the surface
// store as soon as it is added, so surfaces can be filed under their final ids. One lock per
// project guards only the scan list and the frame maps.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "model/ModelRecords.h"

class IModelStorage;

// Frame kinds of a descriptor: the result-object types.
enum FrameLoadKind : int { FrameCaptured = 0, FrameResultMesh = 1, FrameTexturedResultMesh = 17 };

class IModelFrameLoad {
public:
    virtual quint64 GetId() = 0;
    virtual quint64 GetIndex() = 0;
    virtual int GetKind() = 0;
    virtual ModelFrameInfo* GetInfo() = 0;
    virtual std::vector<FrameMarker>* GetMarkers() = 0;
    virtual std::vector<FrameKeypoint>* GetKeypoints() = 0;
    // Once the frame's surface is in the surface store: its bounds and matrices computed now, on
    // the calling thread (a loader thread, beside the other frames'), which applying the load
    // would otherwise compute for every frame one after the other.
    virtual void PrepareRenderData() {}
    virtual ~IModelFrameLoad() = default;
};

class IModelScanLoad {
public:
    virtual quint64 GetId() = 0;
    virtual quint64 GetIndex() = 0;
    // The frame stored under `index`, made with a new id and `kind` when there is none.
    virtual IModelFrameLoad* GetOrCreateFrame(quint32 index, int kind) = 0;
    virtual ModelScanInfo* GetInfo() = 0;
    virtual void SetTextureMatrix(const double* matrix16) = 0;
    virtual int GetFrameCount() = 0;
    virtual IModelFrameLoad* GetFrame(quint32 index) = 0;
    virtual IModelStorage* GetModelStorage() = 0;

protected:
    ~IModelScanLoad() = default;
};

class IModelProjectLoad {
public:
    virtual quint64 GetId() = 0;
    virtual int GetIndex() = 0;
    // Appends a scan and attaches it in the surface store with the device type and sources.
    virtual IModelScanLoad* AddScan(int deviceType, const std::vector<quint64>& sources) = 0;
    virtual ModelProjectInfo* GetInfo() = 0;
    virtual int GetScanCount() = 0;
    virtual IModelScanLoad* GetScan(int index) = 0;
    virtual ~IModelProjectLoad() = default;
};

class ModelFrameLoad : public IModelFrameLoad, public ModelFrameInfo {
public:
    ModelFrameLoad(IModelStorage* owner, quint64 index, int kind);
    quint64 GetId() override { return id_; }
    quint64 GetIndex() override { return index_; }
    int GetKind() override { return kind_; }
    ModelFrameInfo* GetInfo() override { return this; }
    std::vector<FrameMarker>* GetMarkers() override { return &markers_; }
    std::vector<FrameKeypoint>* GetKeypoints() override { return &keypoints_; }
    void PrepareRenderData() override;
    // What PrepareRenderData computed; false when it did not run.
    bool preparedRenderData(FrameRenderData& render) const;

private:
    quint64 id_;
    quint64 index_;
    int kind_;
    bool renderPrepared_ = false;
    FrameRenderData render_;
    std::vector<FrameMarker> markers_;
    std::vector<FrameKeypoint> keypoints_;
    IModelStorage* owner_;
};

class ModelScanLoad final : public IModelScanLoad, public ModelScanInfo {
public:
    ModelScanLoad(IModelStorage* owner, std::mutex* lock, quint64 index);
    quint64 GetId() override { return id_; }
    quint64 GetIndex() override { return index_; }
    IModelFrameLoad* GetOrCreateFrame(quint32 index, int kind) override;
    ModelScanInfo* GetInfo() override { return this; }
    void SetTextureMatrix(const double* matrix16) override;
    int GetFrameCount() override;
    IModelFrameLoad* GetFrame(quint32 index) override;
    IModelStorage* GetModelStorage() override { return owner_; }
    // Frames in index order (the caller holds no lock: for use once the load is complete).
    const std::map<quint32, std::unique_ptr<ModelFrameLoad>>& frames() const { return frames_; }

private:
    IModelStorage* owner_;
    std::mutex* lock_;
    quint64 id_;
    quint64 index_;
    std::map<quint32, std::unique_ptr<ModelFrameLoad>> frames_;
};

class ModelProjectLoad : public IModelProjectLoad, public ModelProjectInfo {
public:
    ModelProjectLoad(IModelStorage* owner, std::mutex* lock);
    quint64 GetId() override { return id_; }
    int GetIndex() override { return static_cast<int>(static_cast<std::uint32_t>(position_ & 0xFFFFFFFF)); }
    IModelScanLoad* AddScan(int deviceType, const std::vector<quint64>& sources) override;
    ModelProjectInfo* GetInfo() override { return this; }
    int GetScanCount() override;
    IModelScanLoad* GetScan(int index) override;
    ModelScanLoad* scanAt(int index);
    std::mutex* lock() const { return lock_; }

private:
    IModelStorage* owner_;
    std::mutex* lock_;
    quint64 id_;
    std::int64_t position_ = INT64_MAX;
    std::vector<std::unique_ptr<ModelScanLoad>> scans_;
};
