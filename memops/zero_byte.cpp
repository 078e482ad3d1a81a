// SPDX-License-Identifier: MIT
#include "zero_byte.h"

#include <bit>
#include <cstring>

#if defined(_WIN32) && (defined(_M_X64) || defined(__x86_64__))
#include <emmintrin.h>
// The SSE2 scan on 64-bit Windows works in narrowing steps: 64 bytes at a time only tell that a 0
// is near, 16 at a time locate it, and single bytes finish the tail, so no load reaches past the
// end.
#define TSLV_OWN_ZERO_SCAN 1
#endif

namespace tslv::memops {

#if defined(TSLV_OWN_ZERO_SCAN)

namespace {

__m128i loadBlock(const std::uint8_t* at) noexcept { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at)); }

}  // namespace

const std::uint8_t* findZeroByte(const std::uint8_t* bytes, std::size_t count) noexcept {
  if (count == 0) return nullptr;
  const std::uint8_t* at = bytes;
  const std::uint8_t* end = bytes + count;
  const __m128i zero = _mm_setzero_si128();
  // Four blocks at once: the least byte of the four is 0 exactly when one of them holds a 0.
  while (end - at >= 64) {
    const __m128i least = _mm_min_epu8(_mm_min_epu8(loadBlock(at), loadBlock(at + 16)),
                                       _mm_min_epu8(loadBlock(at + 32), loadBlock(at + 48)));
    // The minimum does not tell which block held the 0, so the cursor stays put and the next loop
    // finds it within four steps.
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(least, zero)) != 0) break;
    at += 64;
  }
  while (end - at >= 16) {
    const auto mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(loadBlock(at), zero)));
    // Bit i stands for byte i, so the lowest set bit is the first 0: mask 0x0024 gives at + 2.
    if (mask != 0) return at + std::countr_zero(mask);
    at += 16;
  }
  for (; at != end; ++at) {
    if (*at == 0) return at;
  }
  return nullptr;
}

#else

const std::uint8_t* findZeroByte(const std::uint8_t* bytes, std::size_t count) noexcept {
  if (count == 0) return nullptr;
  return static_cast<const std::uint8_t*>(std::memchr(bytes, 0, count));
}

#endif

}  // namespace tslv::memops
