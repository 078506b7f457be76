// The local copy of the state shared with the scanner program through the named shared memory
// "VexlarSharedScanner" (byte form in SharedScannerRecord.h). It polls the record every 500 ms,
// writes local changes back at once or 100 ms after the last delayed change, and turns changes
// into properties and signals. The first party creates the segment with the default record;
// later ones attach. Without a usable segment the object still works, with nothing shared.
//
// The open-task list (key 9) is where other processes hand files to this instance, so it is
// never overwritten from a stale copy: appending and clearing re-read the record and write it
// back under one hold of the segment's lock, and other writes keep the segment's list unless
// this process changed it. All calls come from the thread that owns the object.
#pragma once

#include <QMap>
#include <QObject>
#include "platform/namedSegment.h"
#include <QStringList>
#include <QTimer>
#include <QVariant>
#include <functional>

namespace scanner {

class SharedScanner : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isValidVersion READ isValidVersion NOTIFY isValidVersionChanged)
    Q_PROPERTY(bool isInited READ isInited NOTIFY isInitedChanged)
    Q_PROPERTY(bool isConnected READ isConnected NOTIFY isConnectedChanged)
    Q_PROPERTY(bool isStarted READ isStarted NOTIFY isStartedChanged)
    Q_PROPERTY(bool isCalibrated READ isCalibrated NOTIFY isCalibratedChanged)
    Q_PROPERTY(bool isBusyState READ isBusyState NOTIFY isBusyStateChanged)
    Q_PROPERTY(bool isActiveScanner READ isActiveScanner NOTIFY isActiveScannerChanged)
    Q_PROPERTY(bool isTerminated READ isTerminated NOTIFY isTerminatedChanged)
    Q_PROPERTY(bool isViewportVisible READ isViewportVisible NOTIFY isViewportVisibleChanged)
    Q_PROPERTY(CurrentPage currentPage READ currentPage NOTIFY currentPageChanged)
    Q_PROPERTY(TrackingMode trackingMode READ trackingMode NOTIFY trackingModeChanged)
    Q_PROPERTY(StatusType status READ status NOTIFY statusChanged)
    Q_PROPERTY(int sharedVersion READ sharedVersion NOTIFY sharedVersionChanged)
    Q_PROPERTY(QString scanDir READ scanDir NOTIFY scanDirChanged)

public:
    // The enumerations are int-based, so a value outside the named ones (a page or mode of a newer
    // scanner program, an unknown status) is still a value of the type, never undefined behaviour.
    enum CurrentPage : int { cpNone = 0, cpMain = 1, cpSettings = 2, cpPreview = 3, cpScan = 4, cpCalibration = 5 };
    Q_ENUM(CurrentPage)
    enum TrackingMode : int { tmGeometry = 0, tmMarkers = 1, tmTexture = 2 };
    Q_ENUM(TrackingMode)
    enum StatusType : int {
        stNone = 0,
        stDisconnected = 1,
        stConnected = 2,
        stReady = 3,
        stPreviewing = 4,
        stRecording = 5,
        stRequireCalibration = 6
    };
    Q_ENUM(StatusType)
    enum ScannerState {
        ssSharedVersion = 0,
        ssIsInited = 1,
        ssIsConnected = 2,
        ssIsStarted = 3,
        ssIsBusyState = 4,
        ssIsTerminated = 5,
        ssCurrentPage = 6,
        ssTrackingMode = 7,
        ssType = 8,
        ssOpenTaskList = 9,
        ssViewportVisible = 10,
        ssScanDir = 11
    };
    Q_ENUM(ScannerState)

    // How the object meets the segment: create it (or attach when it exists), or only attach,
    // as a process does that hands files over and must not make a segment nobody reads.
    enum class Role { CreateOrAttach, AttachOnly };

    static constexpr int protocolVersion = 7;
    static constexpr const char* segmentKey = "VexlarSharedScanner";

    explicit SharedScanner(QObject* parent = nullptr, Role role = Role::CreateOrAttach);
    ~SharedScanner() override;

    // The segment is attached, so changes reach other processes.
    bool isShared() const { return memory_.isAttached(); }
    // The default record of this protocol.
    static QMap<int, QVariant> defaultState();
    // Hands paths to the running instance through its open-task list; false when no instance's
    // segment could be reached or the list does not fit (the caller then opens them itself).
    static bool handOverOpenTasks(const QStringList& paths);

    bool isValidVersion() const { return isValidVersion_; }
    bool isInited() const { return isInited_; }
    bool isConnected() const { return isConnected_; }
    bool isStarted() const { return isStarted_; }
    bool isCalibrated() const { return isCalibrated_; }
    bool isBusyState() const { return isBusyState_; }
    bool isActiveScanner() const { return isActiveScanner_; }
    bool isTerminated() const { return isTerminated_; }
    bool isViewportVisible() const { return isViewportVisible_; }
    CurrentPage currentPage() const { return currentPage_; }
    TrackingMode trackingMode() const { return trackingMode_; }
    StatusType status() const { return status_; }
    int sharedVersion() const { return sharedVersion_; }
    QString scanDir() const { return scanDir_; }
    QMap<int, QVariant> state() const { return state_; }

signals:
    void isValidVersionChanged(bool value);
    void isInitedChanged(bool value);
    void isConnectedChanged(bool value);
    void isStartedChanged(bool value);
    void isCalibratedChanged(bool value);
    void isBusyStateChanged(bool value);
    void isActiveScannerChanged(bool value);
    void isTerminatedChanged(bool value);
    void isViewportVisibleChanged(bool value);
    void currentPageChanged(scanner::SharedScanner::CurrentPage value);
    void trackingModeChanged(scanner::SharedScanner::TrackingMode value);
    void statusChanged(scanner::SharedScanner::StatusType value);
    void sharedVersionChanged(int value);
    void scanDirChanged(QString value);
    void stateUpdated(scanner::SharedScanner::ScannerState state, QVariant value);
    void openTaskListUpdated(QStringList list);
    void terminated();

protected slots:
    void isValidVersionUpdate(bool value);
    void isInitedUpdate(bool value);
    void isConnectedUpdate(bool value);
    void isStartedUpdate(bool value);
    void isCalibratedUpdate(bool value);
    void isBusyStateUpdate(bool value);
    void isActiveScannerUpdate(bool value);
    void isTerminatedUpdate(bool value);
    void isViewportVisibleUpdate(bool value);
    void currentPageUpdate(scanner::SharedScanner::CurrentPage value);
    void trackingModeUpdate(scanner::SharedScanner::TrackingMode value);
    void statusUpdate(scanner::SharedScanner::StatusType value);
    void sharedVersionUpdate(int value);
    void scanDirUpdate(QString value);

public slots:
    void start();
    void stop();
    void terminate();
    bool updateState(scanner::SharedScanner::ScannerState state, QVariant value, bool withTimeout = true);
    // Writes the whole local state; false when nothing reached the segment.
    bool write();
    void read();
    void reset();
    void setBusyState(bool active);
    bool setCurrentPage(scanner::SharedScanner::CurrentPage page);
    // Appends the path to the open-task list; false when it did not reach the segment.
    bool addOpenTask(QString filePath);
    // Removes the paths announced last from the open-task list, keeping any added since.
    void clearOpenTask();
    void setViewportVisible(bool visible);
    void setScanDir(QString path);

private:
    bool resetStep();
    void dispatchStateChanges(bool force);
    void reactTo(int key, const QVariant& value);
    void setStatus(StatusType status); // emits every time
    // Under one hold of the lock: the segment's record becomes the state, `change` edits it
    // (true when it changed something) and the result is written back; then dispatches.
    bool readModifyWrite(const std::function<bool(QMap<int, QVariant>&)>& change);
    // Serialises the state into the attached segment; the lock is held by the caller.
    bool storeLocked();

    bool isValidVersion_ = true;
    bool isInited_ = false, isConnected_ = false, isStarted_ = false, isCalibrated_ = false,
         isBusyState_ = false, isActiveScanner_ = false, isTerminated_ = false,
         isViewportVisible_ = false;
    CurrentPage currentPage_ = cpNone;
    TrackingMode trackingMode_ = tmGeometry;
    StatusType status_ = stNone;
    int sharedVersion_ = protocolVersion;
    QString scanDir_;
    int version_ = protocolVersion;
    QMap<int, QVariant> state_;
    QMap<int, QVariant> dispatched_;
    // The open-task list as last read from or written to the segment, and as last announced.
    QString openListInSegment_;
    QString openListAnnounced_;
    platform::NamedSegment memory_;
    QTimer writeTimer_;
    QTimer readTimer_;
    QChar separator_ = QLatin1Char(';');
};

} // namespace scanner
