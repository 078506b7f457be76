/*
 * Checks that a key has one holder at a time, that it is free again once the holder is destroyed,
 * and that a holder which died without cleaning up does not block the next. The fixture sets
 * TMPDIR before a test creates its guards, which keeps tests apart although they use the same key.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <sys/wait.h>
#include <unistd.h>

#include "scanner/instance/RunGuard.h"
#include "support/testSupport.h"

using scanner::RunGuard;

namespace {

// The guard's key files live in the temporary folder: each test gets its own.
class RunGuardTest : public ::testing::Test {
protected:
    void SetUp() override { qputenv("TMPDIR", QByteArray::fromStdString(temp_.path())); }
    void TearDown() override { qunsetenv("TMPDIR"); }
    const QString key = QStringLiteral("TessikGuardTest");

private:
    testsupport::TempDir temp_;
};

} // namespace

TEST_F(RunGuardTest, OneHolderAtATime)
{
    {
        RunGuard first(key);
        EXPECT_TRUE(first.isAttached());
        EXPECT_FALSE(first.isAnotherRunning()) << "the holder never sees itself";
        RunGuard second(key);
        EXPECT_FALSE(second.isAttached());
        EXPECT_TRUE(second.isAnotherRunning());
        EXPECT_TRUE(second.isAnotherRunning()) << "asking again does not take the segment";
    }
    RunGuard later(key);
    EXPECT_TRUE(later.isAttached()) << "the segment went with its holder";
}

TEST_F(RunGuardTest, AGuardLeftByADeadHolderDoesNotCount)
{
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // a holder that dies without releasing its segment
        RunGuard holder(key);
        // _exit skips destructors, so the segment stays behind. The exit status tells the parent
        // whether it was held at all.
        _exit(holder.isAttached() ? 0 : 1);
    }
    int status = 0;
    // Waiting reaps the child, so the holder is really gone before the probe starts.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    RunGuard probe(key);
    EXPECT_FALSE(probe.isAnotherRunning());
    EXPECT_TRUE(probe.isAttached()) << "the stale segment was released and taken";
}
