// SPDX-License-Identifier: MIT
// A writing peer: protobuf's CodedOutputStream over the same values as the saves, through inline
// functions the compiler sees, over an ArrayOutputStream on a vector large enough for the pass.
// Linked into tslv_write_bench where protobuf is at hand (the native build).
#include <benchmark/benchmark.h>
#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "bench_support.h"
#include "format/value_encoding.h"

namespace {

using google::protobuf::io::ArrayOutputStream;
using google::protobuf::io::CodedOutputStream;
using tslv::bench::kValues;
using tslv::bench::reportPerItem;
using tslv::bench::valueSet;

//
// Both write through inline functions the compiler sees, into a buffer made ready before the pass:
// CodedOutputStream over an ArrayOutputStream on a vector large enough for the pass, msgpack's packer
// appending to an sbuffer that keeps its allocation when cleared.

template <typename Value, typename Write>
void protobufValues(benchmark::State& state, const std::vector<Value>& input, std::size_t expectedBytes, Write write) {
  std::vector<std::uint8_t> buffer(input.size() * 8 + 64);
  std::optional<ArrayOutputStream> array;
  std::optional<CodedOutputStream> coded;
  const auto restart = [&] {
    coded.reset();
    array.emplace(buffer.data(), static_cast<int>(buffer.size()));
    coded.emplace(&*array);
  };
  restart();
  for (Value v : input) write(*coded, v);
  if (static_cast<std::size_t>(coded->ByteCount()) != expectedBytes || coded->HadError()) {
    return state.SkipWithError("the peer wrote a different count of bytes");
  }
  restart();

  tslv::bench::timePasses(
      state,
      [&] {
        for (Value v : input) write(*coded, v);
      },
      restart);
  reportPerItem(state, input.size());
}

std::size_t varintBytes(const std::vector<std::uint32_t>& input) {
  std::size_t total = 0;
  for (std::uint32_t v : input) total += CodedOutputStream::VarintSize32(v);
  return total;
}

void BM_peer_WriteLittleEndian32(benchmark::State& state) {
  protobufValues(state, valueSet().longs, 4 * kValues,
                 [](CodedOutputStream& out, std::uint32_t v) { out.WriteLittleEndian32(v); });
}
BENCHMARK(BM_peer_WriteLittleEndian32)->UseManualTime();

void BM_peer_WriteLittleEndian64(benchmark::State& state) {
  protobufValues(state, valueSet().doubles, 8 * kValues,
                 [](CodedOutputStream& out, double v) { out.WriteLittleEndian64(tslv::format::bitsFromDouble(v)); });
}
BENCHMARK(BM_peer_WriteLittleEndian64)->UseManualTime();

void BM_peer_WriteVarint32(benchmark::State& state) {
  protobufValues(state, valueSet().forms, varintBytes(valueSet().forms),
                 [](CodedOutputStream& out, std::uint32_t v) { out.WriteVarint32(v); });
}
BENCHMARK(BM_peer_WriteVarint32)->UseManualTime();

}  // namespace
