// SPDX-License-Identifier: MIT
// The ASCII run copies behind utf_transcoding.cpp: a run of units below 0x80 narrowed to bytes, or a
// run of bytes below 0x80 widened to units, many at a time with one test for all of them.
//
// Each copies whole blocks only, from the source cursor on, for as long as the next block of the
// source is all ASCII and both source and target have a block left; it moves both cursors behind what
// it copied and leaves the rest (a shorter tail, or the block holding the first non-ASCII element) to
// its caller. No element is read or written outside [cursor, end).
#pragma once

#include <cstdint>

#if defined(__x86_64__) || defined(_M_X64)
#define TSLV_ASCII_RUNS_X86_64 1
#endif

// A function that uses instructions beyond x86-64's baseline: GCC and Clang compile it for them when
// told so for that function alone; MSVC takes the intrinsics anywhere.
#if defined(__GNUC__)
#define TSLV_ASCII_RUNS_TARGET(features) __attribute__((target(features)))
#else
#define TSLV_ASCII_RUNS_TARGET(features)
#endif

namespace tslv::memops::ascii_runs {

// The widest blocks the processor takes, then narrower ones, down to eight: a run is copied up to at
// most seven elements before its first non-ASCII element or the end of the source or target.
void narrow(const char16_t*& source, const char16_t* sourceEnd, std::uint8_t*& target,
            const std::uint8_t* targetEnd) noexcept;
void widen(const std::uint8_t*& source, const std::uint8_t* sourceEnd, char16_t*& target,
           const char16_t* targetEnd) noexcept;

// The copies of one block width, each of which narrow and widen may use.

// 8 elements a block, in portable code.
void narrowEights(const char16_t*& source, const char16_t* sourceEnd, std::uint8_t*& target,
                  const std::uint8_t* targetEnd) noexcept;
void widenEights(const std::uint8_t*& source, const std::uint8_t* sourceEnd, char16_t*& target,
                 const char16_t* targetEnd) noexcept;

#if defined(TSLV_ASCII_RUNS_X86_64)
// 16 elements a block, in SSE2, which every x86-64 processor has.
void narrowSse2(const char16_t*& source, const char16_t* sourceEnd, std::uint8_t*& target,
                const std::uint8_t* targetEnd) noexcept;
void widenSse2(const std::uint8_t*& source, const std::uint8_t* sourceEnd, char16_t*& target,
               const char16_t* targetEnd) noexcept;

// 32 elements a block, in ascii_runs_avx2.cpp (compiled for AVX2, function by function): call only
// where avx2Usable().
void narrowAvx2(const char16_t*& source, const char16_t* sourceEnd, std::uint8_t*& target,
                const std::uint8_t* targetEnd) noexcept;
void widenAvx2(const std::uint8_t*& source, const std::uint8_t* sourceEnd, char16_t*& target,
               const char16_t* targetEnd) noexcept;

// Whether this processor and the operating system (which must save the 256-bit registers) run AVX2
// code; asked of the processor once, in cpu_features.cpp.
bool avx2Usable() noexcept;
#endif

}  // namespace tslv::memops::ascii_runs
