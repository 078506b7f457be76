// The registry with the real services a load goes through, for tests and benchmarks of loading:
// object model, surface store, worker pool and loader, wired together and started. Members are
// destroyed in reverse order after the destructor has waited for every task, so no worker runs
// into a service that is gone. Header-only, like the registry stub it builds on.
#pragma once

#include "loader/ModelLoader.h"
#include "model/ModelStorage.h"
#include "rendering/DataCalculations.h"
#include "storage/SdkSurfaceStorage.h"
#include "support/registryStub.h"
#include "tasks/TaskProcessor.h"

class LoadServices : public RegistryStub {
public:
    // `storeThreads` build meshes in the surface store; the pool has `workers` threads.
    LoadServices(int storeThreads, int workers)
        : store(storeThreads, nullptr, {}, nullptr, {}, nullptr, {}, nullptr, {}), pool(workers)
    {
        modelStorage = &model;
        modelLoader = &loader;
        taskProcessor = &pool;
        dataCalculations = &calc;
        surfaceStorage = &store;
        model.Init(this);
        loader.Init(this);
        pool.Start(this);
    }
    ~LoadServices() override { pool.Wait(ITaskProcessor::AllTasks); }

    DataCalculations calc;
    SdkSurfaceStorage store;
    ModelStorage model;
    ModelLoader loader;
    TaskProcessor pool;
};
