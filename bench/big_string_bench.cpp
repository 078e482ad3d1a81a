// SPDX-License-Identifier: MIT
// Big strings: loadBSTR of one value of 64 KiB to 64 MiB of ASCII, legacy and length-prefixed,
// from the object's own copy, next to widening the same bytes into fresh memory. Each benchmark
// also reports, once, the peak memory the load took above its input, as a multiple of the BSTR's
// size (peak_over_bstr), read from the process's high-water mark.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "bench_support.h"

namespace {

using tslv::ComPtr;

constexpr std::size_t kMiB = 1024 * 1024;

// One value of n ASCII letters in one record: legacy (terminated) or length-prefixed.
std::vector<BYTE> valueRecord(std::size_t n, bool lengthPrefixed) {
  std::vector<BYTE> contents;
  if (lengthPrefixed) {
    BYTE prefix[4];
    tslv::format::storeBigEndian32(prefix, static_cast<std::uint32_t>(n));
    contents.assign(prefix, prefix + 4);
  }
  for (std::size_t i = 0; i < n; ++i) contents.push_back(static_cast<BYTE>('a' + i % 26));
  if (!lengthPrefixed) contents.push_back(0);
  const auto header = tslv::format::encodeRecordHeader(5, 1360, static_cast<std::uint32_t>(contents.size()));
  std::vector<BYTE> record(header.bytes, header.bytes + header.size);
  if (lengthPrefixed) record[0] |= 0x10;  // the string mode flag
  record.insert(record.end(), contents.begin(), contents.end());
  return record;
}

// The process's peak resident memory in bytes, and a way to start counting it afresh.
std::size_t peakResident() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    unsigned long long kib = 0;
    if (std::sscanf(line.c_str(), "VmHWM: %llu kB", &kib) == 1) return static_cast<std::size_t>(kib) * 1024;
  }
  return 0;
}
bool resetPeak() {
  std::FILE* refs = std::fopen("/proc/self/clear_refs", "w");
  if (refs == nullptr) return false;
  const bool ok = std::fputs("5", refs) >= 0;
  return std::fclose(refs) == 0 && ok;
}

struct BigReader {
  ComPtr<ISTSLV3> object;
  explicit BigReader(const std::vector<BYTE>& record) {
    ISTSLV3* raw = nullptr;
    tslv::createSerializer(&raw);
    object = ComPtr<ISTSLV3>::adopt(raw);
    std::vector<BYTE> copy = record;
    object->initRead(copy.data(), static_cast<ULONG>(copy.size()));
  }
  BSTR load() {
    object->reset();
    TSLVHeaderDataTag hdr{};
    VARIANT_BOOL isEnd = 0;
    object->loadHeader(&hdr, &isEnd);
    BSTR text = nullptr;
    object->loadBSTR(&text, &isEnd);
    return text;
  }
};

void BM_loadBSTR_big(benchmark::State& state, bool lengthPrefixed) {
  const auto n = static_cast<std::size_t>(state.range(0));
  BigReader reader(valueRecord(n, lengthPrefixed));
  BSTR first = reader.load();
  if (SysStringLen(first) != n) return state.SkipWithError("the value loads back wrong");
  SysFreeString(first);

  const bool counted = resetPeak();
  const std::size_t before = peakResident();
  BSTR text = reader.load();
  const std::size_t peak = peakResident();
  SysFreeString(text);
  if (counted && n >= 16 * kMiB) {
    state.counters["peak_over_bstr"] = static_cast<double>(peak - before) / static_cast<double>(n * sizeof(OLECHAR));
  }

  for (auto _ : state) {
    BSTR loaded = reader.load();
    benchmark::DoNotOptimize(loaded);
    SysFreeString(loaded);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * n));
}

// What the load cannot beat: the same bytes widened into a BSTR of fresh memory.
void BM_reference_widenIntoFreshMemory(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const std::vector<BYTE> bytes = valueRecord(n, false);
  for (auto _ : state) {
    BSTR text = SysAllocStringLen(nullptr, static_cast<UINT>(n));
    auto* units = reinterpret_cast<char16_t*>(text);
    const BYTE* from = bytes.data() + bytes.size() - 1 - n;
    for (std::size_t i = 0; i < n; ++i) units[i] = from[i];
    benchmark::DoNotOptimize(text);
    benchmark::ClobberMemory();
    SysFreeString(text);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * n));
}

BENCHMARK_CAPTURE(BM_loadBSTR_big, legacy, false)
    ->RangeMultiplier(16)
    ->Range(64 * 1024, 64 * kMiB)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_loadBSTR_big, length_prefixed, true)
    ->RangeMultiplier(16)
    ->Range(64 * 1024, 64 * kMiB)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_reference_widenIntoFreshMemory)
    ->RangeMultiplier(16)
    ->Range(64 * 1024, 64 * kMiB)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
