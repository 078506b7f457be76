#include "scanner/instance/RunGuard.h"

#include <cstring>

#include "platform/processStamp.h"

namespace scanner {

RunGuard::RunGuard(const QString& key)
    : key_(key), memory_(key + "_shared"), lock_(key + "_semaphore")
{
    if (isAnotherRunning())
        return;
    lock_.acquire();
    // Another start may have taken the segment between the probe and here; then creation fails
    // and this guard holds nothing.
    if (memory_.create(segmentSize)) {
        const platform::ProcessStamp stamp = platform::currentProcessStamp();
        memory_.lock();
        std::memcpy(memory_.data(), &stamp.pid, 4);
        std::memcpy(static_cast<char*>(memory_.data()) + 4, &stamp.startTicks, 4);
        memory_.unlock();
    }
    lock_.release();
}

RunGuard::~RunGuard()
{
    lock_.acquire();
    if (memory_.isAttached())
        memory_.detach();
    lock_.release();
}

bool RunGuard::isAnotherRunning()
{
    if (memory_.isAttached())
        return false;
    lock_.acquire();
    const bool running = probeLocked();
    lock_.release();
    return running;
}

// With the semaphore held: attach, read the holder's stamp, detach. A dead holder's segment has
// no attachment left, so the attach already fails; the stamp covers a holder that hangs on in
// the process table.
bool RunGuard::probeLocked()
{
    if (!memory_.attach())
        return false;
    platform::ProcessStamp stamp;
    if (memory_.size() >= segmentSize) {
        memory_.lock();
        std::memcpy(&stamp.pid, memory_.constData(), 4);
        std::memcpy(&stamp.startTicks, static_cast<const char*>(memory_.constData()) + 4, 4);
        memory_.unlock();
    }
    memory_.detach();
    return platform::isProcessAlive(stamp);
}

} // namespace scanner
