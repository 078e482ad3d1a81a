// Writing-side speed: value saves into one open record and nested records, called through the ISTSLV3
// pointer as a client calls them, next to protobuf's CodedOutputStream and msgpack's packer writing
// the same values.
//
// The value benchmarks report items per second (one item: one value) and "time/item", the inverse, so
// ns per value can be read directly. Each iteration saves 64K values into one open record; closing
// that record and opening the next (endRecord, initWrite, startRecord) happens with the timer paused,
// and so does the peers' reset of their output, so that no buffer grows without bound and no pass
// pays for emitting the one before. The nested benchmarks report payload bytes per second.
#include <benchmark/benchmark.h>
#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>

#include <msgpack.hpp>

#include <cstdint>
#include <cstring>
#include <optional>
#include <random>
#include <type_traits>
#include <vector>

#include "bench_support.h"
#include "format/byte_order.h"
#include "format/record_header.h"
#include "format/value_encoding.h"
#include "serializer/csstslv.h"

namespace {

using google::protobuf::io::ArrayOutputStream;
using google::protobuf::io::CodedOutputStream;
using tslv::bench::kPassRecordSchema;
using tslv::bench::kPassRecordType;
using tslv::bench::reportPerItem;
using tslv::bench::Writer;
using tslv::format::encodeRecordHeader;

using tslv::bench::kValues;
using ValueData = tslv::bench::ValueSet;

const ValueData& values() {
  static const ValueData data;
  return data;
}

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

  for (auto _ : state) {
    for (Value v : input) save(writer, v);
    state.PauseTiming();
    writer.reopen();
    state.ResumeTiming();
  }
  reportPerItem(state, input.size());
}

void BM_saveLong(benchmark::State& state) {
  saveValues(state, values().longs, values().longRecord,
             [](Writer& w, std::uint32_t v) { w->saveLong(static_cast<LONG>(v)); });
}
BENCHMARK(BM_saveLong);

void BM_saveDouble(benchmark::State& state) {
  saveValues(state, values().doubles, values().doubleRecord, [](Writer& w, double v) { w->saveDouble(v); });
}
BENCHMARK(BM_saveDouble);

void BM_save32_16(benchmark::State& state) {
  saveValues(state, values().forms, values().formRecord,
             [](Writer& w, std::uint32_t v) { w->save32_16(static_cast<LONG>(v)); });
}
BENCHMARK(BM_save32_16);

// The floor under every save above: a method that does next to nothing (it stores one member into
// its argument), called through the same pointer as often.
void BM_reference_get_UnreadBytesForCurRec(benchmark::State& state) {
  Writer writer;
  if (!writer.ok()) return state.SkipWithError("cannot create");
  ULONG unread = 0;
  for (auto _ : state) {
    for (std::size_t i = 0; i < kValues; ++i) writer->get_UnreadBytesForCurRec(&unread);
  }
  benchmark::DoNotOptimize(unread);
  reportPerItem(state, kValues);
}
BENCHMARK(BM_reference_get_UnreadBytesForCurRec);

// ---- The peers: protobuf's CodedOutputStream and msgpack's packer over the same values -------------
//
// Both write through inline functions the compiler sees, into a buffer made ready before the pass:
// CodedOutputStream over an ArrayOutputStream on a vector large enough for the pass, msgpack's packer
// appending to an sbuffer that keeps its allocation when cleared.

template <typename Value, typename Write>
void protobufValues(benchmark::State& state, const std::vector<Value>& input, std::size_t expectedBytes,
                    Write write) {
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

  for (auto _ : state) {
    for (Value v : input) write(*coded, v);
    state.PauseTiming();
    restart();
    state.ResumeTiming();
  }
  reportPerItem(state, input.size());
}

std::size_t varintBytes(const std::vector<std::uint32_t>& input) {
  std::size_t total = 0;
  for (std::uint32_t v : input) total += CodedOutputStream::VarintSize32(v);
  return total;
}

void BM_peer_WriteLittleEndian32(benchmark::State& state) {
  protobufValues(state, values().longs, 4 * kValues,
                 [](CodedOutputStream& out, std::uint32_t v) { out.WriteLittleEndian32(v); });
}
BENCHMARK(BM_peer_WriteLittleEndian32);

void BM_peer_WriteLittleEndian64(benchmark::State& state) {
  protobufValues(state, values().doubles, 8 * kValues, [](CodedOutputStream& out, double v) {
    out.WriteLittleEndian64(tslv::format::bitsFromDouble(v));
  });
}
BENCHMARK(BM_peer_WriteLittleEndian64);

void BM_peer_WriteVarint32(benchmark::State& state) {
  protobufValues(state, values().forms, varintBytes(values().forms),
                 [](CodedOutputStream& out, std::uint32_t v) { out.WriteVarint32(v); });
}
BENCHMARK(BM_peer_WriteVarint32);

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

  for (auto _ : state) {
    for (Value v : input) pack(packer, v);
    state.PauseTiming();
    buffer.clear();
    state.ResumeTiming();
  }
  reportPerItem(state, input.size());
}

void BM_peer_msgpack_pack_int32(benchmark::State& state) {
  msgpackValues(state, values().longs, [](msgpack::packer<msgpack::sbuffer>& p, std::uint32_t v) {
    p.pack_int32(static_cast<std::int32_t>(v));
  });
}
BENCHMARK(BM_peer_msgpack_pack_int32);

void BM_peer_msgpack_pack_double(benchmark::State& state) {
  msgpackValues(state, values().doubles, [](msgpack::packer<msgpack::sbuffer>& p, double v) { p.pack_double(v); });
}
BENCHMARK(BM_peer_msgpack_pack_double);

void BM_peer_msgpack_pack_uint32(benchmark::State& state) {
  msgpackValues(state, values().forms,
                [](msgpack::packer<msgpack::sbuffer>& p, std::uint32_t v) { p.pack_uint32(v); });
}
BENCHMARK(BM_peer_msgpack_pack_uint32);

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

  for (auto _ : state) {
    state.PauseTiming();
    writer->initWrite();
    state.ResumeTiming();
    writeAll(writer.get(), data, depth);
    state.PauseTiming();
    BYTE* bytes = nullptr;
    ULONG size = 0;
    writer->getWriteBuf(&bytes, &size);
    CoTaskMemFree(bytes);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(data.payloadBytes) * state.iterations());
}
BENCHMARK(BM_nestedWrite)->Arg(1)->Arg(4)->Arg(16)->Arg(64)->Unit(benchmark::kMillisecond);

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
  state.SetBytesProcessed(static_cast<std::int64_t>(data.payloadBytes) * state.iterations());
}
BENCHMARK(BM_reference_memcpyBlocks)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
