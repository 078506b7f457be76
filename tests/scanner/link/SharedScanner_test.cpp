#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>

#include "helpers/peerRecord.h"
#include "scanner/link/SharedScanner.h"

using scanner::SharedScanner;

namespace {

// The scanner program's side of the record, written with the toolkit's own map stream.
class Peer : public peer::Segment {
public:
    Peer() { EXPECT_TRUE(attached()); }
};

QVector<int> statuses(const QSignalSpy& spy)
{
    QVector<int> out;
    for (const auto& args : spy)
        out << args.at(0).value<SharedScanner::StatusType>();
    return out;
}

} // namespace

TEST(SharedScanner, CreatorWritesTheDefaultRecordIntoARoomySegment)
{
    SharedScanner link;
    ASSERT_TRUE(link.isShared());
    Peer peer;
    EXPECT_EQ(peer.head(142), peer::serialise(SharedScanner::defaultState()));
    EXPECT_EQ(peer.state(), SharedScanner::defaultState());

    // an attacher starts from the defaults and announces only what differs from them
    peer.set(SharedScanner::ssCurrentPage, 3);
    SharedScanner second(nullptr, SharedScanner::Role::AttachOnly);
    EXPECT_EQ(second.currentPage(), SharedScanner::cpPreview);
    EXPECT_TRUE(second.isActiveScanner());
    EXPECT_EQ(second.status(), SharedScanner::stPreviewing);
}

TEST(SharedScanner, StatusFollowsThePeerKeyByKey)
{
    SharedScanner link;
    Peer peer;
    QSignalSpy status(&link, &SharedScanner::statusChanged);
    struct Step {
        int key;
        QVariant value;
        QVector<int> expected; // statuses announced by the read that follows
    };
    const Step steps[] = {
        {SharedScanner::ssIsConnected, true, {SharedScanner::stConnected}},
        {SharedScanner::ssIsInited, true, {}},
        {SharedScanner::ssCurrentPage, int(SharedScanner::cpMain), {SharedScanner::stReady}},
        {SharedScanner::ssCurrentPage, int(SharedScanner::cpPreview), {SharedScanner::stPreviewing}},
        {SharedScanner::ssCurrentPage, int(SharedScanner::cpScan), {SharedScanner::stRecording}},
        // losing the device while started is "connected", not "disconnected"
        {SharedScanner::ssIsStarted, true, {}},
        {SharedScanner::ssIsConnected, false, {SharedScanner::stConnected}},
        {SharedScanner::ssIsTerminated, true, {SharedScanner::stDisconnected}},
    };
    for (const Step& step : steps) {
        status.clear();
        peer.set(step.key, step.value);
        link.read();
        EXPECT_EQ(statuses(status), step.expected) << "key " << step.key;
    }
    EXPECT_TRUE(link.isTerminated());

    // two keys in one pass: the later key's rule wins (uncalibrated after a page change)
    status.clear();
    peer.set(SharedScanner::ssCurrentPage, int(SharedScanner::cpMain));
    peer.set(SharedScanner::ssType, -1);
    link.read();
    EXPECT_EQ(statuses(status).value(statuses(status).size() - 1), SharedScanner::stRequireCalibration);
}

// The record's reader drops a mode outside 0 to 2; a local write (the panel may write any number)
// still reaches the dispatch, which keeps the last mode.
TEST(SharedScanner, ATrackingModeOutsideTheThreeIsRefusedAndTheLastModeStays)
{
    SharedScanner link;
    QSignalSpy changed(&link, &SharedScanner::trackingModeChanged);
    ASSERT_TRUE(link.updateState(SharedScanner::ssTrackingMode, int(SharedScanner::tmMarkers), false));
    ASSERT_EQ(link.trackingMode(), SharedScanner::tmMarkers);
    ASSERT_EQ(changed.size(), 1);
    for (int unknown : {3, 5, -1}) {
        EXPECT_TRUE(link.updateState(SharedScanner::ssTrackingMode, unknown, false)) << unknown;
        EXPECT_EQ(link.trackingMode(), SharedScanner::tmMarkers) << unknown;
        EXPECT_EQ(changed.size(), 1) << unknown;
    }
    link.updateState(SharedScanner::ssTrackingMode, int(SharedScanner::tmTexture), false);
    EXPECT_EQ(link.trackingMode(), SharedScanner::tmTexture);
    EXPECT_EQ(changed.size(), 2);
}

TEST(SharedScanner, OpenTaskListIsAppendedAndClearedUnderOneLock)
{
    SharedScanner app;
    Peer peer;
    QSignalSpy offered(&app, &SharedScanner::openTaskListUpdated);

    // a second start hands two files over
    ASSERT_TRUE(SharedScanner::handOverOpenTasks({QStringLiteral("/a"), QStringLiteral("/b")}));
    EXPECT_EQ(peer.state().value(9).toString(), QStringLiteral("/a;/b"));
    app.read();
    ASSERT_EQ(offered.size(), 1);
    EXPECT_EQ(offered.at(0).at(0).toStringList(), (QStringList{QStringLiteral("/a"), QStringLiteral("/b")}));

    // a path added after the announcement survives the clearing of the announced ones
    peer.set(9, QStringLiteral("/a;/b;/c"));
    offered.clear();
    app.clearOpenTask();
    EXPECT_EQ(peer.state().value(9).toString(), QStringLiteral("/c"));
    ASSERT_EQ(offered.size(), 1);
    EXPECT_EQ(offered.at(0).at(0).toStringList(), QStringList{QStringLiteral("/c")});

    // a path added before an unrelated write of this instance is kept, not overwritten
    peer.set(9, QStringLiteral("/c;/d"));
    app.setBusyState(true);
    EXPECT_EQ(peer.state().value(9).toString(), QStringLiteral("/c;/d"));
    EXPECT_EQ(peer.state().value(4), QVariant(true));
    app.clearOpenTask();
    EXPECT_EQ(peer.state().value(9).toString(), QString());

    // appending to an empty list gives the path alone; a list that does not fit is refused
    EXPECT_TRUE(app.addOpenTask(QStringLiteral("b")));
    EXPECT_EQ(peer.state().value(9).toString(), QStringLiteral("b"));
    EXPECT_FALSE(app.addOpenTask(QString(40000, QLatin1Char('x'))));
    EXPECT_EQ(peer.state().value(9).toString(), QStringLiteral("b"));
}

TEST(SharedScanner, LocalChangesGoOutAtOnceOrAfterTheDelay)
{
    SharedScanner app;
    Peer peer;
    EXPECT_TRUE(app.updateState(SharedScanner::ssTrackingMode, 2, false));
    EXPECT_EQ(peer.state().value(7), QVariant(2));
    EXPECT_FALSE(app.updateState(SharedScanner::ssTrackingMode, 2, false)) << "an equal value is no change";

    // a delayed change goes out about 100 ms later; stop() sends its delayed keys with its last one
    app.setScanDir(QStringLiteral("/first"));
    EXPECT_EQ(peer.state().value(11).toString(), QString());
    QElapsedTimer clock;
    clock.start();
    while (peer.state().value(11).toString().isEmpty() && clock.elapsed() < 2000)
        QTest::qWait(20);
    EXPECT_EQ(peer.state().value(11).toString(), QStringLiteral("/first"));
    app.start();
    peer.set(SharedScanner::ssIsInited, true);
    app.read();
    app.stop();
    EXPECT_EQ(peer.state().value(3), QVariant(false));
    EXPECT_EQ(peer.state().value(1), QVariant(false));

    // a read while a delayed write waits sends the write and reads nothing
    app.setScanDir(QStringLiteral("/scans"));
    peer.set(SharedScanner::ssCurrentPage, 4);
    app.read();
    EXPECT_EQ(peer.state().value(11).toString(), QStringLiteral("/scans"));
    EXPECT_EQ(app.currentPage(), SharedScanner::cpNone) << "nothing is read in that tick";
}

TEST(SharedScanner, APeersVersionShowsOnlyInTheVersionProperties)
{
    SharedScanner app;
    Peer peer;
    QSignalSpy valid(&app, &SharedScanner::isValidVersionChanged);
    peer.set(SharedScanner::ssSharedVersion, 6);
    app.read();
    EXPECT_EQ(app.sharedVersion(), 6);
    EXPECT_FALSE(app.isValidVersion());
    app.setBusyState(true); // the next own write sets the version back
    EXPECT_TRUE(app.isValidVersion());
    EXPECT_EQ(valid.size(), 2);
}
