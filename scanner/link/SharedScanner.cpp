/*
 * Keeps state_, a map of the shared record, in step with a memory segment and turns differences
 * into Qt properties and signals. Most setters go through updateState, which edits state_ and
 * calls write at once or by timer; the polling read replaces state_ with the segment's record.
 * Both end in dispatchStateChanges, which compares state_ with dispatched_, the values announced
 * last, and passes each difference to reactTo. The lock is released before dispatching, so a
 * listener may call back into the object.
 */
#include "scanner/link/SharedScanner.h"

#include <QDebug>
#include <cstring>

#include "scanner/link/SharedScannerRecord.h"

namespace scanner {

namespace {

void registerMetaTypes()
{
    static const bool done = [] {
        qRegisterMetaType<SharedScanner::CurrentPage>("scanner::SharedScanner::CurrentPage");
        qRegisterMetaType<SharedScanner::TrackingMode>("scanner::SharedScanner::TrackingMode");
        qRegisterMetaType<SharedScanner::StatusType>("scanner::SharedScanner::StatusType");
        qRegisterMetaType<SharedScanner::ScannerState>("scanner::SharedScanner::ScannerState");
        return true;
    }();
    (void)done;
}

} // namespace

QMap<int, QVariant> SharedScanner::defaultState()
{
    QMap<int, QVariant> s;
    s.insert(ssSharedVersion, protocolVersion);
    for (int key : {ssIsInited, ssIsConnected, ssIsStarted, ssIsBusyState, ssIsTerminated, ssViewportVisible})
        s.insert(key, false);
    for (int key : {ssCurrentPage, ssTrackingMode, ssType})
        s.insert(key, 0);
    s.insert(ssOpenTaskList, QString(""));
    s.insert(ssScanDir, QString(""));
    return s;
}

SharedScanner::SharedScanner(QObject* parent, Role role) : QObject(parent), memory_(segmentKey)
{
    registerMetaTypes();
    // The role is tested first, so AttachOnly never reaches resetStep and cannot create a segment.
    // An object that attaches instead dispatches only the differences between the record it finds
    // and the defaults.
    if (role == Role::CreateOrAttach && resetStep()) {
        write();
    } else {
        state_ = dispatched_ = defaultState();
        if (memory_.attach())
            read();
        else
            qDebug() << "Shared memory cannot be initialized" << memory_.errorString();
    }
    writeTimer_.setSingleShot(true);
    writeTimer_.setInterval(100);
    connect(&writeTimer_, &QTimer::timeout, this, [this] { write(); });
    connect(&readTimer_, &QTimer::timeout, this, &SharedScanner::read);
    readTimer_.start(500);
}

SharedScanner::~SharedScanner()
{
    readTimer_.stop();
    writeTimer_.stop();
    if (memory_.isAttached())
        memory_.detach();
}

bool SharedScanner::handOverOpenTasks(const QStringList& paths)
{
    // No event loop runs before this short-lived object is destroyed, so its timers never fire;
    // the append happens in the direct call below.
    SharedScanner link(nullptr, Role::AttachOnly);
    if (!link.isShared())
        return false;
    return link.addOpenTask(paths.join(QLatin1Char(';')));
}

// The defaults become the state and the announced state; the segment is created when nobody
// has made it yet. An attached object does not try again.
bool SharedScanner::resetStep()
{
    state_ = dispatched_ = defaultState();
    if (memory_.isAttached())
        return false;
    if (memory_.create(sharedRecord::segmentCapacity)) {
        qDebug() << "Shared memory created";
        return true;
    }
    qDebug() << "Cannot create shared memory" << memory_.errorString();
    return false;
}

bool SharedScanner::storeLocked()
{
    const QByteArray bytes = sharedRecord::encode(state_);
    // The segment's real length counts, since another process may have made it. On refusal the old
    // record stays whole and openListInSegment_ is untouched, so a locally changed list still
    // counts as changed at the next write.
    if (bytes.size() > memory_.size()) {
        qWarning() << "The shared scanner record does not fit its segment:" << bytes.size() << "bytes";
        return false;
    }
    std::memcpy(memory_.data(), bytes.constData(), static_cast<size_t>(bytes.size()));
    openListInSegment_ = state_.value(ssOpenTaskList).toString();
    return true;
}

bool SharedScanner::write()
{
    state_[ssSharedVersion] = version_;
    bool stored = false;
    if (memory_.isAttached() && memory_.lock()) {
        // Another process may have appended files since the last read; unless this process
        // changed the list itself, the segment's list is the one to keep.
        if (state_.value(ssOpenTaskList).toString() == openListInSegment_) {
            // If this object last saw a in the segment and the segment now holds a;b, an unchanged
            // local a becomes a;b. A record that cannot be parsed gives an empty map, and the
            // local list stays.
            const QMap<int, QVariant> segment =
                sharedRecord::decode(static_cast<const char*>(memory_.constData()), memory_.size());
            if (segment.contains(ssOpenTaskList))
                state_[ssOpenTaskList] = segment.value(ssOpenTaskList);
        }
        stored = storeLocked();
        memory_.unlock();
    }
    dispatchStateChanges(false);
    return stored;
}

void SharedScanner::read()
{
    // A delayed change exists only in state_, which reading would overwrite, so it is written out
    // and this poll ends there.
    if (writeTimer_.isActive()) {
        writeTimer_.stop();
        write();
        return;
    }
    const int before = state_.size();
    // If the segment cannot be locked, state_ stays empty and the dispatch returns early, leaving
    // the properties as they were. The next successful read then starts from size 0 and is forced
    // to announce values even when unchanged.
    state_.clear();
    if (memory_.isAttached() && memory_.lock()) {
        state_ = sharedRecord::decode(static_cast<const char*>(memory_.constData()), memory_.size());
        memory_.unlock();
        openListInSegment_ = state_.value(ssOpenTaskList).toString();
    }
    dispatchStateChanges(before == 0 && !state_.isEmpty());
}

bool SharedScanner::readModifyWrite(const std::function<bool(QMap<int, QVariant>&)>& change)
{
    // Pending local changes are written first, because the decode below replaces state_.
    if (writeTimer_.isActive()) {
        writeTimer_.stop();
        write();
    }
    const int before = state_.size();
    bool stored = false;
    if (memory_.isAttached() && memory_.lock()) {
        state_ = sharedRecord::decode(static_cast<const char*>(memory_.constData()), memory_.size());
        openListInSegment_ = state_.value(ssOpenTaskList).toString();
        if (change(state_)) {
            state_[ssSharedVersion] = version_;
            stored = storeLocked();
        }
        memory_.unlock();
    } else {
        // Without the segment the edit is still made and announced in this object; the false
        // result tells the caller that nothing was shared.
        change(state_);
    }
    dispatchStateChanges(before == 0 && !state_.isEmpty());
    return stored;
}

void SharedScanner::reset()
{
    resetStep();
    write();
}

// True means the local value changed, not that the segment was reached. A delayed change is
// announced only once written. Each one restarts the 100 ms timer, but a steady stream cannot
// postpone the write for long: the 500 ms poll finds the timer running and writes.
bool SharedScanner::updateState(ScannerState key, QVariant value, bool withTimeout)
{
    if (!state_.contains(key))
        state_.insert(key, QVariant());
    if (state_.value(key) == value)
        return false;
    state_[key] = value;
    if (withTimeout)
        writeTimer_.start();
    else
        write();
    return true;
}

void SharedScanner::start()
{
    updateState(ssIsStarted, true, false);
}

// The delayed calls only edit state_, and the last one writes them together; if ssIsStarted was
// already false, the timer delivers the rest. For a connected, started scanner not yet terminated,
// the dispatch handles key 2 while isStarted_ is still true, giving stConnected, then key 3,
// giving stDisconnected.
void SharedScanner::stop()
{
    updateState(ssCurrentPage, static_cast<int>(cpNone));
    updateState(ssIsInited, false);
    updateState(ssViewportVisible, false);
    updateState(ssIsConnected, false);
    updateState(ssIsStarted, false, false);
}

void SharedScanner::terminate()
{
    stop();
    updateState(ssIsBusyState, false);
    updateState(ssIsTerminated, true, false);
}

void SharedScanner::setBusyState(bool active)
{
    updateState(ssIsBusyState, active, false);
}

bool SharedScanner::setCurrentPage(CurrentPage page)
{
    return updateState(ssCurrentPage, static_cast<int>(page), false);
}

bool SharedScanner::addOpenTask(QString filePath)
{
    return readModifyWrite([&](QMap<int, QVariant>& s) {
        const QString list = s.value(ssOpenTaskList).toString();
        s[ssOpenTaskList] = list.isEmpty() ? filePath : list + separator_ + filePath;
        return true;
    });
}

void SharedScanner::clearOpenTask()
{
    // Copied before the call, which may flush a pending write and so announce a longer list; paths
    // announced only then must not be removed.
    const QString announced = openListAnnounced_;
    readModifyWrite([&](QMap<int, QVariant>& s) {
        const QString list = s.value(ssOpenTaskList).toString();
        if (list.isEmpty())
            return false;
        // With a;b announced and a;b;c in the segment, mid(4) leaves c. A list that does not begin
        // with the announced one is kept whole; with nothing announced, the whole list goes.
        QString rest = list;
        if (list == announced)
            rest.clear();
        else if (!announced.isEmpty() && list.startsWith(announced + separator_))
            rest = list.mid(announced.size() + 1); // paths added after the announced ones
        else if (announced.isEmpty())
            rest.clear();
        if (rest == list)
            return false;
        s[ssOpenTaskList] = rest;
        return true;
    });
}

void SharedScanner::setViewportVisible(bool visible)
{
    updateState(ssViewportVisible, visible, false);
}

void SharedScanner::setScanDir(QString path)
{
    updateState(ssScanDir, path, true);
}

// Keys go out in ascending order and reactTo relies on it: ssIsInited is applied before
// ssIsConnected chooses stReady or stConnected, and a later key's status replaces an earlier one.
// A forced pass that reaches ssType with 0 therefore ends in stRequireCalibration.
void SharedScanner::dispatchStateChanges(bool force)
{
    if (state_.isEmpty())
        return;
    // Only keys 0-11 exist in a parsed record, so the pass ends after key 11.
    for (int k = 0; k < sharedRecord::keyCount && k < state_.size(); ++k) {
        if (!state_.contains(k))
            state_.insert(k, QVariant());
        if (!dispatched_.contains(k))
            dispatched_.insert(k, QVariant());
        // A copy, since a listener may change state_ during the signal.
        const QVariant value = state_.value(k);
        if (!force && value == dispatched_.value(k))
            continue;
        // Sent before reactTo, so a directly connected listener must use the value passed; the
        // property getters still give the old one.
        emit stateUpdated(static_cast<ScannerState>(k), value);
        reactTo(k, value);
    }
    dispatched_ = state_;
}

void SharedScanner::reactTo(int key, const QVariant& value)
{
    switch (key) {
    case ssSharedVersion:
        sharedVersionUpdate(value.toInt());
        isValidVersionUpdate(version_ == sharedVersion_);
        break;
    case ssIsInited:
        isInitedUpdate(value.toBool());
        break;
    case ssIsConnected:
        isConnectedUpdate(value.toBool());
        if (isConnected_)
            setStatus(isInited_ ? stReady : stConnected);
        else
            setStatus(isStarted_ ? stConnected : stDisconnected);
        break;
    case ssIsStarted:
        // This flag dates from an earlier pass, as key 5 follows key 3; while it is set, started
        // values from the record are ignored.
        if (!isTerminated_)
            isStartedUpdate(value.toBool());
        if (!isStarted_)
            setStatus(isConnected_ ? stConnected : stDisconnected);
        break;
    case ssIsBusyState:
        isBusyStateUpdate(value.toBool());
        break;
    case ssIsTerminated:
        isTerminatedUpdate(value.toBool());
        if (value.toBool()) {
            setStatus(stDisconnected);
            emit terminated();
            // Three seconds later the defaults are written back, clearing the terminated flag in
            // the record. With this as context, the call is dropped if the object is destroyed
            // first.
            QTimer::singleShot(3000, Qt::CoarseTimer, this, &SharedScanner::reset);
        }
        break;
    case ssCurrentPage: {
        const auto page = static_cast<CurrentPage>(value.toInt());
        currentPageUpdate(page);
        isActiveScannerUpdate(page == cpPreview || page == cpScan);
        if (page == cpMain)
            setStatus(stReady);
        else if (page == cpPreview)
            setStatus(stPreviewing);
        else if (page == cpScan)
            setStatus(stRecording);
        break;
    }
    case ssTrackingMode: {
        // The property holds one of the three modes only. The record's reader drops other numbers,
        // but a local write may carry one (the panel writes whatever mode it is given): refused,
        // the last mode stays.
        const int mode = value.toInt();
        if (mode >= tmGeometry && mode <= tmTexture)
            trackingModeUpdate(static_cast<TrackingMode>(mode));
        else
            qWarning() << "The shared scanner record holds an unknown tracking mode:" << mode;
        break;
    }
    case ssType:
        isCalibratedUpdate(value.toInt() > 0);
        if (!isCalibrated_)
            setStatus(stRequireCalibration);
        break;
    case ssOpenTaskList:
        // Stored before the signal, so a listener may call clearOpenTask from it and remove just
        // the paths it was given. An empty list arrives as one empty string, because empty parts
        // are kept.
        openListAnnounced_ = value.toString();
        emit openTaskListUpdated(value.toString().split(separator_, Qt::KeepEmptyParts, Qt::CaseSensitive));
        break;
    case ssViewportVisible:
        isViewportVisibleUpdate(value.toBool());
        break;
    case ssScanDir:
        scanDirUpdate(value.toString());
        break;
    default:
        break;
    }
}

void SharedScanner::setStatus(StatusType status)
{
    status_ = status;
    emit statusChanged(status);
}

// For isInited this generates isInitedUpdate, which sets isInited_ before emitting
// isInitedChanged, so listeners calling the getter see the new value.
#define SHARED_SCANNER_UPDATE(name, Type)                                                                  \
    void SharedScanner::name##Update(Type value)                                                           \
    {                                                                                                      \
        if (name##_ == value)                                                                              \
            return;                                                                                        \
        name##_ = value;                                                                                   \
        emit name##Changed(value);                                                                         \
    }

SHARED_SCANNER_UPDATE(isValidVersion, bool)
SHARED_SCANNER_UPDATE(isInited, bool)
SHARED_SCANNER_UPDATE(isConnected, bool)
SHARED_SCANNER_UPDATE(isStarted, bool)
SHARED_SCANNER_UPDATE(isCalibrated, bool)
SHARED_SCANNER_UPDATE(isBusyState, bool)
SHARED_SCANNER_UPDATE(isActiveScanner, bool)
SHARED_SCANNER_UPDATE(isTerminated, bool)
SHARED_SCANNER_UPDATE(isViewportVisible, bool)
SHARED_SCANNER_UPDATE(currentPage, CurrentPage)
SHARED_SCANNER_UPDATE(trackingMode, TrackingMode)
SHARED_SCANNER_UPDATE(status, StatusType)
SHARED_SCANNER_UPDATE(sharedVersion, int)
SHARED_SCANNER_UPDATE(scanDir, QString)

#undef SHARED_SCANNER_UPDATE

} // namespace scanner
