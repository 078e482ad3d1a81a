// SPDX-License-Identifier: MIT
// The native codec (tslv/codec.h) beside protobuf, in one program: value loads and the header walk
// over the data of the reading benchmarks (read_data.h), whose peers read_peer_protobuf.cpp adds to
// this program too (BM_peer_ReadLittleEndian32, BM_peer_ReadVarint32, BM_peer_TagLengthSkipWalk);
// and nested writing at depths 1 to 64 beside memcpy of the same blocks.
//
// Every value benchmark reports "time/item", ns per value or per record; the writing ones bytes per
// second of payload. Each value's result goes through DoNotOptimize, as in the peer's loops.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "bench_support.h"
#include "read_data.h"
#include "tslv/codec.h"

namespace {

using tslv::bench::kRecords;
using tslv::bench::kValues;
using tslv::bench::readValues;
using tslv::bench::RecordData;
using tslv::bench::records;
using tslv::bench::reportBytes;
using tslv::bench::reportPerItem;
using tslv::bench::ValueData;
namespace codec = tslv::codec;

// The contents of one of ValueSet's records, as a reader of their own.
codec::Reader contentsOf(const std::vector<BYTE>& record) {
  codec::Reader stream(record.data(), record.size());
  codec::Header header{};
  stream.readHeader(header);
  return stream.contents(header);
}

// ---- Value loads --------------------------------------------------------------------------------

void BM_codec_readLong(benchmark::State& state) {
  const ValueData& data = readValues();
  {
    codec::Reader in = contentsOf(data.longRecord);
    for (std::size_t i = 0; i < kValues; ++i) {
      if (static_cast<std::uint32_t>(in.readLong()) != data.longs[i]) return state.SkipWithError("wrong value");
    }
    if (!in.ok() || !in.atEnd()) return state.SkipWithError("the record was not read whole");
  }
  for (auto _ : state) {
    codec::Reader in = contentsOf(data.longRecord);
    for (std::size_t i = 0; i < kValues; ++i) {
      std::int32_t v = in.readLong();
      benchmark::DoNotOptimize(v);
    }
  }
  reportPerItem(state, kValues);
}
BENCHMARK(BM_codec_readLong);

void BM_codec_readDouble(benchmark::State& state) {
  const ValueData& data = readValues();
  for (auto _ : state) {
    codec::Reader in = contentsOf(data.doubleRecord);
    for (std::size_t i = 0; i < kValues; ++i) {
      double v = in.readDouble();
      benchmark::DoNotOptimize(v);
    }
  }
  reportPerItem(state, kValues);
}
BENCHMARK(BM_codec_readDouble);

// Half the values in the short form, half in the long, at random: the peer's varints of the same
// values are 1 to 5 bytes.
void BM_codec_read16_32(benchmark::State& state) {
  const ValueData& data = readValues();
  {
    codec::Reader in = contentsOf(data.formRecord);
    for (std::size_t i = 0; i < kValues; ++i) {
      if (in.read16_32() != data.forms[i]) return state.SkipWithError("wrong value");
    }
    if (!in.ok() || !in.atEnd()) return state.SkipWithError("the record was not read whole");
  }
  for (auto _ : state) {
    codec::Reader in = contentsOf(data.formRecord);
    for (std::size_t i = 0; i < kValues; ++i) {
      std::uint32_t v = in.read16_32();
      benchmark::DoNotOptimize(v);
    }
  }
  reportPerItem(state, kValues);
}
BENCHMARK(BM_codec_read16_32);

// ---- The header walk ------------------------------------------------------------------------------

// readHeader and contents() from record to record, every record's contents left unread: the peer's
// tag, length and skip over as many fields.
void BM_codec_headerWalk(benchmark::State& state, bool mixed) {
  const RecordData& data = records(mixed);
  std::size_t walked = 0;
  for (auto _ : state) {
    codec::Reader stream(data.stream.data(), data.stream.size());
    codec::Header header{};
    walked = 0;
    while (stream.readHeader(header)) {
      stream.contents(header);
      // After the move: DoNotOptimize's memory clobber would make the length go through memory.
      benchmark::DoNotOptimize(header);
      ++walked;
    }
    if (!stream.ok()) break;
  }
  if (walked != kRecords) return state.SkipWithError("the walk missed records");
  reportPerItem(state, walked);
}
BENCHMARK_CAPTURE(BM_codec_headerWalk, mixed_shapes, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_codec_headerWalk, one_shape, false)->Unit(benchmark::kMillisecond);

// ---- Nested writing -------------------------------------------------------------------------------

// As write_bench.cpp's nested writing: 2816 records and 5632 blocks of 1 to 1500 bytes (about 4.2 MB)
// from random places in a source buffer, the records grouped into chains of depth records, each nested
// in the one before and holding one block before its nested record and one after it. Record types
// and schemas vary with the level, so headers and gaps of every size occur.
constexpr std::size_t kNestedRecords = 64 * 44;

struct Block {
  std::uint32_t offset;
  std::uint32_t size;
};

struct NestedData {
  std::vector<BYTE> source;
  std::vector<Block> blocks;  // record k: blocks 2k and 2k + 1
  std::size_t payloadBytes = 0;

  NestedData() : source(8u << 20) {
    std::mt19937 random(1360);
    for (BYTE& b : source) b = static_cast<BYTE>(random());
    std::uniform_int_distribution<std::uint32_t> size(1, 1500);
    for (std::size_t i = 0; i < 2 * kNestedRecords; ++i) {
      const std::uint32_t n = size(random);
      blocks.push_back(Block{static_cast<std::uint32_t>(random() % (source.size() - n)), n});
      payloadBytes += n;
    }
  }
  const BYTE* at(const Block& block) const { return source.data() + block.offset; }
};

const NestedData& nested() {
  static const NestedData data;
  return data;
}

std::uint16_t typeAtLevel(std::size_t level) {
  return static_cast<std::uint16_t>(level % 2 == 0 ? 1 + level : 2000 + level);
}
std::uint16_t schemaAtLevel(std::size_t level) {
  return static_cast<std::uint16_t>(level % 3 == 0 ? 7 + level : tslv::format::kDefaultSchema);
}

void writeAll(codec::Writer& writer, const NestedData& data, std::size_t depth) {
  for (std::size_t first = 0; first < kNestedRecords; first += depth) {
    for (std::size_t level = 0; level < depth; ++level) {
      writer.startRecord(typeAtLevel(level), schemaAtLevel(level));
      const Block& before = data.blocks[2 * (first + level)];
      writer.writeBlock(data.at(before), before.size);
    }
    for (std::size_t level = depth; level-- > 0;) {
      const Block& after = data.blocks[2 * (first + level) + 1];
      writer.writeBlock(data.at(after), after.size);
      writer.endRecord();
    }
  }
}

// Whether the writer's output walks back as the chains: every record's contents its blocks and the
// record nested in it.
bool readsBack(const codec::Writer& writer, const NestedData& data, std::size_t depth) {
  codec::Reader stream(writer.data(), writer.size());
  for (std::size_t first = 0; first < kNestedRecords; first += depth) {
    std::vector<codec::Reader> open;
    codec::Reader* current = &stream;
    for (std::size_t level = 0; level < depth; ++level) {
      codec::Header header{};
      if (!current->readHeader(header) || header.recordType != typeAtLevel(level) ||
          header.schema != schemaAtLevel(level)) {
        return false;
      }
      open.push_back(current->contents(header));
      current = &open.back();
      const Block& before = data.blocks[2 * (first + level)];
      const std::string_view bytes = current->readBlock(before.size);
      if (bytes.size() != before.size || std::memcmp(bytes.data(), data.at(before), before.size) != 0) return false;
    }
    for (std::size_t level = depth; level-- > 0;) {
      const Block& after = data.blocks[2 * (first + level) + 1];
      const std::string_view bytes = open[level].readBlock(after.size);
      if (bytes.size() != after.size || std::memcmp(bytes.data(), data.at(after), after.size) != 0) return false;
      if (!open[level].atEnd()) return false;
    }
  }
  return stream.ok() && stream.atEnd();
}

void BM_codec_nestedWrite(benchmark::State& state) {
  const auto depth = static_cast<std::size_t>(state.range(0));
  const NestedData& data = nested();
  codec::Writer writer;
  writeAll(writer, data, depth);
  if (!readsBack(writer, data, depth)) return state.SkipWithError("the output does not read back");
  for (auto _ : state) {
    writer.clear();  // the buffer stays: the passes after the first write into memory already there
    writeAll(writer, data, depth);
    benchmark::DoNotOptimize(writer.data());
    benchmark::ClobberMemory();
  }
  reportBytes(state, data.payloadBytes);
}
BENCHMARK(BM_codec_nestedWrite)->Arg(1)->Arg(4)->Arg(16)->Arg(64)->Unit(benchmark::kMillisecond);

// The same chains when the caller knows the lengths before it writes (as a generated encoder of
// nested records does): each chain's lengths are summed from the inside out, then the records are
// written with their exact headers through startSized, and no byte moves. The lengths' sums are in
// the timed part; the types and schemas come from a table, as a generated encoder has them as
// constants.
struct LevelKind {
  std::uint16_t recordType;
  std::uint16_t schema;
};

std::vector<LevelKind> levelKinds(std::size_t depth) {
  std::vector<LevelKind> kinds;
  for (std::size_t level = 0; level < depth; ++level)
    kinds.push_back(LevelKind{typeAtLevel(level), schemaAtLevel(level)});
  return kinds;
}

void writeAllSized(codec::Writer& writer, const NestedData& data, const std::vector<LevelKind>& kinds,
                   std::vector<std::size_t>& lengths, std::vector<codec::SizedRecord>& open) {
  const std::size_t depth = kinds.size();
  for (std::size_t first = 0; first < kNestedRecords; first += depth) {
    const Block* blocks = &data.blocks[2 * first];
    std::size_t inner = 0;
    for (std::size_t level = depth; level-- > 0;) {
      const std::size_t length = inner + blocks[2 * level].size + blocks[2 * level + 1].size;
      lengths[level] = length;
      inner = length + codec::Writer::headerSize(kinds[level].recordType, kinds[level].schema,
                                                 static_cast<std::uint32_t>(length));
    }
    open[0] = writer.startSized(kinds[0].recordType, kinds[0].schema, lengths[0]);
    for (std::size_t level = 0; level < depth; ++level) {
      const Block& before = blocks[2 * level];
      open[level].writeBlock(data.at(before), before.size);
      if (level + 1 < depth) {
        open[level + 1] =
            open[level].startSized(kinds[level + 1].recordType, kinds[level + 1].schema, lengths[level + 1]);
      }
    }
    for (std::size_t level = depth; level-- > 0;) {
      const Block& after = blocks[2 * level + 1];
      open[level].writeBlock(data.at(after), after.size);
      if (level > 0) open[level - 1].endSized(open[level]);
    }
    writer.endSized(open[0]);
  }
}

void BM_codec_nestedWriteSized(benchmark::State& state) {
  const auto depth = static_cast<std::size_t>(state.range(0));
  const NestedData& data = nested();
  const std::vector<LevelKind> kinds = levelKinds(depth);
  std::vector<std::size_t> lengths(depth);
  std::vector<codec::SizedRecord> open(depth);
  codec::Writer writer;
  writeAllSized(writer, data, kinds, lengths, open);
  codec::Writer streamed;
  writeAll(streamed, data, depth);
  if (!writer.ok() || writer.size() != streamed.size() ||
      std::memcmp(writer.data(), streamed.data(), writer.size()) != 0) {
    return state.SkipWithError("the sized records differ from the streamed ones");
  }
  for (auto _ : state) {
    writer.clear();
    writeAllSized(writer, data, kinds, lengths, open);
    benchmark::DoNotOptimize(writer.data());
    benchmark::ClobberMemory();
  }
  reportBytes(state, data.payloadBytes);
}
BENCHMARK(BM_codec_nestedWriteSized)->Arg(1)->Arg(64)->Unit(benchmark::kMillisecond);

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
  reportBytes(state, data.payloadBytes);
}
BENCHMARK(BM_reference_memcpyBlocks)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
