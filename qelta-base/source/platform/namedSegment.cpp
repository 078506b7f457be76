/*
 * Builds named shared memory and a cross-process mutex from files in the temporary folder, `mmap`
 * and `flock`. A segment works with four files: the mapped bytes, a holders file whose shared lock
 * marks an attachment, a change lock that `create`, `attach` and `detach` take first, and an
 * access lock for the bytes themselves. Whoever can take the holders lock exclusively knows that
 * nobody else is attached, and on that test rests the choice to replace, refuse or remove the
 * segment file. Closing a descriptor gives up its lock, which is how the cleanup paths release
 * them.
 */
#include "platform/namedSegment.h"

#include <QDir>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

// "<temp>/qelta-<uid>-<key><suffix>", the key reduced to characters that are safe in a name.
QString namedPath(const QString& key, const char* suffix)
{
    // For user 1000, the key "a.b" with the suffix ".lock" gives "qelta-1000-a_b.lock" in the
    // temporary folder.
    QString safe;
    safe.reserve(key.size());
    for (const QChar c : key)
        safe += (c.isLetterOrNumber() && c.unicode() < 128) || c == QLatin1Char('_') || c == QLatin1Char('-')
                    ? c
                    : QLatin1Char('_');
    return QDir::tempPath() + QStringLiteral("/qelta-%1-").arg(::getuid()) + safe + QLatin1String(suffix);
}

// A `flock` lock belongs to the open file, not to the process: without O_CLOEXEC a program started
// from here would inherit the descriptor and could keep the lock held.
int openFile(const QString& path, int flags)
{
    const QByteArray name = QFile::encodeName(path);
    int fd;
    do
        fd = ::open(name.constData(), flags | O_CLOEXEC | O_NOFOLLOW, 0600);
    while (fd < 0 && errno == EINTR);
    return fd;
}

// A signal can break off a blocking request, so EINTR asks again. With LOCK_NB a lock held
// elsewhere comes back at once as a nonzero result.
int lockFile(int fd, int operation)
{
    int result;
    do
        result = ::flock(fd, operation);
    while (result != 0 && errno == EINTR);
    return result;
}

// "NamedSegment::<operation>: <text of errno>", read at the call, before any cleanup changes errno.
QString errnoMessage(const char* operation)
{
    return QStringLiteral("NamedSegment::%1: %2")
        .arg(QLatin1String(operation), QString::fromLocal8Bit(std::strerror(errno)));
}

void removeFile(const QString& path)
{
    ::unlink(QFile::encodeName(path).constData());
}

// Holds the exclusive lock under which attachments change.
class ChangeLock {
public:
    explicit ChangeLock(const QString& path) : fd_(openFile(path, O_RDWR | O_CREAT))
    {
        // A file that opens but can't be locked counts as not held, so `held()` speaks of the lock
        // and not merely of the file.
        if (fd_ >= 0 && lockFile(fd_, LOCK_EX) != 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~ChangeLock()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    ChangeLock(const ChangeLock&) = delete;
    ChangeLock& operator=(const ChangeLock&) = delete;
    bool held() const { return fd_ >= 0; }

private:
    int fd_;
};

} // namespace

NamedSegment::NamedSegment(const QString& key)
    : segmentPath_(namedPath(key, ".segment")),
      holdersPath_(namedPath(key, ".holders")),
      changePath_(namedPath(key, ".change")),
      accessPath_(namedPath(key, ".access"))
{
}

NamedSegment::~NamedSegment()
{
    if (isAttached())
        detach();
    if (accessFd_ >= 0)
        ::close(accessFd_);
}

// Closing the holders file also drops the lock taken on it, so a `create` or `attach` that breaks
// off midway doesn't go on counting as attached.
bool NamedSegment::fail(const QString& what)
{
    error_ = what;
    if (holdersFd_ >= 0) {
        ::close(holdersFd_);
        holdersFd_ = -1;
    }
    return false;
}

// The mapping outlives the descriptor, so both callers close `fd` right after. `data_` and `size_`
// change only on success, which keeps `isAttached()` false after a failure.
bool NamedSegment::mapSegment(int fd, int size)
{
    void* data = ::mmap(nullptr, static_cast<size_t>(size), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (data == MAP_FAILED)
        return false;
    data_ = data;
    size_ = size;
    return true;
}

bool NamedSegment::create(int size)
{
    if (isAttached())
        return fail(QStringLiteral("NamedSegment::create: already attached"));
    if (size <= 0)
        return fail(QStringLiteral("NamedSegment::create: the size must be positive"));
    const ChangeLock change(changePath_);
    if (!change.held() || (holdersFd_ = openFile(holdersPath_, O_RDWR | O_CREAT)) < 0)
        return fail(errnoMessage("create"));
    // Nobody else attached means any segment file here was left behind.
    if (lockFile(holdersFd_, LOCK_EX | LOCK_NB) != 0)
        return fail(QStringLiteral("NamedSegment::create: already exists"));
    // Unlinking first and then creating with O_EXCL gives a new, empty file, which `ftruncate`
    // extends with zero bytes.
    removeFile(segmentPath_);
    const int fd = openFile(segmentPath_, O_RDWR | O_CREAT | O_EXCL);
    if (fd < 0)
        return fail(errnoMessage("create"));
    const bool mapped = ::ftruncate(fd, size) == 0 && mapSegment(fd, size);
    ::close(fd);
    if (!mapped) {
        removeFile(segmentPath_);
        return fail(QStringLiteral("NamedSegment::create: cannot map %1 bytes").arg(size));
    }
    // From exclusive to shared: others may now attach, while their exclusive test fails as long as
    // this lock is held. The conversion isn't atomic, but the change lock keeps others out
    // meanwhile.
    lockFile(holdersFd_, LOCK_SH);
    error_.clear();
    return true;
}

bool NamedSegment::attach()
{
    if (isAttached())
        return fail(QStringLiteral("NamedSegment::attach: already attached"));
    const ChangeLock change(changePath_);
    if (!change.held() || (holdersFd_ = openFile(holdersPath_, O_RDWR | O_CREAT)) < 0)
        return fail(errnoMessage("attach"));
    // Success here means there is no attachment to join, so a left-over file is removed and the
    // call fails.
    if (lockFile(holdersFd_, LOCK_EX | LOCK_NB) == 0) {
        removeFile(segmentPath_);
        return fail(QStringLiteral("NamedSegment::attach: doesn't exist"));
    }
    // Exclusive holds happen only under the change lock, which this process has.
    lockFile(holdersFd_, LOCK_SH);
    const int fd = openFile(segmentPath_, O_RDWR);
    if (fd < 0)
        return fail(QStringLiteral("NamedSegment::attach: doesn't exist"));
    struct stat info {};
    // The attaching side learns the size from the file. The limit of 1 << 30 (1073741824) bytes
    // keeps the cast to int in range.
    const bool mapped = ::fstat(fd, &info) == 0 && info.st_size > 0 && info.st_size <= (1 << 30) &&
                        mapSegment(fd, static_cast<int>(info.st_size));
    ::close(fd);
    if (!mapped)
        return fail(QStringLiteral("NamedSegment::attach: cannot map the segment"));
    error_.clear();
    return true;
}

bool NamedSegment::detach()
{
    if (!isAttached())
        return false;
    const ChangeLock change(changePath_);
    ::munmap(data_, static_cast<size_t>(size_));
    data_ = nullptr;
    size_ = 0;
    // The own shared lock goes first; the exclusive one then succeeds only when no other
    // attachment holds a shared lock. Without the change lock the file stays, and a later `create`
    // or `attach` that finds no holder removes it.
    lockFile(holdersFd_, LOCK_UN);
    if (change.held() && lockFile(holdersFd_, LOCK_EX | LOCK_NB) == 0)
        removeFile(segmentPath_);
    ::close(holdersFd_);
    holdersFd_ = -1;
    return true;
}

bool NamedSegment::lock()
{
    // The access file is opened at the first lock and kept until the destructor. Locks aren't
    // counted: a second `lock()` on this object succeeds at once, and one `unlock()` frees it.
    if (accessFd_ < 0)
        accessFd_ = openFile(accessPath_, O_RDWR | O_CREAT);
    if (accessFd_ < 0 || lockFile(accessFd_, LOCK_EX) != 0) {
        error_ = errnoMessage("lock");
        return false;
    }
    return true;
}

bool NamedSegment::unlock()
{
    return accessFd_ >= 0 && lockFile(accessFd_, LOCK_UN) == 0;
}

NamedLock::NamedLock(const QString& key) : path_(namedPath(key, ".lock")) {}

NamedLock::~NamedLock()
{
    if (fd_ >= 0)
        ::close(fd_);
}

bool NamedLock::acquire()
{
    if (fd_ < 0)
        fd_ = openFile(path_, O_RDWR | O_CREAT);
    // Blocks until the lock is free. Two objects with the same key exclude each other even within
    // one process, since each opens the file for itself.
    return fd_ >= 0 && lockFile(fd_, LOCK_EX) == 0;
}

bool NamedLock::release()
{
    return fd_ >= 0 && lockFile(fd_, LOCK_UN) == 0;
}

} // namespace platform
