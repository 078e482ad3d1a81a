// SPDX-License-Identifier: MIT
// A record of six values (record6.schema.json) decoded into its generated struct and encoded from
// it, beside protobuf's generated ParseFromArray and SerializeToArray of the equivalent message
// (record6.proto), over the same values. Each benchmark reads or writes kCount records per
// iteration into one reused struct or message, and reports "time/item" per record.
//
// And chains of nested records (chain.schema.json: a record of two counted blocks and, optionally,
// the next record of the chain), encoded from their structs at depths 1 and 64, beside memcpy of the
// same blocks in the same order into a buffer made ready before; bytes per second of blocks.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "bench_support.h"
#include "chain.tslv.h"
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

// ---- Nested records -------------------------------------------------------------------------------

// As codec_bench.cpp's nested writing: 2816 records with two blocks each of 1 to 1500 bytes (about
// 4.2 MB), in chains of depth records, each the inner record of the one before.
constexpr std::size_t kChainRecords = 64 * 44;

struct Chains {
  std::vector<chain::Link> chains;
  std::size_t payloadBytes = 0;
};

const Chains& chainsOf(std::size_t depth) {
  static std::map<std::size_t, Chains> made;  // its elements stay where they are
  if (const auto found = made.find(depth); found != made.end()) return found->second;
  Chains& c = made[depth];
  std::mt19937 random(1360);
  std::uniform_int_distribution<std::uint32_t> size(1, 1500);
  auto block = [&] {
    std::vector<std::uint8_t> bytes(size(random));
    for (std::uint8_t& b : bytes) b = static_cast<std::uint8_t>(random());
    c.payloadBytes += bytes.size();
    return bytes;
  };
  for (std::size_t first = 0; first < kChainRecords; first += depth) {
    chain::Link outermost;
    chain::Link* at = &outermost;
    for (std::size_t level = 0; level < depth; ++level) {
      if (level > 0) at = &*at->inner.emplace();
      at->before = block();
      at->beforeSize = static_cast<std::uint16_t>(at->before.size());
      at->after = block();
      at->afterSize = static_cast<std::uint16_t>(at->after.size());
    }
    c.chains.push_back(std::move(outermost));
  }
  return c;
}

void BM_generated_encodeChains(benchmark::State& state) {
  const Chains& c = chainsOf(static_cast<std::size_t>(state.range(0)));
  tslv::codec::Writer w;
  for (const chain::Link& link : c.chains) chain::encode(w, link);
  {
    tslv::codec::Reader r(w.data(), w.size());
    for (const chain::Link& link : c.chains) {
      chain::Link back;
      if (!chain::decode(r, back) || !(back == link)) return state.SkipWithError("decoded other values");
    }
    if (!w.ok() || !r.atEnd()) return state.SkipWithError("the chains do not read back whole");
  }
  for (auto _ : state) {
    w.clear();
    for (const chain::Link& link : c.chains) chain::encode(w, link);
    benchmark::DoNotOptimize(w.data());
    benchmark::ClobberMemory();
  }
  tslv::bench::reportBytes(state, c.payloadBytes);
}
BENCHMARK(BM_generated_encodeChains)->Arg(1)->Arg(64)->Unit(benchmark::kMillisecond);

// The floor: the chains' blocks copied once, in the order the encoder writes them, back to back.
void BM_reference_memcpyChainBlocks(benchmark::State& state) {
  const Chains& c = chainsOf(64);
  std::vector<std::uint8_t> out(c.payloadBytes);
  for (auto _ : state) {
    std::uint8_t* to = out.data();
    for (const chain::Link& outermost : c.chains) {
      for (const chain::Link* link = &outermost; link != nullptr; link = link->inner ? &**link->inner : nullptr) {
        std::memcpy(to, link->before.data(), link->before.size());
        to += link->before.size();
        std::memcpy(to, link->after.data(), link->after.size());
        to += link->after.size();
      }
    }
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  tslv::bench::reportBytes(state, c.payloadBytes);
}
BENCHMARK(BM_reference_memcpyChainBlocks)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
