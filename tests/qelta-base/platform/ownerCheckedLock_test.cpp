#include <gtest/gtest.h>

#include <thread>

#include "platform/ownerCheckedLock.h"

namespace {

TEST(OwnerCheckedLock, BelongsToItsCreatingThread)
{
    platform::OwnerCheckedLock lock;
    EXPECT_TRUE(lock.HeldByCaller());
    EXPECT_TRUE(lock.TryLock()); // re-entrant for the owner
    lock.Unlock();
    bool other = true;
    std::thread([&] { other = lock.TryLock(); }).join();
    EXPECT_FALSE(other);
    // once every level is given back, another thread can take it
    lock.Unlock();
    EXPECT_FALSE(lock.HeldByCaller());
    std::thread([&] {
        other = lock.TryLock();
        lock.Unlock();
    }).join();
    EXPECT_TRUE(other);
}

} // namespace
