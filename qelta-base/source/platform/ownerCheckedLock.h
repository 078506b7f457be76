// A re-entrant lock that is created already held by the thread that makes it, so that the object
// it guards belongs to that thread: the owner takes it again at once (and gives back one level
// per Unlock), any other thread's TryLock fails at once instead of waiting. A lock whose levels
// were all given back can be taken by any thread. Never throws.
#pragma once

#include <mutex>
#include <thread>

namespace platform {

class OwnerCheckedLock {
public:
    OwnerCheckedLock() : owner(std::this_thread::get_id()), depth(1) {}
    OwnerCheckedLock(const OwnerCheckedLock&) = delete;
    OwnerCheckedLock& operator=(const OwnerCheckedLock&) = delete;

    bool TryLock();
    void Unlock();
    // True when the calling thread holds at least one level.
    bool HeldByCaller() const;

private:
    mutable std::mutex guard;
    std::thread::id owner;
    unsigned depth;
};

} // namespace platform
