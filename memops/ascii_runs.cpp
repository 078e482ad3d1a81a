// SPDX-License-Identifier: MIT
#include "ascii_runs.h"

#include <cstring>

#if defined(TSLV_ASCII_RUNS_X86_64)
#include <emmintrin.h>
#endif

namespace tslv::memops::ascii_runs {

// Both directions run their block copies from the widest to the narrowest over the same two
// cursors, passed by reference, so each copy takes up where the one before it stopped. A copy that
// meets a non-ASCII block leaves it whole, and a narrower one may still take the ASCII part at its
// front. Nothing is returned: the caller sees the progress from the cursors, which move by equal
// numbers of elements.
void narrowEights(const char16_t*& source, const char16_t* sourceEnd, std::uint8_t*& target,
                  const std::uint8_t* targetEnd) noexcept {
  while (sourceEnd - source >= 8 && targetEnd - target >= 8) {
    std::uint64_t first = 0;
    std::uint64_t second = 0;
    std::memcpy(&first, source, 8);
    std::memcpy(&second, source + 4, 8);
    // A unit passes only with bits 7 to 15 clear: 0x007F leaves 0, 0x0080 and 0x0100 do not. The
    // mask repeats for each unit, so byte order does not matter.
    if (((first | second) & 0xFF80FF80FF80FF80u) != 0) return;
    for (int i = 0; i < 8; ++i) target[i] = static_cast<std::uint8_t>(source[i]);
    source += 8;
    target += 8;
  }
}

void widenEights(const std::uint8_t*& source, const std::uint8_t* sourceEnd, char16_t*& target,
                 const char16_t* targetEnd) noexcept {
  while (sourceEnd - source >= 8 && targetEnd - target >= 8) {
    std::uint64_t word = 0;
    std::memcpy(&word, source, 8);
    if ((word & 0x8080808080808080u) != 0) return;
    for (int i = 0; i < 8; ++i) target[i] = source[i];
    source += 8;
    target += 8;
  }
}

#if defined(TSLV_ASCII_RUNS_X86_64)
void narrowSse2(const char16_t*& source, const char16_t* sourceEnd, std::uint8_t*& target,
                const std::uint8_t* targetEnd) noexcept {
  const __m128i nonAscii = _mm_set1_epi16(static_cast<short>(0xFF80));
  const __m128i zero = _mm_setzero_si128();
  while (sourceEnd - source >= 16 && targetEnd - target >= 16) {
    const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source));
    const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + 8));
    const __m128i marks = _mm_and_si128(_mm_or_si128(low, high), nonAscii);
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(marks, zero)) != 0xFFFF) return;
    // The pack saturates signed units, turning 0x0100 into 0xFF and 0x8000 into 0, so it is exact
    // only after the test above.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(target), _mm_packus_epi16(low, high));
    source += 16;
    target += 16;
  }
}

void widenSse2(const std::uint8_t*& source, const std::uint8_t* sourceEnd, char16_t*& target,
               const char16_t* targetEnd) noexcept {
  const __m128i zero = _mm_setzero_si128();
  while (sourceEnd - source >= 16 && targetEnd - target >= 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source));
    // The mask gathers each byte's top bit, which is set exactly from 0x80 up.
    if (_mm_movemask_epi8(bytes) != 0) return;
    // Interleaving with zeros gives each byte a zero high half: 0x41 becomes 0x0041.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(target), _mm_unpacklo_epi8(bytes, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(target + 8), _mm_unpackhi_epi8(bytes, zero));
    source += 16;
    target += 16;
  }
}
#endif

void narrow(const char16_t*& source, const char16_t* sourceEnd, std::uint8_t*& target,
            const std::uint8_t* targetEnd) noexcept {
#if defined(TSLV_ASCII_RUNS_X86_64)
  // With 61 ASCII units and enough room, AVX2 takes 32, SSE2 16 and the last step 8, leaving 5 to
  // the caller.
  if (avx2Usable()) narrowAvx2(source, sourceEnd, target, targetEnd);
  narrowSse2(source, sourceEnd, target, targetEnd);
#endif
  narrowEights(source, sourceEnd, target, targetEnd);
}

void widen(const std::uint8_t*& source, const std::uint8_t* sourceEnd, char16_t*& target,
           const char16_t* targetEnd) noexcept {
#if defined(TSLV_ASCII_RUNS_X86_64)
  if (avx2Usable()) widenAvx2(source, sourceEnd, target, targetEnd);
  widenSse2(source, sourceEnd, target, targetEnd);
#endif
  widenEights(source, sourceEnd, target, targetEnd);
}

}  // namespace tslv::memops::ascii_runs
