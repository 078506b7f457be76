/*
 * Runs a load as one task on the worker pool and keeps its cancel flag, progress and messages
 * until the task ends. Load builds and queues the task and files an entry under the pool's id;
 * SetProgress records how far it has come, CancelAll raises the flag, and OnLoadTaskFinished drops
 * the entry so that the next load can start. One mutex guards this shared state, and signals are
 * emitted only after it is released, so a directly connected receiver can call back into the
 * loader without deadlock.
 */
#include "loader/ModelLoader.h"


#include "loader/ModelLoadTask.h"
#include "model/IModelStorage.h"
#include "processing/IAlgorithmProcessor.h"
#include "project/ScanInfoReader.h"
#include "services/IGlobalObjects.h"

namespace {

constexpr int kLoadTaskPriority = 3000;

} // namespace

ModelLoader::ModelLoader(QObject* parent) : ModelLoaderSignals(parent) {}

ModelLoader::~ModelLoader() = default;

bool ModelLoader::Init(IGlobalObjects* globals)
{
    globals_ = globals;
    return true;
}

uint32_t ModelLoader::Load(const QString& path, const QDir& folder)
{
    IAlgorithmProcessor* processor = globals_ ? globals_->GetAlgorithmProcessor() : nullptr;
    if ((processor && processor->IsBusy()) || IsLoading())
        return 0;
    {
        std::lock_guard<std::mutex> locker(lock_);
        // Reset ahead of the task's construction, so remarks added from then on are kept until
        // they are taken.
        currentPath_ = path;
        remarks_.clear();
    }

    bool ok = false;
    auto* task = new ModelLoadTask(globals_, path, &ok, folder);
    ITaskProcessor* pool = globals_ ? globals_->GetTaskProcessor() : nullptr;
    {
        std::lock_guard<std::mutex> locker(lock_);
        lastRefusal_ = ok ? QString() : task->refusal();
    }
    // A refused path or a missing pool emits LoadFinished with no LoadStarted before it, whereas a
    // refusal for being busy emits nothing.
    if (!ok || !pool) {
        delete task;
        emit LoadFinished();
        return 0;
    }

    // Emitted before queueing, since a fast task could otherwise announce its end first; a
    // directly connected receiver still sees IsLoading() false here.
    emit LoadStarted();
    auto cancel = std::make_unique<TaskCancelFlag>(false);
    uint32_t id = 0;
    {
        // Queued under the lock, so that the task's end (which takes the lock) always finds its
        // entry, however fast it runs. The task's end cannot be waiting for this lock while the
        // pool's own lock is wanted here: a load is queued only when no other load is running.
        std::lock_guard<std::mutex> locker(lock_);
        // The pool gets a raw pointer to the flag while the entry owns it, so the entry must stay
        // in loads_ until the task has ended.
        id = pool->AddTask(task, kLoadTaskPriority, 0, true, cancel.get());
        if (id != 0) {
            LoadEntry& entry = loads_[id];
            entry.cancel = std::move(cancel);
            loading_ = true;
        }
    }
    if (id == 0) {
        delete task;
        emit LoadFinished();
        return 0;
    }
    emit StatusChanged();
    return id;
}

bool ModelLoader::IsLoading()
{
    std::lock_guard<std::mutex> locker(lock_);
    return loading_;
}

bool ModelLoader::GetProgress(int& total, int& done, bool& failed)
{
    total = 0;
    done = 0;
    failed = false;
    std::lock_guard<std::mutex> locker(lock_);
    if (loads_.empty()) {
        total_ = 0;
        done_ = 0;
        failed_ = false;
        return false;
    }
    total = total_;
    done = done_;
    failed = failed_;
    return true;
}

void ModelLoader::SetProgress(int done, int total, bool failed)
{
    {
        std::lock_guard<std::mutex> locker(lock_);
        done_ = done;
        total_ = total;
        // Failure sticks: after one failed report, later successful ones leave failed_ true until
        // no load is left.
        failed_ = failed_ || failed;
    }
    if (done != 0 || total != 0)
        emit LoadProgress();
}

void ModelLoader::SetTaskCount(uint32_t taskId, int value)
{
    std::lock_guard<std::mutex> locker(lock_);
    auto it = loads_.find(taskId);
    if (it != loads_.end())
        it->second.count = value;
}

void ModelLoader::OnLoadTaskFinished(uint32_t taskId)
{
    {
        std::lock_guard<std::mutex> locker(lock_);
        // Destroys the cancel flag too, so the task must not read it after this call.
        loads_.erase(taskId);
        if (loads_.empty()) {
            total_ = 0;
            done_ = 0;
            failed_ = false;
        }
        loading_ = false;
    }
    emit LoadFinished();
    emit StatusChanged();
}

IModelProjectLoad* ModelLoader::ParseScanInfo(const QByteArray& bytes)
{
    IModelStorage* storage = globals_ ? globals_->GetModelStorage() : nullptr;
    QString error;
    IModelProjectLoad* load = parseScanInfo(storage, bytes, &error);
    // A parse that yields a descriptor stays silent, even if it left error text.
    if (!load && !error.isEmpty())
        emit Error(error);
    return load;
}

void ModelLoader::CancelAll(const QString& message)
{
    bool newlySet = false;
    QString path;
    {
        std::lock_guard<std::mutex> locker(lock_);
        // The exchange sets the flag and returns its old value in one step, so two workers
        // cancelling together cannot both find it clear.
        for (auto& [id, entry] : loads_)
            if (entry.cancel && !entry.cancel->exchange(true))
                newlySet = true;
        path = currentPath_;
    }
    // Only the first of several failing frames gets here with a flag still clear.
    if (newlySet && !message.isEmpty())
        emit Error(path + "\n\n" + message);
}

QString ModelLoader::LastRefusal()
{
    std::lock_guard<std::mutex> locker(lock_);
    return lastRefusal_;
}

void ModelLoader::AddRemark(const QString& remark)
{
    std::lock_guard<std::mutex> locker(lock_);
    remarks_ << remark;
}

QStringList ModelLoader::TakeRemarks()
{
    std::lock_guard<std::mutex> locker(lock_);
    QStringList taken;
    taken.swap(remarks_);
    return taken;
}

QString ModelLoader::currentPath()
{
    std::lock_guard<std::mutex> locker(lock_);
    return currentPath_;
}

IModelLoader* createModelLoader()
{
    return new ModelLoader();
}
