// SPDX-License-Identifier: MIT
// Finding a value's terminating 0 byte.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tslv::memops {

// The first 0 byte among the count bytes at bytes, or null when there is none: what
// memchr(bytes, 0, count) gives. glibc's memchr is vectorised; the Windows C runtime's looks at one
// byte at a time (docs/performance.md has the figures), so there the bytes are looked at 64 at a time
// with SSE2, which every x86-64 processor has.
const std::uint8_t* findZeroByte(const std::uint8_t* bytes, std::size_t count) noexcept;

}  // namespace tslv::memops
