/*
 * Checks the desktop entry helpers and the crash handler by their results on disk and by how child
 * processes end. Everything that crashes or installs the handler runs in a forked child, because a
 * handler installed in the test process would stay active for the tests after it. The child
 * reports only through its exit status, and the parent then reads the dump file that the child
 * left. Paths come from a temporary folder made for each test.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <csignal>
#include <cstdlib>
#include <stdexcept>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/CrashHandler.h"
#include "platform/LinuxDesktopPlatform.h"
#include "support/testSupport.h"

namespace {

// A file that cannot be opened reads as empty text, so a dump that was never written fails the
// text checks instead of needing a check of its own.
QString readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// Runs `fail` in a child process that installed the crash handler with `dumpPath`; returns
// the child's exit code, or -signal when a signal ended it.
int crashInChild(const QString& dumpPath, void (*fail)())
{
    // The child gets a copy of this process, so neither the handler nor the crash touches the
    // parent. Only the calling thread exists in the child.
    const pid_t child = fork();
    if (child == 0) {
        crash::installCrashHandler(dumpPath);
        fail();
        // Reached only when `fail` returns. _exit keeps the child from going on into the rest of
        // the test run and from flushing output buffers copied from the parent.
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    // The sign separates the two endings: a child killed by SIGSEGV (11) gives -11, which cannot
    // be mistaken for an exit code, as those run from 0 to 255.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

// A write to a page nobody may touch: a real memory fault. A write through a null pointer would
// be stopped first by the undefined-behaviour check of a sanitizer build, which ends the child
// with its own report instead of the signal.
void writeToProtectedPage()
{
    void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    // Without the page there is nothing to fault on, so the child leaves with 1. The write below
    // is volatile so that the compiler cannot drop it as unused.
    if (page == MAP_FAILED)
        _exit(1);
    *static_cast<volatile int*>(page) = 1;
}

void throwError()
{
    throw std::runtime_error("nobody catches this");
}
// An exception that reaches a noexcept boundary calls std::terminate, which by default aborts.
// That is why the case using this expects SIGABRT.
void throwOutOfNoexcept() noexcept
{
    throwError();
}

} // namespace

TEST(DesktopPlatform, ProgramPathStaysOneArgumentOfTheOpenCommand)
{
    // Each pair is the raw path and its quoted form. Quotes, dollar signs, backticks and
    // backslashes gain a backslash, while a percent sign is doubled, since %f in an Exec line
    // would stand for a file: 100%f becomes 100%%f.
    const std::pair<const char*, const char*> cases[] = {
        {"/opt/tessik/tessik", "\"/opt/tessik/tessik\""},
        {"/home/a b/tessik", "\"/home/a b/tessik\""},
        {"/x/\"q\"/t", "\"/x/\\\"q\\\"/t\""},
        {"/x/$HOME/`id`/t", "\"/x/\\$HOME/\\`id\\`/t\""},
        {"/x/back\\slash", "\"/x/back\\\\slash\""},
        {"/x/100%f", "\"/x/100%%f\""},
    };
    for (const auto& [path, quoted] : cases)
        EXPECT_EQ(LinuxDesktopPlatform::quoteExecArgument(QString::fromUtf8(path)).toStdString(), quoted);
    // The suffix is passed with its dot, and the dot does not appear in the type.
    EXPECT_EQ(LinuxDesktopPlatform::mimeTypeOf(QStringLiteral(".zemko")), QStringLiteral("application/x-zemko"));
}

TEST(DesktopPlatform, AutostartEntryIsNamedAfterTheOrganisationInAnyCase)
{
    testsupport::TempDir config;
    qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString(config.path()));
    LinuxDesktopPlatform platform;
    const QString folder = QString::fromStdString(config.path()) + QLatin1String("/autostart");
    EXPECT_FALSE(platform.autostartEntryExists(QStringLiteral("Vexlar"))) << "no autostart folder";
    QDir().mkpath(folder);
    // A name that merely starts with the organisation's must not count as its entry.
    QFile other(folder + QLatin1String("/vexlar-tools.desktop"));
    ASSERT_TRUE(other.open(QIODevice::WriteOnly));
    other.close();
    EXPECT_FALSE(platform.autostartEntryExists(QStringLiteral("Vexlar")));
    QFile entry(folder + QLatin1String("/VEXLAR.desktop"));
    ASSERT_TRUE(entry.open(QIODevice::WriteOnly));
    entry.write("[Desktop Entry]\nType=Application\nExec=scanner\n");
    entry.close();
    EXPECT_TRUE(platform.autostartEntryExists(QStringLiteral("Vexlar")));
    // The file has a single group, so a line appended at its end still belongs to [Desktop Entry].
    // The entry file itself stays in place and only this key turns the answer to false.
    ASSERT_TRUE(entry.open(QIODevice::Append));
    entry.write("Hidden=true\n");
    entry.close();
    EXPECT_FALSE(platform.autostartEntryExists(QStringLiteral("Vexlar"))) << "switched off by the user";
    qunsetenv("XDG_CONFIG_HOME");
}

TEST(CrashHandler, EveryFailureWritesTheDumpAndEndsWith10)
{
    testsupport::TempDir folder;
    // The test does not create `sub`, so the first case also needs the folder to be made on the
    // way to the dump.
    const QString dump = QString::fromStdString(folder.path()) + QLatin1String("/sub/tessik.dmp");
    struct Case {
        const char* what;
        void (*fail)();
        int signal;
    };
    // Captureless lambdas convert to the plain function pointer. In the last case the child has
    // one thread, so the signal sent to itself is delivered before kill returns and the _exit(0)
    // after `fail` is not reached.
    const Case cases[] = {
        {"abort", [] { std::abort(); }, SIGABRT},
        {"memory fault", writeToProtectedPage, SIGSEGV},
        {"uncaught exception", [] { throwOutOfNoexcept(); }, SIGABRT},
        {"signal from outside", [] { ::kill(::getpid(), SIGSEGV); }, SIGSEGV},
    };
    for (const Case& c : cases) {
        // A dump left by the case before could otherwise pass for this one's.
        QFile::remove(dump);
        EXPECT_EQ(crashInChild(dump, c.fail), crash::crashExitCode) << c.what;
        const QString text = readAll(dump);
        EXPECT_TRUE(text.startsWith(QStringLiteral("Tessik crash dump\nsignal: %1\n").arg(c.signal))) << c.what;
        EXPECT_TRUE(text.contains(QLatin1String("\nmaps:\n"))) << c.what;
    }
}

// A dump an earlier run left is kept, under the time it was written, where the program says it is;
// a second one of the same second gets a name of its own.
TEST(CrashHandler, InstallingKeepsAnEarlierDumpUnderItsTimeAndAnUnwritablePlaceStillEndsWith10)
{
    testsupport::TempDir folder;
    const QString root = QString::fromStdString(folder.path());
    const QString dump = root + QLatin1String("/tessik.dmp");
    const QDateTime written(QDate(2025, 3, 14), QTime(9, 26, 53));
    const QString kept[] = {root + QLatin1String("/tessik 2025-03-14 09.26.53.dmp"),
                            root + QLatin1String("/tessik 2025-03-14 09.26.53 (2).dmp")};
    // The first round's kept file is still there in the second round, which has the same
    // modification time, so the second dump must take the name ending in (2).
    for (const QString& expected : kept) {
        QFile old(dump);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("Tessik crash dump\nsignal: 11\n");
        // The text has to reach the file before its time is set; a buffered write at close would
        // set the modification time to now.
        ASSERT_TRUE(old.flush());
        ASSERT_TRUE(old.setFileTime(written, QFileDevice::FileModificationTime));
        old.close();
        const pid_t child = fork();
        // A failed expectation in the child would not be seen by the parent, so the comparison
        // travels back as exit code 0 or 1.
        if (child == 0)
            _exit(crash::installCrashHandler(dump) == expected ? 0 : 1);
        int status = 0;
        waitpid(child, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the kept dump's path is returned";
        // The dump is moved, not copied, which leaves its place free for a new one.
        EXPECT_FALSE(QFile::exists(dump));
        EXPECT_EQ(readAll(expected), QStringLiteral("Tessik crash dump\nsignal: 11\n")) << expected.toStdString();
    }
    const pid_t child = fork();
    if (child == 0)
        _exit(crash::installCrashHandler(dump).isEmpty() ? 0 : 1);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "no dump, nothing to tell";

    // No folder can be created under /proc, so the dump cannot be written, yet the exit code must
    // be the same as with one.
    EXPECT_EQ(crashInChild(QStringLiteral("/proc/self/no-such-folder/tessik.dmp"), [] { std::abort(); }),
              crash::crashExitCode);
}
