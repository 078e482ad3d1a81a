// SPDX-License-Identifier: MIT
// The AVX2 ASCII run copies, each compiled for AVX2: neither runs unless ascii_runs::avx2Usable() said so.
#include "ascii_runs.h"

#if defined(TSLV_ASCII_RUNS_X86_64)

#include <immintrin.h>

namespace tslv::memops::ascii_runs {

TSLV_ASCII_RUNS_TARGET("avx2")
void narrowAvx2(const char16_t*& source, const char16_t* sourceEnd, std::uint8_t*& target,
                const std::uint8_t* targetEnd) noexcept {
  const __m256i nonAscii = _mm256_set1_epi16(static_cast<short>(0xFF80));
  while (sourceEnd - source >= 32 && targetEnd - target >= 32) {
    const __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(source));
    const __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(source + 16));
    if (!_mm256_testz_si256(_mm256_or_si256(low, high), nonAscii)) break;
    // The pack works within each 128-bit lane (units 0-7, 16-23, 8-15, 24-31); the permutation
    // puts the four quarters back in order.
    const __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi16(low, high), 0xD8);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(target), packed);
    source += 32;
    target += 32;
  }
  _mm256_zeroupper();
}

TSLV_ASCII_RUNS_TARGET("avx2")
void widenAvx2(const std::uint8_t*& source, const std::uint8_t* sourceEnd, char16_t*& target,
               const char16_t* targetEnd) noexcept {
  while (sourceEnd - source >= 32 && targetEnd - target >= 32) {
    const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(source));
    if (_mm256_movemask_epi8(bytes) != 0) break;
    const __m256i low = _mm256_cvtepu8_epi16(_mm256_castsi256_si128(bytes));
    const __m256i high = _mm256_cvtepu8_epi16(_mm256_extracti128_si256(bytes, 1));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(target), low);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(target + 16), high);
    source += 32;
    target += 32;
  }
  _mm256_zeroupper();
}

}  // namespace tslv::memops::ascii_runs

#endif
