// SPDX-License-Identifier: MIT
// What the processor offers beyond the x86-64 baseline, asked once: code that runs on every x86-64
// processor (XGETBV only once CPUID has said the system allows it).
#include "ascii_runs.h"

#if defined(TSLV_ASCII_RUNS_X86_64)

#include <immintrin.h>
#if defined(_MSC_VER)
#include <intrin.h>
#else
#include <cpuid.h>
#endif

namespace tslv::memops::ascii_runs {

namespace {

struct CpuidRegisters {
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
};

CpuidRegisters cpuid(unsigned leaf) noexcept {
  CpuidRegisters r;
#if defined(_MSC_VER)
  int values[4] = {};
  __cpuidex(values, static_cast<int>(leaf), 0);
  r.eax = static_cast<unsigned>(values[0]);
  r.ebx = static_cast<unsigned>(values[1]);
  r.ecx = static_cast<unsigned>(values[2]);
  r.edx = static_cast<unsigned>(values[3]);
#else
  if (static_cast<unsigned>(__get_cpuid_max(0, nullptr)) >= leaf) __cpuid_count(leaf, 0, r.eax, r.ebx, r.ecx, r.edx);
#endif
  return r;
}

TSLV_ASCII_RUNS_TARGET("xsave")
bool askAvx2() noexcept {
  if (cpuid(0).eax < 7) return false;
  const CpuidRegisters features = cpuid(1);
  const bool osSavesState = (features.ecx >> 27 & 1) != 0;  // OSXSAVE: XGETBV may be used
  const bool avx = (features.ecx >> 28 & 1) != 0;
  if (!osSavesState || !avx) return false;
  // XCR0 bits 1 and 2: the operating system saves the SSE and the upper AVX registers.
  if ((_xgetbv(0) & 0x6) != 0x6) return false;
  return (cpuid(7).ebx >> 5 & 1) != 0;  // AVX2
}

}  // namespace

bool avx2Usable() noexcept {
  static const bool usable = askAvx2();
  return usable;
}

}  // namespace tslv::memops::ascii_runs

#endif
