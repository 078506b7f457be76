// The loader as the rest of the program sees it: one load at a time of a project archive, a mesh
// file or a folder of meshes, progress of the running load, and cancellation. Load returns 0 when
// it refuses (processing or another load under way, unreadable path); nothing throws.
#pragma once

#include <QDir>
#include <QString>
#include <QStringList>
#include <QtPlugin>
#include <cstdint>

#include "loader/ModelLoaderSignals.h"

class IGlobalObjects;
class IModelProjectLoad;

class IModelLoader {
public:
    virtual ~IModelLoader() = default;
    virtual bool Init(IGlobalObjects* globals) = 0;
    // The signals the service emits; listeners connect to the members of ModelLoaderSignals.
    virtual ModelLoaderSignals* GetQObject() = 0;
    virtual uint32_t Load(const QString& path, const QDir& folder) = 0;
    virtual bool IsLoading() = 0;
    virtual bool GetProgress(int& total, int& done, bool& failed) = 0;
    virtual void SetProgress(int done, int total, bool failed) = 0;
    virtual void SetTaskCount(uint32_t taskId, int value) = 0;
    virtual void OnLoadTaskFinished(uint32_t taskId) = 0;
    // Reads a project description into a new descriptor; null when it does not parse.
    virtual IModelProjectLoad* ParseScanInfo(const QByteArray& bytes) = 0;
    // Sets every registered cancel flag; a non-empty message is reported through Error once.
    virtual void CancelAll(const QString& message) = 0;
    // Why the last Load returned 0, when the file itself says why (an archive that names a file
    // outside itself); empty otherwise.
    virtual QString LastRefusal() = 0;
    // What the user should hear of files the running load read although they hold nothing, or
    // hold more than they declare ("frame_1.ply: the file holds no vertices"), in the window's
    // language: added by the load's tasks on any thread, taken once the load has ended (a new load
    // starts with none).
    virtual void AddRemark(const QString& remark) = 0;
    virtual QStringList TakeRemarks() = 0;
};
Q_DECLARE_INTERFACE(IModelLoader, "IModelLoader")
