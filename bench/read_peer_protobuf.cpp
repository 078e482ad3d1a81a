// SPDX-License-Identifier: MIT
// The reading benchmarks' peer: protobuf's CodedInputStream over the same values and as many
// length-delimited fields as the header walk has records. Linked into tslv_read_bench where protobuf
// is at hand (the native build).
#include <benchmark/benchmark.h>
#include <google/protobuf/io/coded_stream.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "bench_support.h"
#include "read_data.h"

namespace {

using google::protobuf::io::CodedInputStream;
using tslv::bench::kRecords;
using tslv::bench::kValues;
using tslv::bench::readValues;
using tslv::bench::RecordData;
using tslv::bench::records;
using tslv::bench::reportPerItem;
using tslv::bench::ValueData;

// DoNotOptimize's memory clobber makes the stream's cursor go through memory on every value, so these
// loops are bound by store-to-load forwarding; on this AMD machine a process runs them at either about
// 1 ns or about 2.6 ns per value, hence the spread between repetitions.

CodedInputStream coded(const std::vector<BYTE>& bytes) {
  return CodedInputStream(bytes.data(), static_cast<int>(bytes.size()));
}

void BM_peer_ReadLittleEndian32(benchmark::State& state) {
  const ValueData& data = readValues();
  for (auto _ : state) {
    CodedInputStream in = coded(data.longsLittle);
    for (std::size_t i = 0; i < kValues; ++i) {
      std::uint32_t v;
      in.ReadLittleEndian32(&v);
      benchmark::DoNotOptimize(v);
    }
  }
  reportPerItem(state, kValues);
}
BENCHMARK(BM_peer_ReadLittleEndian32);

void BM_peer_ReadLittleEndian64(benchmark::State& state) {
  const ValueData& data = readValues();
  for (auto _ : state) {
    CodedInputStream in = coded(data.doublesLittle);
    for (std::size_t i = 0; i < kValues; ++i) {
      std::uint64_t v;
      in.ReadLittleEndian64(&v);
      benchmark::DoNotOptimize(v);
    }
  }
  reportPerItem(state, kValues);
}
BENCHMARK(BM_peer_ReadLittleEndian64);

void BM_peer_ReadVarint32(benchmark::State& state) {
  const ValueData& data = readValues();
  {
    CodedInputStream in = coded(data.formsVarint);
    for (std::size_t i = 0; i < kValues; ++i) {
      std::uint32_t v = 0;
      if (!in.ReadVarint32(&v) || v != data.forms[i]) return state.SkipWithError("wrong value");
    }
  }
  for (auto _ : state) {
    CodedInputStream in = coded(data.formsVarint);
    for (std::size_t i = 0; i < kValues; ++i) {
      std::uint32_t v;
      in.ReadVarint32(&v);
      benchmark::DoNotOptimize(v);
    }
  }
  reportPerItem(state, kValues);
}
BENCHMARK(BM_peer_ReadVarint32);

// The nearest the peer has to a header walk: tag, length, skip, over 1M length-delimited fields.
void BM_peer_TagLengthSkipWalk(benchmark::State& state) {
  const RecordData& data = records(true);
  std::size_t walked = 0;
  for (auto _ : state) {
    CodedInputStream in = coded(data.protobufFields);
    walked = 0;
    while (std::uint32_t tag = in.ReadTag()) {
      benchmark::DoNotOptimize(tag);
      std::uint32_t length = 0;
      if (!in.ReadVarint32(&length) || !in.Skip(static_cast<int>(length))) break;
      ++walked;
    }
  }
  if (walked != kRecords) return state.SkipWithError("the walk missed fields");
  reportPerItem(state, walked);
}
BENCHMARK(BM_peer_TagLengthSkipWalk)->Unit(benchmark::kMillisecond);

}  // namespace
