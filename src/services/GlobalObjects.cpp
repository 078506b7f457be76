/*
 * Builds the application's services, links them to one another and takes them down again.
 * Construction runs in three steps, each needing the one before: make every service, initialise
 * them with the registry as their way to each other, then make the surface store from the finished
 * services. A failed step leaves the registry marked uninitialised, and the factory function then
 * discards it. The destructor accepts any partly built state, so it serves both that case and
 * normal shutdown.
 */
#include "services/GlobalObjects.h"

#include <QThread>

#include "loader/ModelLoader.h"
#include "model/IModelStorage.h"
#include "model/ModelStorage.h"
#include "processing/AlgorithmProcessor.h"
#include "rendering/DataCalculations.h"
#include "rendering/IModelRendering.h"
#include "services/GlobalTables.h"
#include "rendering/ModelRendering.h"
#include "settings/AppSettings.h"
#include "storage/ArchFunc.h"
#include "storage/SdkSurfaceStorage.h"
#include "tasks/TaskProcessor.h"

namespace {

// Services are QObjects carrying their interface as second base; deleting the QObject runs the
// whole destructor whatever the interface's own destructor allows.
template <class Interface>
void deleteService(Interface*& service)
{
    if (!service)
        return;
    // The cast goes across from the interface to the QObject base. A service that does not derive
    // from QObject is not deleted here, so factories must return QObjects.
    if (QObject* object = dynamic_cast<QObject*>(service))
        delete object;
    // Clearing the member makes the getters return null from here on instead of a dangling
    // pointer.
    service = nullptr;
}

// Looks up the scan's parent project and copies its distortion and colour camera values into a new
// object the caller owns. Null means that there is no model, no parent or no project data.
std::unique_ptr<TextureInfo> textureInfoOf(IModelStorage* model, std::uint64_t scanId)
{
    if (!model)
        return nullptr;
    quint64 projectId = 0;
    ModelProjectInfo project;
    if (!model->GetParentId(scanId, projectId) || !model->GetProjectInfo(projectId, project))
        return nullptr;
    auto info = std::make_unique<TextureInfo>();
    info->norm = project.distortionNorm;
    info->radial = project.distortionRadial;
    info->tangential = project.distortionTangential;
    info->centre = project.distortionCenter;
    info->photoTabulation = project.photoTab.toStdString();
    info->gain = project.camColorGain;
    info->shutter = project.camColorShutter;
    info->gainCalib = project.camColorGainCalib;
    info->shutterCalib = project.camColorShutterCalib;
    return info;
}

// The target must have room for every element of the scan's texture matrix; on failure it is left
// untouched.
bool scanMatrixOf(IModelStorage* model, std::uint64_t id, double* matrix16)
{
    ModelScanInfo scan;
    if (!model || !matrix16 || !model->GetScanInfo(id, scan, nullptr))
        return false;
    std::copy(scan.textureMatrix.begin(), scan.textureMatrix.end(), matrix16);
    return true;
}

} // namespace

std::unique_ptr<IGlobalObjects> createGlobalObjects(const GlobalObjectsFactories& factories)
{
    auto globals = std::make_unique<GlobalObjects>(factories);
    // The constructor reports failure through this flag. Returning null destroys the half-built
    // registry, whose destructor deletes what was made.
    if (!globals->IsInitialized())
        return nullptr;
    return globals;
}

GlobalObjects::GlobalObjects(const GlobalObjectsFactories& factories) : lock_(std::make_unique<std::mutex>())
{
    // The short circuit matters: initialisation dereferences every service, so it may run only
    // when all of them exist.
    if (!createServices(factories) || !initialiseServices())
        return;
    createSurfaceStorage(factories.idealThreadCount > 0 ? factories.idealThreadCount : QThread::idealThreadCount());
    initialized_ = surfaceStorage_ != nullptr;
}

bool GlobalObjects::createServices(const GlobalObjectsFactories& f)
{
    const int ideal = f.idealThreadCount > 0 ? f.idealThreadCount : QThread::idealThreadCount();
    modelStorage_ = f.modelStorage ? f.modelStorage() : createModelStorage();
    modelLoader_ = f.modelLoader ? f.modelLoader() : createModelLoader();
    const int workers = TaskProcessor::workerCountFor(ideal);
    taskProcessor_ = f.taskProcessor ? f.taskProcessor(workers) : new TaskProcessor(workers);
    algorithmProcessor_ = f.algorithmProcessor ? f.algorithmProcessor() : createAlgorithmProcessor();
    modelRendering_ = f.modelRendering ? f.modelRendering() : std::make_shared<ModelRendering>();
    dataCalculations_ = f.dataCalculations ? f.dataCalculations() : new DataCalculations();
    settings_ = f.settings ? f.settings() : new AppSettings();
    archFunc_ = f.archFunc ? f.archFunc() : createArchFunc();
    // Checked after all the factories have run, so one missing service does not stop the others
    // from being made; the destructor deletes those.
    return modelStorage_ && modelLoader_ && taskProcessor_ && algorithmProcessor_ && modelRendering_ &&
           dataCalculations_ && settings_ && archFunc_;
}

bool GlobalObjects::initialiseServices()
{
    // The pool's workers start here, with the registry as their start parameter; the algorithm
    // processor's stage list needs the registry's texts.
    IGlobalObjects* self = this;
    // Stops at the first failure, leaving the later services uninitialised. While these calls run,
    // IsInitialized() is still false and GetSurfaceStorage() still returns null, so no Init may
    // rely on either.
    return modelStorage_->Init(self) && modelLoader_->Init(self) && taskProcessor_->Start(self) &&
           algorithmProcessor_->Init(self) && modelRendering_->Init(self) && settings_->Init(self);
}

void GlobalObjects::createSurfaceStorage(int idealThreadCount)
{
    // The store receives the address of this heap cell, not the settings pointer itself, so the
    // cell must outlive the store.
    settingsAccess_ = std::make_unique<ISettings*>(settings_);
    // At least two threads: a count of 1 gives 2, a count of 8 stays 8.
    surfaceThreads_ = idealThreadCount > 1 ? idealThreadCount : 2;
    // The callbacks capture nothing; each gets the service it works on as an argument and copes
    // with null.
    surfaceStorage_ = new SdkSurfaceStorage(
        surfaceThreads_, settingsAccess_.get(),
        [](int current, int total, IAlgorithmProcessor* processor) {
            if (processor)
                processor->OnStageProgress(current, total);
        },
        algorithmProcessor_,
        [](IModelStorage* model, int type, std::uint64_t parent, int stage) -> std::uint64_t {
            return model ? model->CreateResultObject(type, parent, stage) : 0;
        },
        modelStorage_, scanMatrixOf, modelStorage_, textureInfoOf);
}

GlobalObjects::~GlobalObjects()
{
    // Cancelling comes before the wait, so that the wait need not sit through a whole load or
    // processing stage. The wait comes before any deletion, because running tasks can still reach
    // the services through the registry.
    if (modelLoader_)
        modelLoader_->CancelAll(QString());
    if (surfaceStorage_)
        surfaceStorage_->cancelCurrentRun();
    if (taskProcessor_)
        taskProcessor_->Wait(ITaskProcessor::AllTasks);

    deleteService(dataCalculations_);
    deleteService(algorithmProcessor_);
    deleteService(taskProcessor_); // stops and joins its workers
    deleteService(modelLoader_);
    deleteService(modelStorage_);
    // The mutex must be free by now, since destroying a held std::mutex is undefined.
    lock_.reset();
    // The settings cell and service are still alive here, but the model storage and algorithm
    // processor are gone, so the store's destructor must not use its callbacks.
    delete surfaceStorage_;
    surfaceStorage_ = nullptr;
    settingsAccess_.reset();
    deleteService(settings_);
    deleteService(archFunc_);
    // Drops only the registry's share; a holder of another shared_ptr keeps the rendering service
    // alive beyond the registry.
    modelRendering_.reset();
}

void GlobalObjects::Lock(bool lock)
{
    if (lock)
        lock_->lock();
}

void GlobalObjects::Unlock()
{
    // Must come from the thread that holds the lock, and not after Lock(false), which takes
    // nothing: unlocking a std::mutex one does not hold is undefined.
    lock_->unlock();
}

QString GlobalObjects::GetName(int index)
{
    return globalTables::name(index);
}

QString GlobalObjects::GetText(int index)
{
    return globalTables::text(index);
}

void GlobalObjects::ReinitAlgorithmProcessor()
{
    // Runs Init again on the live processor, so that Init has to bear repeated calls.
    if (algorithmProcessor_)
        algorithmProcessor_->Init(this);
}
