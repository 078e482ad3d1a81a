// SPDX-License-Identifier: MIT
// What the stand-in's global memory tells the rest of the stand-in, beyond the platform's functions.
#pragma once

#include <cstdint>

#include "tslv/win_standin.h"

namespace tslv::posix {

// The serial number of the allocation behind a live handle, never 0 and never given twice; 0 for a
// handle that is not (or no longer) a block. A handle freed and then given again to a new block has
// a new serial number, so a holder of the old one sees that its block is gone.
std::uint64_t globalHandleSerial(HGLOBAL handle) noexcept;

}  // namespace tslv::posix
