/*
 * Installation and failure are two separate halves that meet in static storage.
 * installCrashHandler() does the work that needs Qt and memory: it moves an earlier dump aside,
 * stores the encoded path in dumpPath and registers the stack and the handlers. onFatalSignal()
 * later uses only that storage, local buffers and plain system calls, and formats its numbers with
 * the small write functions here instead of printf or QString. The earlier dump has to be moved
 * first, because the handler truncates the file it opens.
 */
#include "platform/CrashHandler.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <atomic>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

namespace crash {

namespace {

// Everything the handler reads is prepared at installation: it may not allocate.
char dumpPath[4096];
// A stack overflow arrives as SIGSEGV with no room left on the thread's own stack, so the handler
// needs memory elsewhere.
alignas(16) char alternateStack[64 * 1024];
std::atomic<bool> handling{false};

const int fatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

void writeAll(int fd, const char* data, size_t size)
{
    // write() may take fewer bytes than asked, so the rest is offered again. An error ends the
    // loop silently: the dump stays short and the handler goes on.
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n <= 0)
            return;
        data += n;
        size -= static_cast<size_t>(n);
    }
}

void writeText(int fd, const char* text)
{
    writeAll(fd, text, std::strlen(text));
}

void writeHex(int fd, unsigned long long value)
{
    char digits[19] = "0x";
    // The top four bits come first, with shifts of 60, 56 and so on down to 0. The width is fixed:
    // 0x1a is written as 0x000000000000001a.
    for (int i = 0; i < 16; ++i)
        digits[2 + i] = "0123456789abcdef"[(value >> (60 - 4 * i)) & 0xF];
    writeAll(fd, digits, 18);
}

void writeDecimal(int fd, long long value)
{
    char digits[24];
    int n = 0;
    const bool negative = value < 0;
    // The magnitude is computed unsigned, as negating the smallest long long would overflow.
    unsigned long long v = negative ? 0ull - static_cast<unsigned long long>(value) : static_cast<unsigned long long>(value);
    do {
        // Digits are filled in from the end of the buffer, since the lowest comes out first. For
        // -6, '6' goes to index 23 and '-' to 22, and two bytes are written from 22. The do loop
        // gives zero its one digit.
        digits[sizeof digits - 1 - n++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v && n < 22);
    if (negative)
        digits[sizeof digits - 1 - n++] = '-';
    writeAll(fd, digits + sizeof digits - n, static_cast<size_t>(n));
}

void writeField(int fd, const char* name, unsigned long long hex)
{
    writeText(fd, name);
    writeHex(fd, hex);
    writeText(fd, "\n");
}

void writeRegisters(int fd, const void* context)
{
    if (!context)
        return;
    const auto* uc = static_cast<const ucontext_t*>(context);
#if defined(__x86_64__)
    writeField(fd, "pc: ", static_cast<unsigned long long>(uc->uc_mcontext.gregs[REG_RIP]));
    writeField(fd, "sp: ", static_cast<unsigned long long>(uc->uc_mcontext.gregs[REG_RSP]));
    writeField(fd, "fp: ", static_cast<unsigned long long>(uc->uc_mcontext.gregs[REG_RBP]));
#elif defined(__aarch64__)
    writeField(fd, "pc: ", static_cast<unsigned long long>(uc->uc_mcontext.pc));
    writeField(fd, "sp: ", static_cast<unsigned long long>(uc->uc_mcontext.sp));
    // Register x29 is the frame pointer in the AArch64 calling convention.
    writeField(fd, "fp: ", static_cast<unsigned long long>(uc->uc_mcontext.regs[29]));
#else
    (void)uc;
#endif
}

void copyMemoryMap(int fd)
{
    const int maps = ::open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (maps < 0)
        return;
    writeText(fd, "maps:\n");
    char buffer[4096];
    ssize_t n;
    // The kernel produces this file as it is read and gives no size in advance, so it is copied in
    // pieces until read() returns 0. A pc can then be matched to its module: 0x7f0000012345 in a
    // mapping that starts at 0x7f0000000000 lies 0x12345 into it.
    while ((n = ::read(maps, buffer, sizeof buffer)) > 0)
        writeAll(fd, buffer, static_cast<size_t>(n));
    ::close(maps);
}

void onFatalSignal(int signal, siginfo_t* info, void* context)
{
    // A second failing thread waits for the first one's _exit.
    if (handling.exchange(true)) {
        for (;;)
            ::pause();
    }
    if (dumpPath[0]) {
        const int fd = ::open(dumpPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd >= 0) {
            writeText(fd, "Tessik crash dump\nsignal: ");
            writeDecimal(fd, signal);
            writeText(fd, "\ncode: ");
            writeDecimal(fd, info ? info->si_code : 0);
            writeText(fd, "\nthread: ");
            writeDecimal(fd, static_cast<long long>(::syscall(SYS_gettid)));
            writeText(fd, "\n");
            writeField(fd, "address: ", info ? reinterpret_cast<unsigned long long>(info->si_addr) : 0ull);
            writeRegisters(fd, context);
            // The longest part goes last, so that a write that stops early has already saved the
            // signal and the registers.
            copyMemoryMap(fd);
            ::close(fd);
        }
    }
    ::_exit(crashExitCode);
}

} // namespace

QString dumpPathInDataFolder()
{
    // Both parts depend on the application object and its names, so these must be set up before
    // the call.
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QLatin1String("/crash/") +
           QFileInfo(QCoreApplication::applicationFilePath()).fileName() + QLatin1String(".dmp");
}

namespace {

// The dump of an earlier failure under a name of its own, after the time it was written.
QString keepEarlierDump(const QFileInfo& dump)
{
    const QString stem = dump.absolutePath() + QLatin1Char('/') + dump.completeBaseName() + QLatin1Char(' ') +
                         dump.lastModified().toString(QStringLiteral("yyyy-MM-dd HH.mm.ss"));
    const QString suffix = QLatin1Char('.') + dump.suffix();
    // Dumps written in the same second get " (2)", " (3)" and so on up to " (99)". A failed rename
    // also moves on to the next name.
    for (int n = 1; n < 100; ++n) {
        const QString kept = n == 1 ? stem + suffix : stem + QStringLiteral(" (%1)").arg(n) + suffix;
        if (!QFileInfo::exists(kept) && QFile::rename(dump.absoluteFilePath(), kept))
            return kept;
    }
    return dump.absoluteFilePath();
}

} // namespace

QString installCrashHandler(const QString& path)
{
    const QFileInfo info(path);
    QDir().mkpath(info.absolutePath());
    QString earlierDump;
    if (info.exists())
        earlierDump = keepEarlierDump(info);

    // The path is made absolute because the working directory may change before a failure, and
    // encoded now because the handler cannot do it.
    const QByteArray encoded = QFile::encodeName(info.absoluteFilePath());
    const size_t length = std::min(static_cast<size_t>(encoded.size()), sizeof dumpPath - 1);
    std::memcpy(dumpPath, encoded.constData(), length);
    dumpPath[length] = 0;

    // The stack is registered before the handlers, so that SA_ONSTACK finds it from the first
    // signal on.
    stack_t stack{};
    stack.ss_sp = alternateStack;
    stack.ss_size = sizeof alternateStack;
    ::sigaltstack(&stack, nullptr);

    struct sigaction action{};
    action.sa_sigaction = onFatalSignal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    for (int s : fatalSignals)
        ::sigaction(s, &action, nullptr);
    return earlierDump;
}

} // namespace crash
