// SPDX-License-Identifier: MIT
// A writing peer: msgpack's packer over the same values as the saves, inline, appending to an sbuffer
// that keeps its allocation when cleared. msgpack-c's C++ part is header-only, so this peer is in the
// Windows build as well.
#include <benchmark/benchmark.h>

#include <msgpack.hpp>

#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <vector>

#include "bench_support.h"

namespace {

using tslv::bench::reportPerItem;
using tslv::bench::valueSet;

template <typename Value, typename Pack>
void msgpackValues(benchmark::State& state, const std::vector<Value>& input, Pack pack) {
  msgpack::sbuffer buffer(input.size() * 9 + 64);
  msgpack::packer<msgpack::sbuffer> packer(buffer);
  for (Value v : input) pack(packer, v);
  // The first value read back through msgpack's own unpacker.
  std::size_t offset = 0;
  const msgpack::object_handle first = msgpack::unpack(buffer.data(), buffer.size(), offset);
  const bool same = std::is_floating_point_v<Value>
                        ? first.get().as<double>() == static_cast<double>(input[0])
                        : first.get().as<std::int64_t>() == static_cast<std::int32_t>(input[0]);
  if (!same) return state.SkipWithError("the peer's first value reads back wrong");
  buffer.clear();

  tslv::bench::timePasses(
      state,
      [&] {
        for (Value v : input) pack(packer, v);
      },
      [&] { buffer.clear(); });
  reportPerItem(state, input.size());
}

void BM_peer_msgpack_pack_int32(benchmark::State& state) {
  msgpackValues(state, valueSet().longs, [](msgpack::packer<msgpack::sbuffer>& p, std::uint32_t v) {
    p.pack_int32(static_cast<std::int32_t>(v));
  });
}
BENCHMARK(BM_peer_msgpack_pack_int32)->UseManualTime();

void BM_peer_msgpack_pack_double(benchmark::State& state) {
  msgpackValues(state, valueSet().doubles, [](msgpack::packer<msgpack::sbuffer>& p, double v) { p.pack_double(v); });
}
BENCHMARK(BM_peer_msgpack_pack_double)->UseManualTime();

void BM_peer_msgpack_pack_uint32(benchmark::State& state) {
  msgpackValues(state, valueSet().forms,
                [](msgpack::packer<msgpack::sbuffer>& p, std::uint32_t v) { p.pack_uint32(v); });
}
BENCHMARK(BM_peer_msgpack_pack_uint32)->UseManualTime();

}  // namespace
