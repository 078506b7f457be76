// Stand-ins for services this build does not have yet, so that the registry can be created and
// its order kept: a loader that never loads (it is never busy and refuses every load) and a
// rendering service with nothing to initialise. Each is replaced by the real service when it
// exists; nothing here throws.
#pragma once

#include <QObject>

#include "loader/IModelLoader.h"
#include "rendering/IModelRendering.h"

class PlaceholderModelLoader : public QObject, public IModelLoader {
    Q_OBJECT
    Q_INTERFACES(IModelLoader)

public:
    bool Init(IGlobalObjects* globals) override;
    QObject* GetQObject() override { return this; }
    uint32_t Load(const QString& path, const QDir& folder) override;
    bool IsLoading() override { return false; }
    bool GetProgress(int& total, int& done, bool& failed) override;
    void SetProgress(int, int, bool) override {}
    void SetTaskCount(uint32_t, int) override {}
    void OnLoadTaskFinished(uint32_t) override {}
    IModelProjectLoad* ParseScanInfo(const QByteArray& bytes) override;
    void CancelAll(const QString&) override {}

signals:
    void LoadStarted();
    void LoadProgress();
    void LoadFinished();
    void StatusChanged();
    void Error(QString message);

private:
    IGlobalObjects* globals_ = nullptr;
};

class PlaceholderModelRendering : public QObject, public IModelRendering {
    Q_OBJECT
    Q_INTERFACES(IModelRendering)

public:
    bool Init(IGlobalObjects*) override { return true; }
};
