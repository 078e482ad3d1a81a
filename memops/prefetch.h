// SPDX-License-Identifier: MIT
// A hint that bytes ahead of a walk through memory will be read soon.
//
// A walk from record header to record header loads each header only once the one before it has been
// decoded, so on a long stream of short records the processor's own prefetching falls behind and the
// walk waits on memory at every new cache line. Asking for the line a few hundred bytes ahead keeps
// the walk in cache. A prefetch never faults, wherever the address lies, and reads nothing the caller
// sees; the address is formed as an integer, so no pointer goes beyond its block.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(__x86_64__) || defined(_M_X64)
#include <xmmintrin.h>
#endif

namespace tslv::memops {

// How far ahead of a header walk to ask for: about as many headers as memory takes to answer.
inline constexpr std::size_t kHeaderWalkPrefetchDistance = 512;

inline void prefetchAhead(const std::uint8_t* at, std::size_t distance) noexcept {
#if defined(__x86_64__) || defined(_M_X64)
  // The address is formed as an integer, so that no pointer goes past its block; a prefetch of it
  // never faults and is its only use, so the optimiser loses nothing by it.
  // NOLINTNEXTLINE(performance-no-int-to-ptr)
  const auto* ahead = reinterpret_cast<const char*>(reinterpret_cast<std::uintptr_t>(at) + distance);
  _mm_prefetch(ahead, _MM_HINT_T0);
#else
  static_cast<void>(at);
  static_cast<void>(distance);
#endif
}

}  // namespace tslv::memops
