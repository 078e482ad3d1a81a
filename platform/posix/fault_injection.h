// SPDX-License-Identifier: MIT
// For tests of the native build: global memory allocations that fail on request. Only test programs
// have it: they link the target tslv_fault_injection, global_memory.cpp built with
// TSLV_FAULT_INJECTION, whose objects come before the library archives and so stand in for the
// stand-in's own global memory; the shipped libraries carry none of it.
#pragma once

namespace tslv::posix {

// From the k-th GlobalAlloc or growing GlobalReAlloc on (counted from 1), every one fails; 0 stops
// the failures. Returns how many such calls were made since the last setting.
unsigned failGlobalAllocationsFrom(unsigned k) noexcept;

}  // namespace tslv::posix
