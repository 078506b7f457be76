// The loader service: one load at a time of a project archive, a mesh file or a folder of meshes,
// run as a `ModelLoadTask` on the worker pool. It keeps the cancel flag and progress of the
// running load and reports through its signals, which are emitted from worker threads as well
// (receivers that touch widgets, or that start another load, connect them queued). Nothing here
// throws; a refused load returns 0.
#pragma once

#include <QObject>
#include <QString>
#include <map>
#include <memory>
#include <mutex>

#include "loader/IModelLoader.h"
#include "tasks/ITaskProcessor.h"

class ModelLoader : public ModelLoaderSignals, public IModelLoader {
    Q_OBJECT
    Q_INTERFACES(IModelLoader)

public:
    explicit ModelLoader(QObject* parent = nullptr);
    ~ModelLoader() override;

    bool Init(IGlobalObjects* globals) override;
    ModelLoaderSignals* GetQObject() override { return this; }
    uint32_t Load(const QString& path, const QDir& folder) override;
    bool IsLoading() override;
    bool GetProgress(int& total, int& done, bool& failed) override;
    void SetProgress(int done, int total, bool failed) override;
    void SetTaskCount(uint32_t taskId, int value) override;
    void OnLoadTaskFinished(uint32_t taskId) override;
    IModelProjectLoad* ParseScanInfo(const QByteArray& bytes) override;
    void CancelAll(const QString& message) override;

    // The path of the last load that was not refused.
    QString currentPath();
    QString LastRefusal() override;
    void AddRemark(const QString& remark) override;
    QStringList TakeRemarks() override;

private:
    struct LoadEntry {
        std::unique_ptr<TaskCancelFlag> cancel;
        int count = 0;
    };

    IGlobalObjects* globals_ = nullptr;
    std::mutex lock_; // guards the fields below
    bool loading_ = false;
    std::map<uint32_t, LoadEntry> loads_;
    int total_ = 0;
    int done_ = 0;
    bool failed_ = false;
    QString currentPath_;
    QString lastRefusal_;
    QStringList remarks_;
};

// The factory the registry uses.
IModelLoader* createModelLoader();
