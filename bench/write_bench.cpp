// SPDX-License-Identifier: MIT
// Writing-side speed: value saves into one open record, small records one after another, and nested
// records, called through the ISTSLV3 pointer as a client calls them. The peers writing the same
// values are in write_peer_msgpack.cpp and (native build) write_peer_protobuf.cpp; the bare interface
// call every figure is read against is in bare_call.cpp.
//
// The value benchmarks report items per second (one item: one value) and "time/item", the inverse, so
// ns per value can be read directly. Each iteration saves 64K values into one open record; closing
// that record and opening the next (endRecord, initWrite, startRecord) is not timed (timePasses),
// nor is the peers' reset of their output, so that no buffer grows without bound and no pass pays
// for emitting the one before. The nested benchmarks report payload bytes per second.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "bench_support.h"
#include "format/byte_order.h"
#include "format/record_header.h"
#include "serializer/csstslv.h"

namespace {

using tslv::bench::kPassRecordSchema;
using tslv::bench::kPassRecordType;
using tslv::bench::reportPerItem;
using tslv::bench::valueSet;
using tslv::bench::Writer;
using tslv::format::encodeRecordHeader;

using ValueData = tslv::bench::ValueSet;

// ---- Value saves through the interface -------------------------------------------------------------

// One pass of saves, checked once against the record expected, then timed.
template <typename Value, typename Save>
void saveValues(benchmark::State& state, const std::vector<Value>& input, const std::vector<BYTE>& expected,
                Save save) {
  Writer writer;
  if (!writer.ok() || !writer.reopen()) return state.SkipWithError("cannot open a record");
  for (Value v : input) save(writer, v);
  if (writer.output() != expected) return state.SkipWithError("the record differs from the one expected");
  writer.reopen();

  tslv::bench::timePasses(
      state,
      [&] {
        for (Value v : input) save(writer, v);
      },
      [&] { writer.reopen(); });
  reportPerItem(state, input.size());
}

void BM_saveLong(benchmark::State& state) {
  saveValues(state, valueSet().longs, valueSet().longRecord,
             [](Writer& w, std::uint32_t v) { w->saveLong(static_cast<LONG>(v)); });
}
BENCHMARK(BM_saveLong)->UseManualTime();

void BM_saveDouble(benchmark::State& state) {
  saveValues(state, valueSet().doubles, valueSet().doubleRecord, [](Writer& w, double v) { w->saveDouble(v); });
}
BENCHMARK(BM_saveDouble)->UseManualTime();

void BM_save32_16(benchmark::State& state) {
  saveValues(state, valueSet().forms, valueSet().formRecord,
             [](Writer& w, std::uint32_t v) { w->save32_16(static_cast<LONG>(v)); });
}
BENCHMARK(BM_save32_16)->UseManualTime();

// ---- Small records ---------------------------------------------------------------------------------
//
// What a client writing many small records does: initWrite, then for each record startRecord,
// saveLong twice, saveShort, saveByte and endRecord (six calls, 11 bytes of contents), and at the end
// getWriteBuf, which hands the whole output out (freed here). All of it is timed; one item is one
// record, so "time/item" reads against six bare calls.

constexpr std::size_t kSmallRecords = 16 * 1024;

void writeSmallRecords(ISTSLV3* object, const ValueData& data) {
  for (std::size_t i = 0; i < kSmallRecords; ++i) {
    object->startRecord(kPassRecordType, tslv::format::kDefaultSchema);
    object->saveLong(static_cast<LONG>(data.longs[2 * i]));
    object->saveLong(static_cast<LONG>(data.longs[2 * i + 1]));
    object->saveShort(static_cast<short>(data.forms[i]));
    object->saveByte(static_cast<BYTE>(data.longs[i]));
    object->endRecord();
  }
}

// The same records built from the format's encoders.
std::vector<BYTE> expectedSmallRecords(const ValueData& data) {
  std::vector<BYTE> out;
  for (std::size_t i = 0; i < kSmallRecords; ++i) {
    BYTE contents[11];
    tslv::format::storeBigEndian32(contents, data.longs[2 * i]);
    tslv::format::storeBigEndian32(contents + 4, data.longs[2 * i + 1]);
    tslv::format::storeBigEndian16(contents + 8, static_cast<std::uint16_t>(data.forms[i]));
    contents[10] = static_cast<BYTE>(data.longs[i]);
    const auto header = encodeRecordHeader(kPassRecordType, tslv::format::kDefaultSchema, sizeof contents);
    out.insert(out.end(), header.bytes, header.bytes + header.size);
    out.insert(out.end(), contents, contents + sizeof contents);
  }
  return out;
}

void BM_smallRecords(benchmark::State& state) {
  const ValueData& data = valueSet();
  Writer writer;
  if (!writer.ok() || FAILED(writer->initWrite())) return state.SkipWithError("cannot start");
  writeSmallRecords(writer.get(), data);
  if (writer.output(false) != expectedSmallRecords(data)) {
    return state.SkipWithError("the output differs from the one expected");
  }

  for (auto _ : state) {
    writer->initWrite();
    writeSmallRecords(writer.get(), data);
    BYTE* bytes = nullptr;
    ULONG size = 0;
    writer->getWriteBuf(&bytes, &size);
    benchmark::DoNotOptimize(bytes);
    CoTaskMemFree(bytes);
  }
  reportPerItem(state, kSmallRecords);
}
BENCHMARK(BM_smallRecords);

// ---- Nested records --------------------------------------------------------------------------------
//
// The same 2816 records and 5632 payload blocks (1 to 1500 bytes each, about 4.2 MB in all) at every
// depth: the records are grouped into chains of depth records, each nested in the one before, and
// each record holds one block before its nested record and one after it. At depth 1 every record is
// outermost; at depth 64 each outermost record holds 63 levels of nesting. The blocks are taken from
// random places in a source buffer and their sizes are random, so that neither the copies' source
// nor their destination offsets repeat (on this machine memcpy is many times slower when the
// destination lies a little behind the source modulo 4096). Record types and schemas vary with the
// level, so that headers of every size, and gaps of every size, occur.
//
// Measured: the startRecord, saveBlock and endRecord calls of one whole output. Not measured:
// initWrite and getWriteBuf (the handing out of the 4.2 MB), which cost the same at every depth.

constexpr std::size_t kNestedRecords = 64 * 44;

struct Block {
  std::uint32_t offset;
  std::uint32_t size;
};

struct NestedData {
  std::vector<BYTE> source;
  std::vector<Block> blocks;  // record k: blocks 2k (before its nested record) and 2k + 1 (after)
  std::size_t payloadBytes = 0;

  NestedData() : source(8u << 20) {
    std::mt19937 random(1360);
    for (BYTE& b : source) b = static_cast<BYTE>(random());
    std::uniform_int_distribution<std::uint32_t> size(1, 1500);
    for (std::size_t i = 0; i < 2 * kNestedRecords; ++i) {
      const std::uint32_t n = size(random);
      const std::uint32_t offset = static_cast<std::uint32_t>(random() % (source.size() - n));
      blocks.push_back(Block{offset, n});
      payloadBytes += n;
    }
  }

  const BYTE* at(const Block& block) const { return source.data() + block.offset; }
};

const NestedData& nested() {
  static const NestedData data;
  return data;
}

unsigned short typeAtLevel(std::size_t level) {
  // Compact and extended types in turn.
  return static_cast<unsigned short>(level % 2 == 0 ? 1 + level : 2000 + level);
}

unsigned short schemaAtLevel(std::size_t level) {
  return static_cast<unsigned short>(level % 3 == 0 ? 7 + level : tslv::format::kDefaultSchema);
}

// The chain of records first .. first + depth - 1 as startRecord / saveBlock / endRecord calls.
void writeChain(ISTSLV3* object, const NestedData& data, std::size_t first, std::size_t depth) {
  for (std::size_t level = 0; level < depth; ++level) {
    object->startRecord(typeAtLevel(level), schemaAtLevel(level));
    const Block& before = data.blocks[2 * (first + level)];
    object->saveBlock(const_cast<BYTE*>(data.at(before)), before.size);
  }
  for (std::size_t level = depth; level-- > 0;) {
    const Block& after = data.blocks[2 * (first + level) + 1];
    object->saveBlock(const_cast<BYTE*>(data.at(after)), after.size);
    object->endRecord();
  }
}

// The same chain's bytes, built from the format's header encoder: contents of the level, then the
// header in front of them.
std::vector<BYTE> expectedChain(const NestedData& data, std::size_t first, std::size_t level, std::size_t depth) {
  const Block& before = data.blocks[2 * (first + level)];
  const Block& after = data.blocks[2 * (first + level) + 1];
  std::vector<BYTE> contents(data.at(before), data.at(before) + before.size);
  if (level + 1 < depth) {
    const std::vector<BYTE> inner = expectedChain(data, first, level + 1, depth);
    contents.insert(contents.end(), inner.begin(), inner.end());
  }
  contents.insert(contents.end(), data.at(after), data.at(after) + after.size);
  const auto header =
      encodeRecordHeader(typeAtLevel(level), schemaAtLevel(level), static_cast<std::uint32_t>(contents.size()));
  std::vector<BYTE> out(header.bytes, header.bytes + header.size);
  out.insert(out.end(), contents.begin(), contents.end());
  return out;
}

void writeAll(ISTSLV3* object, const NestedData& data, std::size_t depth) {
  for (std::size_t first = 0; first < kNestedRecords; first += depth) writeChain(object, data, first, depth);
}

void BM_nestedWrite(benchmark::State& state) {
  const auto depth = static_cast<std::size_t>(state.range(0));
  const NestedData& data = nested();
  Writer writer;
  if (!writer.ok()) return state.SkipWithError("cannot create");
  {
    std::vector<BYTE> expected;
    for (std::size_t first = 0; first < kNestedRecords; first += depth) {
      const std::vector<BYTE> chain = expectedChain(data, first, 0, depth);
      expected.insert(expected.end(), chain.begin(), chain.end());
    }
    writeAll(writer.get(), data, depth);
    if (writer.output(false) != expected) return state.SkipWithError("the output differs from the one expected");
  }

  writer->initWrite();
  tslv::bench::timePasses(
      state, [&] { writeAll(writer.get(), data, depth); },
      [&] {
        BYTE* bytes = nullptr;
        ULONG size = 0;
        writer->getWriteBuf(&bytes, &size);
        CoTaskMemFree(bytes);
        writer->initWrite();
      });
  tslv::bench::reportBytes(state, data.payloadBytes);
}
BENCHMARK(BM_nestedWrite)->Arg(1)->Arg(4)->Arg(16)->Arg(64)->UseManualTime()->Unit(benchmark::kMillisecond);

// The floor: the same blocks copied once, back to back, into a buffer made ready before.
void BM_reference_memcpyBlocks(benchmark::State& state) {
  const NestedData& data = nested();
  std::vector<BYTE> out(data.payloadBytes);
  for (auto _ : state) {
    BYTE* to = out.data();
    for (const Block& block : data.blocks) {
      std::memcpy(to, data.at(block), block.size);
      to += block.size;
    }
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  tslv::bench::reportBytes(state, data.payloadBytes);
}
BENCHMARK(BM_reference_memcpyBlocks)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
