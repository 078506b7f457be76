// The service registry: creates, initialises, owns and finally destroys every service, in the
// order the services depend on one another, and then the surface store with its callbacks into
// the model storage and the processing front end. `createGlobalObjects` returns null when a
// service cannot be made or its initialisation fails; everything made so far is deleted then.
// Destruction cancels the running processing stage and a running load, waits for every pool
// task, then deletes the services.
#pragma once

#include <QObject>
#include <functional>
#include <memory>
#include <mutex>

#include "services/IGlobalObjects.h"

// How the registry makes each service; an empty entry takes the application's own. Tests give
// their own to observe or fail a step.
struct GlobalObjectsFactories {
    std::function<IModelStorage*()> modelStorage;
    std::function<IModelLoader*()> modelLoader;
    std::function<ITaskProcessor*(int workerCount)> taskProcessor;
    std::function<IAlgorithmProcessor*()> algorithmProcessor;
    std::function<std::shared_ptr<IModelRendering>()> modelRendering;
    std::function<IDataCalculations*()> dataCalculations;
    std::function<ISettings*()> settings;
    std::function<IArchFunc*()> archFunc;
    int idealThreadCount = 0; // 0: the machine's
};

class GlobalObjects : public QObject, public IGlobalObjects {
    Q_OBJECT
    Q_INTERFACES(IGlobalObjects)

public:
    explicit GlobalObjects(const GlobalObjectsFactories& factories = GlobalObjectsFactories());
    ~GlobalObjects() override;

    bool IsInitialized() override { return initialized_; }
    IModelStorage* GetModelStorage() override { return modelStorage_; }
    IModelLoader* GetModelLoader() override { return modelLoader_; }
    ITaskProcessor* GetTaskProcessor() override { return taskProcessor_; }
    IAlgorithmProcessor* GetAlgorithmProcessor() override { return algorithmProcessor_; }
    std::shared_ptr<IModelRendering> GetModelRendering() override { return modelRendering_; }
    IDataCalculations* GetDataCalculations() override { return dataCalculations_; }
    ISettings* GetSettings() override { return settings_; }
    IArchFunc* GetArchFunc() override { return archFunc_; }
    void Lock(bool lock) override;
    void Unlock() override;
    SdkSurfaceStorage* GetSurfaceStorage() override { return surfaceStorage_; }
    QString GetName(int index) override;
    QString GetText(int index) override;
    void ReinitAlgorithmProcessor() override;

    // The thread count the surface store was made with (0 before).
    int surfaceThreadCount() const { return surfaceThreads_; }

private:
    bool createServices(const GlobalObjectsFactories& factories);
    bool initialiseServices();
    void createSurfaceStorage(int idealThreadCount);

    bool initialized_ = false;
    IModelStorage* modelStorage_ = nullptr;
    IModelLoader* modelLoader_ = nullptr;
    ITaskProcessor* taskProcessor_ = nullptr;
    IAlgorithmProcessor* algorithmProcessor_ = nullptr;
    std::shared_ptr<IModelRendering> modelRendering_;
    IDataCalculations* dataCalculations_ = nullptr;
    ISettings* settings_ = nullptr;
    // The cell the surface store reads the settings service from.
    std::unique_ptr<ISettings*> settingsAccess_;
    IArchFunc* archFunc_ = nullptr;
    SdkSurfaceStorage* surfaceStorage_ = nullptr;
    std::unique_ptr<std::mutex> lock_;
    int surfaceThreads_ = 0;
};

// The registry of the application, or null when it could not be built.
std::unique_ptr<IGlobalObjects> createGlobalObjects(const GlobalObjectsFactories& factories = GlobalObjectsFactories());
