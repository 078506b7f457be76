/*
 * Exercises memory segments and locks that processes share by name, using real child processes
 * made by fork. Children report through their exit code or a pipe, because a failed expectation
 * inside them would not reach the parent's results. The cases follow a segment from creation
 * through sharing to removal, and then look at what remains when a holder dies without cleaning
 * up.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <cstring>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/namedSegment.h"
#include "support/testSupport.h"

using platform::NamedLock;
using platform::NamedSegment;

namespace {

// The segment's files live in the temporary folder: each test gets its own.
class NamedSegmentTest : public ::testing::Test {
protected:
    void SetUp() override { qputenv("TMPDIR", QByteArray::fromStdString(temp_.path())); }
    void TearDown() override { qunsetenv("TMPDIR"); }
    // The slashes mean that the key cannot serve as a file name as it stands.
    const QString key = QStringLiteral("Segment Test/../x");

    // Runs `body` in a child process and returns its exit code.
    template <class Body>
    int inChild(Body body)
    {
        // _exit skips destructors and exit handlers, so the child's copies of the parent's objects
        // are never destroyed there. A child ended by a signal gives -1.
        const pid_t child = fork();
        if (child == 0)
            _exit(body());
        int status = 0;
        waitpid(child, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    testsupport::TempDir temp_;
};

} // namespace

TEST_F(NamedSegmentTest, OneSegmentIsSharedUntilItsLastAttachmentGoes)
{
    NamedSegment first(key);
    ASSERT_TRUE(first.create(64));
    EXPECT_EQ(first.size(), 64);
    EXPECT_EQ(static_cast<const char*>(first.constData())[63], 0) << "a new segment is zero-filled";
    // Six bytes take the terminating zero along, which the strcmp in the child relies on.
    std::memcpy(first.data(), "hello", 6);

    NamedSegment again(key);
    EXPECT_FALSE(again.create(64)) << "a living segment is never replaced";
    EXPECT_FALSE(again.errorString().isEmpty());

    // another process sees the bytes and writes back under the lock
    EXPECT_EQ(inChild([&] {
                  NamedSegment peer(key);
                  if (!peer.attach() || peer.size() != 64 || std::strcmp(static_cast<const char*>(peer.constData()), "hello"))
                      return 1;
                  peer.lock();
                  std::memcpy(peer.data(), "world", 6);
                  peer.unlock();
                  return 0;
              }),
              0);
    EXPECT_STREQ(static_cast<const char*>(first.constData()), "world");

    ASSERT_TRUE(again.attach());
    first.detach();
    NamedSegment third(key);
    EXPECT_TRUE(third.attach()) << "the segment lives while one attachment does";
    third.detach();
    again.detach();
    EXPECT_FALSE(third.attach()) << "the last attachment removed it";
    EXPECT_FALSE(NamedSegment(QStringLiteral("OtherName")).attach()) << "other names never meet it";
}

TEST_F(NamedSegmentTest, ASegmentLeftByADeadProcessDoesNotCount)
{
    ASSERT_EQ(inChild([&] {
                  // On the heap and never deleted, since a local object would be destroyed when
                  // the body returns, before _exit.
                  auto* leaked = new NamedSegment(key); // dies without detaching
                  return leaked->create(8) ? 0 : 1;
              }),
              0);
    NamedSegment probe(key);
    EXPECT_FALSE(probe.attach());
    NamedSegment holder(key);
    EXPECT_TRUE(holder.create(8));
}

TEST_F(NamedSegmentTest, ALockIsHeldByOneProcessAndFreedWhenItDies)
{
    NamedLock lock(key);
    ASSERT_TRUE(lock.acquire());
    // a child that blocks on the lock gets it only after the release
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    const pid_t child = fork();
    if (child == 0) {
        NamedLock other(key);
        other.acquire();
        char c = 'x';
        (void)!write(pipeFds[1], &c, 1);
        _exit(0); // dies holding it
    }
    usleep(100 * 1000);
    char c = 0;
    // Without O_NONBLOCK the read would hang, as the child can write only after the release below.
    // An empty pipe with its write end open gives -1; a byte written too early would give 1.
    fcntl(pipeFds[0], F_SETFL, O_NONBLOCK);
    EXPECT_EQ(read(pipeFds[0], &c, 1), -1) << "the child must wait for the lock";
    lock.release();
    int status = 0;
    // Waiting here first ensures that the child's byte is already in the pipe and that the child
    // has ended without a release.
    waitpid(child, &status, 0);
    EXPECT_EQ(read(pipeFds[0], &c, 1), 1);
    EXPECT_TRUE(lock.acquire()) << "a lock whose holder died is free";
    lock.release();
    close(pipeFds[0]);
    close(pipeFds[1]);
}
