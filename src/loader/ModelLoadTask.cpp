#include "loader/ModelLoadTask.h"

#include <QCollator>
#include <QCoreApplication>
#include <QFile>
#include <QLocale>
#include <algorithm>
#include <cstdio>
#include <exception>
#include <limits>
#include <new>
#include <stdexcept>

#include "loader/IModelLoader.h"
#include "model/IModelStorage.h"
#include "model/ModelLoad.h"
#include "platform/freeMemory.h"
#include "project/ScanInfoReader.h"
#include "project/SurfaceSrcDataProvider.h"
#include "services/GlobalTables.h"
#include "services/IGlobalObjects.h"
#include "storage/ArchFunc.h"
#include "storage/SdkSurfaceStorage.h"
#include "storage/refusalText.h"
#include "types/objFile.h"
#include "types/plyMeshFile.h"
#include "types/refusal.h"
#include "types/saturating.h"
#include "types/stlFile.h"

namespace {

constexpr int kSubTaskPriority = 4000;
// The share of a frame's unit of progress that its surface takes (its photo the rest).
constexpr double kSurfaceShare = 0.9;

void printLine(const QString& text)
{
    std::fputs(text.toUtf8().constData(), stdout);
    std::fflush(stdout);
}

IModelLoader* loaderOf(IGlobalObjects* globals)
{
    return globals ? globals->GetModelLoader() : nullptr;
}

IModelStorage* storageOf(IGlobalObjects* globals)
{
    return globals ? globals->GetModelStorage() : nullptr;
}

bool isReadableFile(const QString& path)
{
    const QFileInfo info(path);
    return info.isFile() && info.isReadable();
}

// "3.50 GB (3,758,096,384 bytes)", as the window's language writes numbers
QString sizeText(qint64 bytes)
{
    const double gb = static_cast<double>(bytes) / (1024.0 * 1024.0 * 1024.0);
    const QString rounded =
        gb >= 1.0 ? ModelLoadTask::tr("%1 GB").arg(windowDecimal(gb, 2))
                  : ModelLoadTask::tr("%1 MB").arg(windowDecimal(static_cast<double>(bytes) / (1024.0 * 1024.0), 1));
    return ModelLoadTask::tr("%1 (%2 bytes)").arg(rounded, windowCount(bytes));
}

// What the load's records take while its description is read: about 0.8 KB a frame (the frame's
// record and its place in the scan's map, measured with empty frames), and the text the frames
// hold (names, matrices) several times over, as copies in the records and the reader's pieces
// between them (100,000 frames of 211 bytes each took 245 MB at their peak).
constexpr std::uint64_t kFrameRecordBytes = 1024;
constexpr std::uint64_t kRecordBytesOfText = 8;

// The most a file or entry read whole into one byte array can have.
constexpr qint64 kLargestSource = std::numeric_limits<int>::max() - 64;

// A result scan of a mesh-file load: one frame, made by no stage of ours.
void markResultScan(ModelScanInfo& scan, const QString& name, bool textured)
{
    scan.numFrames = 1;
    scan.isResult = true;
    scan.isCaptured = false;
    scan.nonTexturedResult = !textured;
    scan.texturedResult = textured;
    scan.name = name;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// ModelLoadTask

ModelLoadTask::ModelLoadTask(IGlobalObjects* globals, const QString& path, bool* ok, const QDir& folder)
    : globals_(globals), store_(globals ? globals->GetSurfaceStorage() : nullptr), path_(path), info_(path),
      suffix_(info_.suffix().toLower()), folder_(folder), archive_(nullptr, releaseArchFunc)
{
    bool result = false;
    if (!path.isEmpty() && globals_) {
        try {
            const auto named = [this](int index) { return suffix_ == globals_->GetName(index); };
            if (info_.exists() && named(globalTables::NameProjectSuffix)) {
                isProject_ = true;
                result = openProject();
                if (!result && !saidWhy_)
                    printLine(QStringLiteral("Error while open project: wrong zemko format\n"));
            } else if (info_.exists() && (named(globalTables::NameObj) || named(globalTables::NamePly) ||
                                          named(globalTables::NameStl) || named(globalTables::NameWrl))) {
                result = buildMeshFileLoad();
            } else {
                result = buildFolderLoad();
            }
        } catch (const std::exception& e) {
            printLine(QStringLiteral("Error while open %1: %2\n").arg(path, QString::fromUtf8(e.what())));
            result = false;
        } catch (...) {
            result = false;
        }
    }
    if (!result) {
        discardLoad();
        archive_.reset();
    }
    if (ok)
        *ok = result;
}

ModelLoadTask::~ModelLoadTask()
{
    try {
        discardLoad();
    } catch (...) {
    }
    archive_.reset(); // ArchFunc reports a failing close itself and never throws
}

bool ModelLoadTask::openProject()
{
    archive_.reset(createArchFunc());
    const QString description = globals_->GetName(globalTables::NameScanInfo);
    QByteArray bytes;
    try {
        if (!archive_->OpenRead(path_)) {
            if (const auto* archive = dynamic_cast<const ArchFunc*>(archive_.get()))
                refusal_ = archive->OpenFailure();
            return false;
        }
        if (!archive_->FileExists(description)) {
            refusal_ = refusalText(qelta::types::refusal(
                qelta::types::refusalKind::archiveNoEntry, {qelta::types::refusalValue::words(description.toStdString())}));
            return false;
        }
        archive_->ReadFile(description, bytes, false);
    } catch (const qelta::types::refusedInput& e) {
        // a description too large, or damaged: the refusal says which
        refusal_ = refusalText(e.why());
        printLine(QStringLiteral("%1\n").arg(QString::fromUtf8(e.what())));
        return false;
    } catch (const std::exception& e) {
        printLine(QStringLiteral("%1\n").arg(QString::fromUtf8(e.what())));
        return false;
    }
    // Every frame the description lists becomes a record of the load before any file of it is
    // read: a description listing more frames than the memory free holds is refused before it is
    // parsed, or, where the memory runs out all the same, as soon as it does.
    using qelta::types::refusalValue;
    const std::uint64_t listed = static_cast<std::uint64_t>(bytes.count("<frame_"));
    const std::uint64_t records = qelta::types::saturatingAdd(qelta::types::saturatingMul(listed, kFrameRecordBytes),
                                                              qelta::types::saturatingMul(static_cast<std::uint64_t>(bytes.size()), kRecordBytesOfText));
    if (const std::uint64_t free = platform::freeMemoryBytes(); free > 0 && records > free) {
        refusal_ = refusalText(qelta::types::refusal(
            qelta::types::refusalKind::archiveDescriptionNeedsMemory,
            {refusalValue::words(description.toStdString()), refusalValue::count(listed),
             refusalValue::count((records + (1u << 20) - 1) >> 20), refusalValue::count(free >> 20)}));
        printLine(QStringLiteral("%1\n").arg(refusal_));
        saidWhy_ = true;
        return false;
    }
    try {
        if (IModelLoader* loader = loaderOf(globals_))
            load_ = loader->ParseScanInfo(bytes);
        else if (IModelStorage* storage = storageOf(globals_))
            load_ = parseScanInfo(storage, bytes);
    } catch (const std::bad_alloc&) {
        refusal_ = refusalText(qelta::types::refusal(
            qelta::types::refusalKind::archiveDescriptionNoMemory,
            {refusalValue::words(description.toStdString()), refusalValue::count(listed)}));
        printLine(QStringLiteral("%1\n").arg(refusal_));
        saidWhy_ = true;
        return false;
    }
    if (!load_)
        return false;
    // A description that lists no frame (the load reads every frame of the first scan and the
    // first of each further one) has nothing to load.
    IModelScanLoad* first = load_->GetScanCount() > 0 ? load_->GetScan(0) : nullptr;
    bool anyFrame = first && first->GetFrameCount() > 0;
    for (int s = 1; s < load_->GetScanCount() && !anyFrame; ++s)
        anyFrame = load_->GetScan(s) && load_->GetScan(s)->GetFrame(0);
    if (!anyFrame) {
        const std::int64_t declared = first ? first->GetInfo()->numFrames : 0;
        refusal_ = refusalText(
            declared > 0 ? qelta::types::refusal(qelta::types::refusalKind::archiveDescriptionListsNoFrames,
                                                 {refusalValue::words(description.toStdString()), refusalValue::count(declared)})
                         : qelta::types::refusal(qelta::types::refusalKind::archiveDescriptionNoFrames,
                                                 {refusalValue::words(description.toStdString())}));
        printLine(QStringLiteral("%1\n").arg(refusal_));
        saidWhy_ = true;
        return false;
    }
    // A frame the load reads must name its surface's file.
    for (int s = 0; s < load_->GetScanCount(); ++s) {
        IModelScanLoad* scan = load_->GetScan(s);
        const int frames = scan ? (s == 0 ? scan->GetFrameCount() : 1) : 0;
        for (int f = 0; f < frames; ++f) {
            IModelFrameLoad* frame = scan->GetFrame(static_cast<quint32>(f));
            if (frame && frame->GetInfo()->surfFileName.isEmpty()) {
                refusal_ = refusalText(qelta::types::refusal(
                    qelta::types::refusalKind::archiveDescriptionFrameWithoutFile,
                    {refusalValue::words(description.toStdString()), refusalValue::count(f + 1)}));
                printLine(QStringLiteral("%1\n").arg(refusal_));
                saidWhy_ = true;
                return false;
            }
        }
    }

    ModelProjectInfo* project = load_->GetInfo();
    project->name = info_.completeBaseName();
    if (!project->photoTabFileName.isEmpty()) {
        try {
            if (archive_->FileExists(project->photoTabFileName)) {
                QByteArray text;
                archive_->ReadFile(project->photoTabFileName, text, false);
                project->photoTab = QByteArray::fromBase64(text);
            }
        } catch (const qelta::types::refusedInput& e) {
            // an entry the archive lists but cannot give back: the archive is damaged
            refusal_ = refusalText(e.why());
            printLine(QStringLiteral("%1\n").arg(QString::fromUtf8(e.what())));
            return false;
        } catch (const std::exception& e) {
            printLine(QStringLiteral("%1\n").arg(QString::fromUtf8(e.what())));
            return false;
        }
    }
    return projectFitsInMemory();
}

bool ModelLoadTask::projectFitsInMemory()
{
    // A project holds its frames as large as their files unpack to (positions, normals and
    // triangles, the photos as they are packed): one that cannot fit in the memory free is refused
    // before a frame is read, instead of being read until the memory runs out. The entries read
    // are those the load's sub-tasks read: every frame of the first scan, the one frame of each
    // further scan.
    const auto* archive = dynamic_cast<const ArchFunc*>(archive_.get());
    if (!archive || !load_)
        return true;
    const std::uint64_t free = platform::freeMemoryBytes();
    if (free == platform::unknownFreeMemory)
        return true;
    std::uint64_t declared = 0;
    qint64 files = 0;
    // An entry larger than the memory free on its own is refused alone when it is read (a photo
    // that cannot be held leaves its frame without it): it never takes that memory.
    const auto add = [&](const QString& name) {
        std::uint64_t bytes = 0;
        if (!name.isEmpty() && archive->DeclaredSize(name, bytes) && bytes <= free) {
            declared += bytes;
            ++files;
        }
    };
    for (int s = 0; s < load_->GetScanCount(); ++s) {
        IModelScanLoad* scan = load_->GetScan(s);
        const int frames = scan ? (s == 0 ? scan->GetFrameCount() : 1) : 0;
        for (int f = 0; f < frames; ++f)
            if (IModelFrameLoad* frame = scan->GetFrame(static_cast<quint32>(f))) {
                const ModelFrameInfo* info = frame->GetInfo();
                add(info->surfFileName);
                if (info->isTexture || frame->GetKind() == FrameTexturedResultMesh)
                    add(info->textFileName);
            }
    }
    if (declared <= free)
        return true;
    using qelta::types::refusalValue;
    refusal_ = refusalText(qelta::types::refusal(
        qelta::types::refusalKind::archiveProjectNeedsMemory,
        {refusalValue::count(files), refusalValue::count((declared + (1u << 20) - 1) >> 20),
         refusalValue::count(free >> 20)}));
    printLine(QStringLiteral("%1\n").arg(refusal_));
    saidWhy_ = true;
    return false;
}

QString ModelLoadTask::photoPathFor(const QString& meshPath, IGlobalObjects* globals)
{
    const QString stem = meshPath.left(meshPath.size() - 3);
    QString candidate;
    for (int entry : {globalTables::NamePng, globalTables::NameJpg, globalTables::NameBmp}) {
        candidate = stem + (globals ? globals->GetName(entry) : globalTables::name(entry));
        if (QFileInfo::exists(candidate))
            return candidate;
    }
    return candidate;
}

bool ModelLoadTask::buildMeshFileLoad()
{
    if (info_.isFile() && info_.size() == 0)
        refusal_ = refusalText(qelta::types::refusal(qelta::types::refusalKind::meshFileEmpty, {}));
    if (!info_.isFile() || !info_.isReadable() || info_.size() == 0)
        return false;
    IModelStorage* storage = storageOf(globals_);
    if (!storage)
        return false;
    load_ = storage->CreateProjectLoad();
    ModelProjectInfo* project = load_->GetInfo();
    project->name = info_.fileName();
    project->kind = 2;
    const QString baseName = info_.completeBaseName();

    // An empty hidden scan stands in for the capture the result was made from.
    load_->AddScan(-1, {})->GetInfo()->hidden = true;

    // An OBJ file with its texture beside it gives the model twice, without and with the
    // texture; the copy the file shows keeps the file's name, and the other is told apart.
    const QString photo = suffix_ == globals_->GetName(globalTables::NameObj) ? photoPathFor(path_, globals_) : QString();
    const bool textured = !photo.isEmpty() && isReadableFile(photo);

    IModelScanLoad* mesh = load_->AddScan(project->deviceType, {});
    markResultScan(*mesh->GetInfo(), textured ? tr("%1 (without texture)").arg(baseName) : baseName, false);
    mesh->GetOrCreateFrame(0, FrameResultMesh)->GetInfo()->surfFileName = path_;

    if (textured) {
        IModelScanLoad* copy = load_->AddScan(-1, {});
        markResultScan(*copy->GetInfo(), baseName, true);
        ModelFrameInfo* frame = copy->GetOrCreateFrame(0, FrameTexturedResultMesh)->GetInfo();
        frame->surfFileName = path_;
        frame->textFileName = photo;
        frame->isTexture = true;
    }
    return true;
}

bool ModelLoadTask::buildFolderLoad()
{
    if (folder_ == QDir() || !folder_.exists())
        return false;
    QStringList names = folder_.entryList();
    if (names.isEmpty())
        return false;
    IModelStorage* storage = storageOf(globals_);
    if (!storage)
        return false;
    // Qt's collator compares plain code points under the C locale, where numeric mode would be
    // lost: frame10 would come before frame2. The order of frames must not depend on how the
    // program was started, so the C locale collates as English does.
    QLocale locale;
    if (locale.language() == QLocale::C)
        locale = QLocale(QLocale::English, QLocale::UnitedStates);
    QCollator collator(locale);
    collator.setNumericMode(true); // frame2 before frame10
    std::sort(names.begin(), names.end(),
              [&collator](const QString& a, const QString& b) { return collator.compare(a, b) < 0; });

    load_ = storage->CreateProjectLoad();
    ModelProjectInfo* project = load_->GetInfo();
    project->name = path_;
    IModelScanLoad* scan = load_->AddScan(project->deviceType, {});
    scan->GetInfo()->numFrames = names.size();
    const QString base = folder_.absolutePath();
    const QString obj = globals_->GetName(globalTables::NameObj);
    for (int i = 0; i < names.size(); ++i) {
        const QString full = base + "/" + names[i];
        QString photo;
        bool textured = false;
        if (QFileInfo(names[i]).suffix().toLower() == obj) {
            photo = photoPathFor(full, globals_);
            textured = isReadableFile(photo);
        }
        ModelFrameInfo* frame =
            scan->GetOrCreateFrame(static_cast<quint32>(i), textured ? FrameTexturedResultMesh : FrameCaptured)->GetInfo();
        frame->surfFileName = full;
        if (textured) {
            frame->isTexture = true;
            frame->textFileName = photo;
        }
    }
    return true;
}

void ModelLoadTask::Run(ITaskProcessorDataInternal* record, bool* again, int)
{
    if (again)
        *again = false;
    int queued = 0;
    try {
        const int scanCount = load_ ? load_->GetScanCount() : 0;
        IModelScanLoad* first = scanCount > 0 ? load_->GetScan(0) : nullptr;
        if (first) {
            const int frames = first->GetFrameCount();
            // The whole total is known before the first sub-task can report, so progress never
            // shows a total that is still growing. Further scans count one unit each (their one
            // frame); scan 0 counts its frames only, so that a load of one mesh file does not stand
            // at half the bar while its only frame is read.
            {
                std::lock_guard<std::mutex> locker(mutex_);
                total_ = (frames + (scanCount > 1 ? scanCount - 1 : 0)) * kPartsOfUnit;
            }
            for (int i = 0; i < frames; ++i) {
                queueFrame(record, first, i);
                ++queued;
            }
            for (int s = 1; s < scanCount; ++s) {
                IModelScanLoad* scan = load_->GetScan(s);
                ModelScanInfo* info = scan->GetInfo();
                if (info->name.isEmpty()) {
                    IModelFrameLoad* frame = scan->GetFrame(0);
                    if (frame)
                        info->name = QFileInfo(frame->GetInfo()->surfFileName).completeBaseName();
                }
                queueFrame(record, scan, 0);
                ++queued;
            }
        }
    } catch (const std::exception& e) {
        printLine(QStringLiteral("Error while load %1: %2\n").arg(path_, QString::fromUtf8(e.what())));
        cancelLoad(record, QString());
    } catch (...) {
        cancelLoad(record, QString());
    }
    // Without a member the group would never complete: nothing to wait for.
    if (queued == 0)
        record->SetState(::TaskFailed);
    else
        record->SetStateFromFlags(::TaskWaiting);
}

void ModelLoadTask::queueFrame(ITaskProcessorDataInternal* record, IModelScanLoad* scan, int index)
{
    ITaskProcessor* pool = globals_->GetTaskProcessor();
    auto* task = new ModelLoadDataExtractTask(globals_, scan, this, index);
    const uint32_t id = pool ? pool->AddTask(task, kSubTaskPriority, record->GetId(), true, record->GetCancelFlag()) : 0;
    if (id == 0) {
        delete task;
        throw std::runtime_error("the worker pool did not take a frame of the load");
    }
}

void ModelLoadTask::cancelLoad(ITaskProcessorDataInternal* record, const QString& message)
{
    queueFailed_ = true;
    if (TaskCancelFlag* flag = record->GetCancelFlag())
        flag->store(true);
    if (!message.isEmpty())
        if (IModelLoader* loader = loaderOf(globals_))
            loader->CancelAll(message);
}

bool ModelLoadTask::Resume(ITaskProcessorDataInternal* record)
{
    if (queueFailed_)
        record->SetState(::TaskFailed);
    else
        record->SetStateFromFlags(::TaskPending);
    return true;
}

void ModelLoadTask::Finished(ITaskProcessorDataInternal* record)
{
    try {
        IModelStorage* storage = storageOf(globals_);
        if (record->GetState() == ::TaskCompleted && storage && load_) {
            storage->ApplyProjectLoad(load_);
            storage->ReleaseProjectLoad(load_);
            load_ = nullptr;
        } else {
            discardLoad();
        }
    } catch (const std::exception& e) {
        printLine(QStringLiteral("Error while load %1: %2\n").arg(path_, QString::fromUtf8(e.what())));
    } catch (...) {
    }
    if (IModelLoader* loader = loaderOf(globals_))
        loader->OnLoadTaskFinished(record->GetId());
    delete this;
}

void ModelLoadTask::discardLoad()
{
    if (!load_)
        return;
    if (store_) {
        const int scans = load_->GetScanCount();
        for (int s = 0; s < scans; ++s)
            if (IModelScanLoad* scan = load_->GetScan(s))
                store_->remove(scan->GetId());
    }
    IModelProjectLoad* load = load_;
    load_ = nullptr;
    if (IModelStorage* storage = storageOf(globals_))
        storage->ReleaseProjectLoad(load);
    else
        delete load;
}

bool ModelLoadTask::readSource(const QString& name, QByteArray& data, QString* reason, bool* tooLarge)
{
    data.clear();
    if (tooLarge)
        *tooLarge = false;
    if (name.isEmpty())
        return false;
    const auto refuse = [&](const QString& why, bool large) {
        if (reason)
            *reason = why;
        if (tooLarge)
            *tooLarge = large;
        data.clear();
        return false;
    };
    try {
        if (isProject_) {
            if (!archive_)
                return false;
            // A reader of its own: the other sub-tasks read the same archive at the same time.
            archive_->ReadFile(name, data, true);
        } else {
            QFile file(name);
            if (!file.open(QIODevice::ReadOnly))
                return refuse(ModelLoadTask::tr("the file cannot be opened: %1").arg(file.errorString()), false);
            if (file.size() > kLargestSource)
                return refuse(
                    ModelLoadTask::tr("too large to read whole: %1, more than the %2 a file read whole can have")
                        .arg(sizeText(file.size()), sizeText(kLargestSource)),
                    true);
            data.resize(static_cast<int>(file.size()));
            const qint64 got = file.read(data.data(), data.size());
            if (got != data.size())
                return refuse(file.errorString(), false);
        }
    } catch (const qelta::types::refusedInput& e) {
        printLine(QStringLiteral("%1\n").arg(QString::fromUtf8(e.what())));
        return refuse(refusalText(e.why()), e.why().tooLarge());
    } catch (const std::bad_alloc&) {
        return refuse(ModelLoadTask::tr("too large for the memory: %1").arg(sizeText(QFileInfo(name).size())), true);
    } catch (const std::exception& e) {
        printLine(QStringLiteral("%1\n").arg(QString::fromUtf8(e.what())));
        return refuse(QString::fromUtf8(e.what()), false);
    }
    if (data.isEmpty())
        return refuse(refusalText(qelta::types::refusal(qelta::types::refusalKind::meshFileEmpty, {})), false);
    return true;
}

bool ModelLoadTask::readsAsParsed(const QString& name) const
{
    return !isProject_ && QFileInfo(name).suffix().toLower() == globalTables::name(globalTables::NameObj);
}

void ModelLoadTask::unitShare(int& parts, double share)
{
    const int now = std::clamp(static_cast<int>(share * kPartsOfUnit), 0, kPartsOfUnit - 1);
    if (now <= parts)
        return;
    std::lock_guard<std::mutex> locker(mutex_);
    const long long before = done_;
    done_ += now - parts;
    parts = now;
    // only whole percents of the load reach the loader: its signal is handled on the GUI thread
    if (total_ > 0 && 100LL * before / total_ == 100LL * done_ / total_)
        return;
    if (IModelLoader* loader = loaderOf(globals_))
        loader->SetProgress(done_, total_, false);
}

void ModelLoadTask::unitDone(bool failed, int parts)
{
    std::lock_guard<std::mutex> locker(mutex_);
    const long long before = done_;
    done_ += kPartsOfUnit - parts;
    // A project of thousands of frames would queue a signal for every one of them: only whole
    // percents, a failure and the end go on.
    if (!failed && done_ < total_ && total_ > 0 && 100LL * before / total_ == 100LL * done_ / total_)
        return;
    if (IModelLoader* loader = loaderOf(globals_))
        loader->SetProgress(done_, total_, failed);
}

// ---------------------------------------------------------------------------------------------
// ModelLoadDataExtractTask

ModelLoadDataExtractTask::ModelLoadDataExtractTask(IGlobalObjects* globals, IModelScanLoad* scan, ModelLoadTask* owner,
                                                   int index)
    : globals_(globals), scan_(scan), owner_(owner), index_(index)
{
}

void ModelLoadDataExtractTask::Finished(ITaskProcessorDataInternal*)
{
    delete this;
}

void ModelLoadDataExtractTask::Run(ITaskProcessorDataInternal* record, bool* again, int)
{
    if (again)
        *again = false;
    QString fileName, reason;
    bool ok = false, tooLarge = false;
    try {
        ok = extract(fileName, reason, tooLarge);
    } catch (const std::bad_alloc&) {
        tooLarge = true;
        reason =
            QFileInfo(fileName).isFile()
                ? ModelLoadTask::tr("too large for the memory: a file of %1").arg(sizeText(QFileInfo(fileName).size()))
                : ModelLoadTask::tr("too large for the memory");
        printLine(QStringLiteral("Error while load %1: %2\n").arg(fileName, reason));
        ok = false;
    } catch (const std::exception& e) {
        reason = QString::fromUtf8(e.what());
        printLine(QStringLiteral("Error while load %1: %2\n").arg(fileName, reason));
        ok = false;
    } catch (...) {
        ok = false;
    }
    try {
        if (!ok)
            if (IModelLoader* loader = loaderOf(globals_))
                // What happened, then why: a valid file that is too large is "not loaded", any
                // other could not be read; the reason says whether it is damaged, missing or empty.
                loader->CancelAll(
                    (tooLarge ? ModelLoadTask::tr("Not loaded: %1") : ModelLoadTask::tr("Could not read %1"))
                        .arg(QFileInfo(fileName).fileName()) +
                    (reason.isEmpty() ? QString() : QStringLiteral("\n") + reason));
        owner_->unitDone(!ok, parts_);
    } catch (...) {
        ok = false;
    }
    record->SetState(ok ? ::TaskCompleted : ::TaskFailed);
}

bool ModelLoadDataExtractTask::extract(QString& fileName, QString& reason, bool& tooLarge)
{
    IModelFrameLoad* frame = scan_ ? scan_->GetFrame(static_cast<quint32>(index_)) : nullptr;
    if (!frame)
        return false;
    ModelFrameInfo* info = frame->GetInfo();
    fileName = info->surfFileName;
    info->number = index_ + 1;
    info->name = frameName(*info);

    SdkSurfaceStorage* store = globals_->GetSurfaceStorage();
    // An OBJ file on disk is parsed as it is read, never held whole; anything else is read whole
    // first (from the project archive, or as a file).
    const bool streamed = owner_->readsAsParsed(info->surfFileName);
    QByteArray bytes;
    std::unique_ptr<SurfaceSrcDataProvider> provider;
    const std::string type = QFileInfo(info->surfFileName).suffix().toLower().toStdString();
    bool ok = store != nullptr;
    if (ok && streamed) {
        provider = std::make_unique<SurfaceSrcDataProvider>(info->surfFileName, *frame->GetMarkers(),
                                                            *frame->GetKeypoints(), type, frame->GetKind());
        std::uint64_t length = 0;
        if (!provider->GetStream(length)) {
            reason = ModelLoadTask::tr("the file cannot be opened");
            ok = false;
        }
    } else if (ok) {
        ok = owner_->readSource(info->surfFileName, bytes, &reason, &tooLarge);
        if (ok)
            provider = std::make_unique<SurfaceSrcDataProvider>(bytes, *frame->GetMarkers(), *frame->GetKeypoints(),
                                                                type, frame->GetKind());
    }
    if (ok) {
        qelta::types::refusal why;
        std::vector<qelta::types::refusal> remarks;
        // a large file's surface tells how far it has got, so that a single mesh moves the bar
        const auto built = [this](double share) { owner_->unitShare(parts_, kSurfaceShare * share); };
        ok = store->createSurface(scan_->GetId(), frame->GetId(), static_cast<unsigned>(index_), provider.get(),
                                  info->transform.data(), &why, built, &remarks);
        if (IModelLoader* loader = loaderOf(globals_))
            for (const qelta::types::refusal& remark : remarks) {
                const QString said = QStringLiteral("%1: %2").arg(QFileInfo(fileName).fileName(), refusalText(remark));
                printLine(said + QLatin1Char('\n'));
                loader->AddRemark(said);
            }
        reason = refusalText(why);
        tooLarge = why.tooLarge();
        if (why.kind() == qelta::types::refusalKind::meshTooLargeForMemory)
            // how large: what the reader was given
            reason = ModelLoadTask::tr("too large for the memory: a mesh of %1")
                         .arg(sizeText(streamed ? QFileInfo(info->surfFileName).size() : bytes.size()));
    }
    provider.reset();
    bytes = QByteArray(); // the mesh is built: its file bytes are not needed while the photo is read
    if (ok)
        frame->PrepareRenderData();

    if (ok && (info->isTexture || frame->GetKind() == FrameTexturedResultMesh)) {
        // From here on a failure is the photo's, and names it. A photo the project lists but that
        // cannot be read (it is missing, damaged, unpacks to more than it declares, or is too large
        // for the memory) fails the load as a frame's surface does; one that is read whole is
        // looked at only when it is shown or used.
        fileName = info->textFileName;
        QByteArray photo;
        if (!owner_->readSource(info->textFileName, photo, &reason, &tooLarge))
            return false;
        const ModelProjectInfo* project = owner_->descriptor()->GetInfo();
        SdkSurfacePhotoSource source;
        source.rotation = project->kind == 0 ? project->textureRotate : 0;
        source.bytes = reinterpret_cast<const std::uint8_t*>(photo.constData());
        source.byteCount = static_cast<std::uint32_t>(photo.size());
        try {
            ok = store->setSurfacePhoto(frame->GetId(), source, scan_->GetInfo()->textureMatrix.data());
        } catch (const std::bad_alloc&) {
            // the frame keeps a copy of the photo's bytes
            tooLarge = true;
            reason = ModelLoadTask::tr("too large for the memory: a photo of %1").arg(sizeText(photo.size()));
            return false;
        }
    }
    return ok;
}
