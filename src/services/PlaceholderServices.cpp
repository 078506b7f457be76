/*
 * Gives the registry a loader that loads nothing, yet still parses project descriptions through
 * the registry's model storage.
 */
#include "services/PlaceholderServices.h"

#include "project/ScanInfoReader.h"
#include "services/IGlobalObjects.h"

bool PlaceholderModelLoader::Init(IGlobalObjects* globals)
{
    globals_ = globals;
    return true;
}

uint32_t PlaceholderModelLoader::Load(const QString&, const QDir&)
{
    // Emitted before the return, so directly connected slots run before the caller sees the 0.
    emit LoadFinished();
    return 0;
}

bool PlaceholderModelLoader::GetProgress(int& total, int& done, bool& failed)
{
    total = done = 0;
    failed = false;
    return false;
}

IModelProjectLoad* PlaceholderModelLoader::ParseScanInfo(const QByteArray& bytes)
{
    // Needs Init first; without the registry there is no storage to parse into and the result is
    // null.
    return globals_ ? parseScanInfo(globals_->GetModelStorage(), bytes) : nullptr;
}
