// SPDX-License-Identifier: MIT
// Reading-side speed: value loads and the header walk, called through the ISTSLV3 pointer as a client
// calls them. The peer (protobuf's CodedInputStream reading the same values) is in
// read_peer_protobuf.cpp, which the native build adds; the bare interface call every figure is read
// against is in bare_call.cpp.
//
// Every benchmark reports items per second (one item: one value or one record) and "time/item", the
// inverse, so ns per value can be read directly. Each iteration reads the whole of its data once; the
// reset and header that start a pass are amortised over its 64K values or 1M records.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>

#include "bench_support.h"
#include "read_data.h"
#include "serializer/csstslv.h"

namespace {

using tslv::bench::kRecords;
using tslv::bench::kValues;
using tslv::bench::Reader;
using tslv::bench::readValues;
using tslv::bench::RecordData;
using tslv::bench::records;
using tslv::bench::reportPerItem;
using tslv::bench::ValueData;

// ---- Value loads through the interface -------------------------------------------------------------

void BM_loadLong(benchmark::State& state) {
  const ValueData& data = readValues();
  Reader reader(data.longRecord);
  if (!reader.ok() || !reader.startRecord()) return state.SkipWithError("cannot attach");
  LONG first = 0;
  VARIANT_BOOL isEnd = 0;
  reader->loadLong(&first, &isEnd);
  if (static_cast<std::uint32_t>(first) != data.longs[0]) return state.SkipWithError("wrong first value");

  for (auto _ : state) {
    reader.startRecord();
    for (std::size_t i = 0; i < kValues; ++i) {
      LONG v;
      reader->loadLong(&v, &isEnd);
      benchmark::DoNotOptimize(v);
    }
  }
  benchmark::DoNotOptimize(isEnd);
  reportPerItem(state, kValues);
}
BENCHMARK(BM_loadLong);

void BM_loadDouble(benchmark::State& state) {
  const ValueData& data = readValues();
  Reader reader(data.doubleRecord);
  if (!reader.ok() || !reader.startRecord()) return state.SkipWithError("cannot attach");
  double first = 0;
  VARIANT_BOOL isEnd = 0;
  reader->loadDouble(&first, &isEnd);
  if (first != data.doubles[0]) return state.SkipWithError("wrong first value");

  for (auto _ : state) {
    reader.startRecord();
    for (std::size_t i = 0; i < kValues; ++i) {
      double v;
      reader->loadDouble(&v, &isEnd);
      benchmark::DoNotOptimize(v);
    }
  }
  benchmark::DoNotOptimize(isEnd);
  reportPerItem(state, kValues);
}
BENCHMARK(BM_loadDouble);

void BM_load16_32(benchmark::State& state) {
  const ValueData& data = readValues();
  Reader reader(data.formRecord);
  if (!reader.ok() || !reader.startRecord()) return state.SkipWithError("cannot attach");
  VARIANT_BOOL isEnd = 0;
  for (std::size_t i = 0; i < kValues; ++i) {
    ULONG v = 0;
    reader->load16_32(&v, &isEnd);
    if (v != data.forms[i] || isEnd != 0) return state.SkipWithError("wrong value");
  }

  for (auto _ : state) {
    reader.startRecord();
    for (std::size_t i = 0; i < kValues; ++i) {
      ULONG v;
      reader->load16_32(&v, &isEnd);
      benchmark::DoNotOptimize(v);
    }
  }
  benchmark::DoNotOptimize(isEnd);
  reportPerItem(state, kValues);
}
BENCHMARK(BM_load16_32);

// ---- The header walk -------------------------------------------------------------------------------

// loadHeader from record to record, every record's contents left unread for it to skip: per step,
// as tslv_codec_bench's walk, one header decoded into memory and the contents before it skipped. The
// call goes through the interface, so hdr is in memory either way and the object keeps its place in
// its own members; the DoNotOptimize only marks hdr as used (the loop's code is the same without
// it), and, unlike in the codec's inline walk, it cannot send the length through memory.
void BM_loadHeaderWalk(benchmark::State& state, bool mixed) {
  const RecordData& data = records(mixed);
  Reader reader(data.stream);
  if (!reader.ok()) return state.SkipWithError("cannot attach");
  std::size_t walked = 0;
  for (auto _ : state) {
    reader->reset();
    walked = 0;
    TSLVHeaderDataTag hdr;
    VARIANT_BOOL isEnd = 0;
    while (SUCCEEDED(reader->loadHeader(&hdr, &isEnd)) && isEnd == 0) {
      benchmark::DoNotOptimize(hdr);
      ++walked;
    }
  }
  if (walked != kRecords) return state.SkipWithError("the walk missed records");
  reportPerItem(state, walked);
}
BENCHMARK_CAPTURE(BM_loadHeaderWalk, mixed_shapes, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_loadHeaderWalk, one_shape, false)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
