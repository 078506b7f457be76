// The service registry as every window, dialog, task and service sees it: getters for the
// services, a registry-wide lock that serialises exports, and two fixed tables (17 names, 33
// translated texts). Getters never fail; `GetName`/`GetText` give an empty text for an index
// outside their table.
#pragma once

#include <QString>
#include <QtPlugin>
#include <memory>

class IModelStorage;
class IModelLoader;
class ITaskProcessor;
class IAlgorithmProcessor;
class IModelRendering;
class IDataCalculations;
class ISettings;
class IArchFunc;
class SdkSurfaceStorage;

class IGlobalObjects {
public:
    // Deletes the registry and every service it owns.
    virtual ~IGlobalObjects() = default;
    virtual bool IsInitialized() = 0;
    virtual IModelStorage* GetModelStorage() = 0;
    virtual IModelLoader* GetModelLoader() = 0;
    virtual ITaskProcessor* GetTaskProcessor() = 0;
    virtual IAlgorithmProcessor* GetAlgorithmProcessor() = 0;
    virtual std::shared_ptr<IModelRendering> GetModelRendering() = 0;
    virtual IDataCalculations* GetDataCalculations() = 0;
    virtual ISettings* GetSettings() = 0;
    virtual IArchFunc* GetArchFunc() = 0;
    // A plain, non-recursive lock: Lock(true) and Unlock() come in pairs; Lock(false) does nothing.
    virtual void Lock(bool lock) = 0;
    virtual void Unlock() = 0;
    virtual SdkSurfaceStorage* GetSurfaceStorage() = 0;
    virtual QString GetName(int index) = 0;
    virtual QString GetText(int index) = 0;
    // Rebuilds the algorithm processor's stage list with the texts of the current language.
    virtual void ReinitAlgorithmProcessor() = 0;
};
Q_DECLARE_INTERFACE(IGlobalObjects, "IGlobalObjects")
