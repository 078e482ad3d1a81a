// SPDX-License-Identifier: MIT
// Copying bytes between places that do not overlap.
//
// Up to 32 bytes are copied with moves of fixed width, so that the many small copies of a writer do
// not each call the C runtime's memcpy (under Wine msvcrt's costs twice glibc's for a few bytes). More
// go to glibc's memcpy elsewhere. On Windows the DLL's C runtime (msvcrt) copies blocks of a few hundred
// bytes at about half the speed of plain 16-byte moves, and large ones at half the speed of the
// processor's string move: there blocks below 4 KB are moved 64 bytes a step with SSE2, which every
// x86-64 processor has, and larger ones with `rep movsb`, as glibc does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(_WIN32) && (defined(_M_X64) || defined(__x86_64__))
#include <emmintrin.h>
#include <intrin.h>
#define TSLV_OWN_BLOCK_COPY 1
#endif

namespace tslv::memops {

namespace detail {

// Copies count bytes, from Width up to twice Width, with two moves of Width bytes that overlap as
// the count needs.
template <std::size_t Width>
inline void copyOverlapping(std::uint8_t* to, const std::uint8_t* from, std::size_t count) noexcept {
  std::uint8_t head[Width];
  std::uint8_t tail[Width];
  std::memcpy(head, from, Width);
  std::memcpy(tail, from + count - Width, Width);
  std::memcpy(to, head, Width);
  std::memcpy(to + count - Width, tail, Width);
}

// More than 32 bytes.
inline void copyBlock(std::uint8_t* to, const std::uint8_t* from, std::size_t count) noexcept {
#if defined(TSLV_OWN_BLOCK_COPY)
  if (count >= 4096) {
    __movsb(to, from, count);
    return;
  }
  const auto load = [](const std::uint8_t* at) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at)); };
  const auto store = [](std::uint8_t* at, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(at), v); };
  const __m128i last = load(from + count - 16);  // the tail, moved last over what the steps left
  std::size_t at = 0;
  for (; count - at >= 64; at += 64) {
    const __m128i a = load(from + at);
    const __m128i b = load(from + at + 16);
    const __m128i c = load(from + at + 32);
    const __m128i d = load(from + at + 48);
    store(to + at, a);
    store(to + at + 16, b);
    store(to + at + 32, c);
    store(to + at + 48, d);
  }
  for (; count - at >= 16; at += 16) store(to + at, load(from + at));
  store(to + count - 16, last);
#else
  std::memcpy(to, from, count);
#endif
}

}  // namespace detail

inline void copyBytes(std::uint8_t* to, const std::uint8_t* from, std::size_t count) noexcept {
  if (count > 32) {
    detail::copyBlock(to, from, count);
  } else if (count >= 16) {
    detail::copyOverlapping<16>(to, from, count);
  } else if (count >= 8) {
    detail::copyOverlapping<8>(to, from, count);
  } else if (count >= 4) {
    detail::copyOverlapping<4>(to, from, count);
  } else {
    for (std::size_t i = 0; i < count; ++i) to[i] = from[i];
  }
}

}  // namespace tslv::memops
