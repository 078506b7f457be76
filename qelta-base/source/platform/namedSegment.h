// Named shared memory and a named cross-process lock, for the single-instance guard and the
// state link with the scanner program. They behave like the toolkit's shared-memory segment and
// system semaphore used as a mutex, but name their objects exactly: the toolkit's segments on
// this platform are keyed by a hash of a file's inode number (ftok), so two unrelated names can
// meet on one segment, and a segment left by a process that died stays behind for ever.
//
// A segment is a file in the temporary folder mapped by every process attached to it; each
// attachment holds a shared lock on a companion file, so the segment lives while one attachment
// does and a process that dies lets go of it without help. Every change of attachment runs under
// a third, exclusive lock file. All files carry the user id, so users do not meet; they are opened
// without following links. Nothing throws: failures come back as false, with `errorString`.
#pragma once

#include <QString>

namespace platform {

class NamedSegment {
public:
    explicit NamedSegment(const QString& key);
    ~NamedSegment();
    NamedSegment(const NamedSegment&) = delete;
    NamedSegment& operator=(const NamedSegment&) = delete;

    // Creates and attaches a zero-filled segment of `size` bytes. Fails when a living attachment
    // to a segment of this name exists; a segment nobody is attached to any more is replaced.
    bool create(int size);
    // Attaches to the segment of this name; fails when there is none (or only a left-over one).
    bool attach();
    // Drops this attachment; the last one removes the segment.
    bool detach();
    bool isAttached() const { return data_ != nullptr; }

    void* data() { return data_; }
    const void* constData() const { return data_; }
    int size() const { return size_; }

    // Exclusive access to the segment's bytes across processes (blocks).
    bool lock();
    bool unlock();

    QString errorString() const { return error_; }

private:
    bool mapSegment(int fd, int size);
    bool fail(const QString& what);

    QString segmentPath_;
    QString holdersPath_;
    QString changePath_;
    QString accessPath_;
    int holdersFd_ = -1;
    int accessFd_ = -1;
    void* data_ = nullptr;
    int size_ = 0;
    QString error_;
};

// A named mutex across processes (a system semaphore with one permit). A process that dies while
// holding it lets go of it.
class NamedLock {
public:
    explicit NamedLock(const QString& key);
    ~NamedLock();
    NamedLock(const NamedLock&) = delete;
    NamedLock& operator=(const NamedLock&) = delete;

    bool acquire();
    bool release();

private:
    QString path_;
    int fd_ = -1;
};

} // namespace platform
