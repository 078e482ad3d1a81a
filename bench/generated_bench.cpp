// SPDX-License-Identifier: MIT
// A record of six values (record6.schema.json) decoded into its generated struct and encoded from
// it, beside protobuf's generated ParseFromArray and SerializeToArray of the equivalent message
// (record6.proto), over the same values. Each benchmark reads or writes kCount records per
// iteration into one reused struct or message, and reports "time/item" per record.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "bench_support.h"
#include "record6.pb.h"
#include "record6.tslv.h"

namespace {

constexpr std::size_t kCount = 4096;

struct Data {
  std::vector<record6::Order> orders;
  std::vector<std::uint8_t> stream;   // the records, back to back
  std::vector<std::string> messages;  // one serialized message per record
};

const Data& data() {
  static const Data built = [] {
    Data d;
    std::mt19937 random(18);
    const char* names[] = {"Ada", "Grace H.", "Barbara", "Edsger W. D.", "Ken"};
    for (std::size_t i = 0; i < kCount; ++i) {
      record6::Order o;
      o.id = static_cast<std::int32_t>(random());
      o.flags = static_cast<std::uint16_t>(random());
      o.price = static_cast<double>(random() % 100000) / 100.0;
      o.quantity = random() % 2 == 0 ? random() % 30000 : random() % 2000000000;
      o.customer = names[random() % 5];
      o.placed.dayNumber = 2460000 + static_cast<std::int32_t>(random() % 2000);
      d.orders.push_back(o);
      tslv_bench::Order m;
      m.set_id(o.id);
      m.set_flags(o.flags);
      m.set_price(o.price);
      m.set_quantity(o.quantity);
      m.set_customer(o.customer);
      m.set_placed(o.placed.dayNumber);
      d.messages.push_back(m.SerializeAsString());
    }
    tslv::codec::Writer w;
    for (const record6::Order& o : d.orders) record6::encode(w, o);
    d.stream = w.take();
    return d;
  }();
  return built;
}

void BM_generated_decode(benchmark::State& state) {
  const Data& d = data();
  record6::Order o;
  {
    tslv::codec::Reader r(d.stream.data(), d.stream.size());
    for (std::size_t i = 0; i < kCount; ++i) {
      if (!record6::decode(r, o) || !(o == d.orders[i])) return state.SkipWithError("decoded other values");
    }
  }
  for (auto _ : state) {
    tslv::codec::Reader r(d.stream.data(), d.stream.size());
    for (std::size_t i = 0; i < kCount; ++i) {
      record6::decode(r, o);
      benchmark::DoNotOptimize(o);
    }
  }
  tslv::bench::reportPerItem(state, kCount);
}
BENCHMARK(BM_generated_decode);

void BM_peer_ParseFromArray(benchmark::State& state) {
  const Data& d = data();
  tslv_bench::Order m;
  for (auto _ : state) {
    for (const std::string& message : d.messages) {
      m.ParseFromArray(message.data(), static_cast<int>(message.size()));
      benchmark::DoNotOptimize(m);
    }
  }
  tslv::bench::reportPerItem(state, kCount);
}
BENCHMARK(BM_peer_ParseFromArray);

void BM_generated_encode(benchmark::State& state) {
  const Data& d = data();
  tslv::codec::Writer w;
  for (auto _ : state) {
    w.clear();
    for (const record6::Order& o : d.orders) record6::encode(w, o);
    benchmark::DoNotOptimize(w.data());
  }
  if (w.size() != d.stream.size()) state.SkipWithError("encoded another size");
  tslv::bench::reportPerItem(state, kCount);
}
BENCHMARK(BM_generated_encode);

// The messages kept as objects, each serialized into one buffer at its place, as the encoder writes
// its records into one.
void BM_peer_SerializeToArray(benchmark::State& state) {
  const Data& d = data();
  std::vector<tslv_bench::Order> messages(kCount);
  std::size_t total = 0;
  for (std::size_t i = 0; i < kCount; ++i) {
    messages[i].ParseFromString(d.messages[i]);
    total += messages[i].ByteSizeLong();
  }
  std::vector<char> buffer(total);
  for (auto _ : state) {
    char* at = buffer.data();
    for (const tslv_bench::Order& m : messages) {
      const auto size = static_cast<int>(m.ByteSizeLong());
      m.SerializeToArray(at, size);
      at += size;
    }
    benchmark::DoNotOptimize(buffer.data());
  }
  tslv::bench::reportPerItem(state, kCount);
}
BENCHMARK(BM_peer_SerializeToArray);

}  // namespace

BENCHMARK_MAIN();
