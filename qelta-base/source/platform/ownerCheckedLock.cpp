/*
 * The mutex guards `owner` and `depth` only for the length of a call, so a thread is refused
 * rather than made to wait for the owner.
 */
#include "platform/ownerCheckedLock.h"

namespace platform {

bool OwnerCheckedLock::TryLock()
{
    std::lock_guard<std::mutex> hold(guard);
    const std::thread::id me = std::this_thread::get_id();
    if (depth == 0) {
        owner = me;
        depth = 1;
        return true;
    }
    if (owner != me)
        return false;
    ++depth;
    return true;
}

void OwnerCheckedLock::Unlock()
{
    std::lock_guard<std::mutex> hold(guard);
    // A thread that holds no level changes nothing. `owner` stays set at depth 0, where `TryLock`
    // ignores it.
    if (depth > 0 && owner == std::this_thread::get_id())
        --depth;
}

bool OwnerCheckedLock::HeldByCaller() const
{
    std::lock_guard<std::mutex> hold(guard);
    return depth > 0 && owner == std::this_thread::get_id();
}

} // namespace platform
