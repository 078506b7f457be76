// The single-instance guard: a small named shared-memory segment marks the instance that holds
// it, and later starts ask whether such an instance runs. The segment holds the holder's process
// stamp, so a segment left behind by a holder that died does not count (and is released by the
// probe that finds it). Creation and probing are serialised across processes by a named
// semaphore. Nothing here reports errors: a guard that could not create its segment just does
// not hold it.
#pragma once

#include "platform/namedSegment.h"
#include <QString>

namespace scanner {

class RunGuard {
public:
    // Takes the segment when no living instance holds it.
    explicit RunGuard(const QString& key);
    ~RunGuard();
    RunGuard(const RunGuard&) = delete;
    RunGuard& operator=(const RunGuard&) = delete;

    // True when a living process other than this guard holds the segment. Never true for the
    // holding guard itself, which answers without touching the semaphore.
    bool isAnotherRunning();
    // This guard holds the segment.
    bool isAttached() const { return memory_.isAttached(); }

    static constexpr int segmentSize = 8;

private:
    bool probeLocked();

    QString key_;
    platform::NamedSegment memory_;
    platform::NamedLock lock_;
};

} // namespace scanner
