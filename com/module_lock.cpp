// SPDX-License-Identifier: MIT
#include "module_lock.h"

#include <atomic>

namespace tslv::com {

namespace {

std::atomic<LONG> lockCount{0};

}  // namespace

// Relaxed is enough: raising the count publishes no other data.
void lockModule() noexcept { lockCount.fetch_add(1, std::memory_order_relaxed); }

// Pairs with the acquire load in moduleLockCount, so a reader of 0 sees writes made before the
// unlocks.
void unlockModule() noexcept { lockCount.fetch_sub(1, std::memory_order_release); }

LONG moduleLockCount() noexcept { return lockCount.load(std::memory_order_acquire); }

}  // namespace tslv::com
