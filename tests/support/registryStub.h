// A service registry for tests and benchmarks: it hands out the services a test wires into its
// pointers (null where none is set) and the real name and text tables. Header-only, so the
// benchmark programs can use it without the test-support library.
#pragma once

#include <memory>

#include "services/GlobalTables.h"
#include "services/IGlobalObjects.h"

class RegistryStub : public IGlobalObjects {
public:
    IModelStorage* modelStorage = nullptr;
    IModelLoader* modelLoader = nullptr;
    ITaskProcessor* taskProcessor = nullptr;
    IAlgorithmProcessor* algorithmProcessor = nullptr;
    IDataCalculations* dataCalculations = nullptr;
    ISettings* settings = nullptr;
    IArchFunc* archFunc = nullptr;
    SdkSurfaceStorage* surfaceStorage = nullptr;

    bool IsInitialized() override { return true; }
    IModelStorage* GetModelStorage() override { return modelStorage; }
    IModelLoader* GetModelLoader() override { return modelLoader; }
    ITaskProcessor* GetTaskProcessor() override { return taskProcessor; }
    IAlgorithmProcessor* GetAlgorithmProcessor() override { return algorithmProcessor; }
    std::shared_ptr<IModelRendering> GetModelRendering() override { return nullptr; }
    IDataCalculations* GetDataCalculations() override { return dataCalculations; }
    ISettings* GetSettings() override { return settings; }
    IArchFunc* GetArchFunc() override { return archFunc; }
    void Lock(bool) override {}
    void Unlock() override {}
    SdkSurfaceStorage* GetSurfaceStorage() override { return surfaceStorage; }
    QString GetName(int index) override { return globalTables::name(index); }
    QString GetText(int index) override { return globalTables::text(index); }
    void ReinitAlgorithmProcessor() override {}
};
