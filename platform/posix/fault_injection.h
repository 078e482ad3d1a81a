// SPDX-License-Identifier: MIT
// For tests of the native build: global memory allocations that fail on request.
#pragma once

namespace tslv::posix {

// From the k-th GlobalAlloc or growing GlobalReAlloc on (counted from 1), every one fails; 0 stops
// the failures. Returns how many such calls were made since the last setting.
unsigned failGlobalAllocationsFrom(unsigned k) noexcept;

}  // namespace tslv::posix
