// SPDX-License-Identifier: MIT
// What the platform's own pieces cost, next to nothing of ours: the calls of the C runtime and of
// global memory that the serializer's paths make, timed alone, so that a figure that differs between
// the native build and Windows under Wine can be traced to them (docs/performance.md).
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "bench_support.h"

namespace {

using tslv::bench::reportBytes;
using tslv::bench::reportPerItem;

// memcpy of 1 to 16 bytes, the size not known when compiling (as where a stream's Write copies).
void BM_platform_memcpySmall(benchmark::State& state) {
  constexpr std::size_t kCopies = 4096;
  std::mt19937 random(4);
  std::vector<std::size_t> sizes(kCopies);
  for (std::size_t& size : sizes) size = 1 + random() % 16;
  std::vector<BYTE> from(64, 0x5A);
  std::vector<BYTE> to(kCopies + 64);
  for (auto _ : state) {
    for (std::size_t i = 0; i < kCopies; ++i) std::memcpy(to.data() + i, from.data(), sizes[i]);
    benchmark::ClobberMemory();
  }
  reportPerItem(state, kCopies);
}
BENCHMARK(BM_platform_memcpySmall);

// memchr for the 0 byte at the end of 4096 bytes (as for a string's terminator).
void BM_platform_memchr4096(benchmark::State& state) {
  std::vector<BYTE> text(4097, 'a');
  text.back() = 0;
  for (auto _ : state) {
    const void* zero = std::memchr(text.data(), 0, text.size());
    benchmark::DoNotOptimize(zero);
  }
  reportPerItem(state, 1);
  reportBytes(state, text.size());
}
BENCHMARK(BM_platform_memchr4096);

// An output of 4.2 MB written in blocks of 1500 bytes into a moveable global block that grows by
// doubling from empty, then freed: what an output stream made anew by initWrite goes through.
constexpr std::size_t kOutputBytes = 4200000;
constexpr std::size_t kBlock = 1500;

void BM_platform_globalGrowthByDoubling(benchmark::State& state) {
  const std::vector<BYTE> block(kBlock, 0x5A);
  for (auto _ : state) {
    HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, 0);
    BYTE* bytes = nullptr;
    std::size_t capacity = 0;
    for (std::size_t size = 0; size + kBlock <= kOutputBytes; size += kBlock) {
      if (size + kBlock > capacity) {
        while (size + kBlock > capacity) capacity = capacity == 0 ? 256 : capacity * 2;
        if (bytes != nullptr) GlobalUnlock(memory);
        HGLOBAL grown = GlobalReAlloc(memory, capacity, GMEM_MOVEABLE);
        if (grown == nullptr) return state.SkipWithError("GlobalReAlloc failed");
        memory = grown;
        bytes = static_cast<BYTE*>(GlobalLock(memory));
        if (bytes == nullptr) return state.SkipWithError("GlobalLock failed");
      }
      std::memcpy(bytes + size, block.data(), kBlock);
    }
    benchmark::ClobberMemory();
    GlobalUnlock(memory);
    GlobalFree(memory);
  }
  reportBytes(state, kOutputBytes / kBlock * kBlock);
}
BENCHMARK(BM_platform_globalGrowthByDoubling)->Unit(benchmark::kMillisecond);

// The same output into one block of its final size, allocated and freed each time: fresh memory.
void BM_platform_globalOneBlock(benchmark::State& state) {
  const std::vector<BYTE> block(kBlock, 0x5A);
  for (auto _ : state) {
    HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, kOutputBytes);
    auto* bytes = static_cast<BYTE*>(GlobalLock(memory));
    if (bytes == nullptr) return state.SkipWithError("GlobalAlloc failed");
    for (std::size_t size = 0; size + kBlock <= kOutputBytes; size += kBlock) {
      std::memcpy(bytes + size, block.data(), kBlock);
    }
    benchmark::ClobberMemory();
    GlobalUnlock(memory);
    GlobalFree(memory);
  }
  reportBytes(state, kOutputBytes / kBlock * kBlock);
}
BENCHMARK(BM_platform_globalOneBlock)->Unit(benchmark::kMillisecond);

// A BSTR as loadBSTR hands one out and its caller frees it: SysAllocStringLen without a text (the
// room a conversion fills), then SysFreeString, 4096 times a pass, of 64 or 4096 units.
void BM_platform_bstrAllocFree(benchmark::State& state) {
  constexpr std::size_t kStrings = 4096;
  const auto units = static_cast<UINT>(state.range(0));
  for (auto _ : state) {
    for (std::size_t i = 0; i < kStrings; ++i) {
      BSTR text = SysAllocStringLen(nullptr, units);
      benchmark::DoNotOptimize(text);
      SysFreeString(text);
    }
  }
  reportPerItem(state, kStrings);
}
BENCHMARK(BM_platform_bstrAllocFree)->Arg(64)->Arg(4096);

// SysFreeString of a null BSTR, which a path that holds no string yet may make.
void BM_platform_bstrFreeNull(benchmark::State& state) {
  constexpr std::size_t kCalls = 4096;
  BSTR none = nullptr;
  for (auto _ : state) {
    for (std::size_t i = 0; i < kCalls; ++i) {
      benchmark::DoNotOptimize(none);
      SysFreeString(none);
    }
  }
  reportPerItem(state, kCalls);
}
BENCHMARK(BM_platform_bstrFreeNull);

// One interlocked add on a counter no other thread touches: the floor under every lock the
// platform's allocators take and release.
void BM_platform_interlockedAdd(benchmark::State& state) {
  constexpr std::size_t kAdds = 4096;
  std::atomic<long> counter{0};
  for (auto _ : state) {
    for (std::size_t i = 0; i < kAdds; ++i) counter.fetch_add(1, std::memory_order_acq_rel);
  }
  benchmark::DoNotOptimize(counter.load());
  reportPerItem(state, kAdds);
}
BENCHMARK(BM_platform_interlockedAdd);

}  // namespace

BENCHMARK_MAIN();
