// SPDX-License-Identifier: MIT
// The module's lock count: while it is not 0 the module must stay loaded. Every live object, every
// reference to the class object beyond the module's own and every LockServer lock holds one.
#pragma once

#include "tslv/platform.h"

namespace tslv::com {

void lockModule() noexcept;
void unlockModule() noexcept;
LONG moduleLockCount() noexcept;

}  // namespace tslv::com
