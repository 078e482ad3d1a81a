// Reading-side speed: value loads and the header walk, called through the ISTSLV3 pointer as a client
// calls them, next to protobuf's CodedInputStream reading the same values.
//
// Every benchmark reports items per second (one item: one value or one record) and "time/item", the
// inverse, so ns per value can be read directly. Each iteration reads the whole of its data once; the
// reset and header that start a pass are amortised over its 64K values or 1M records.
#include <benchmark/benchmark.h>
#include <google/protobuf/io/coded_stream.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "format/byte_order.h"
#include "format/record_header.h"
#include "format/value_encoding.h"
#include "bench_support.h"
#include "serializer/csstslv.h"

namespace {

using tslv::bench::Reader;
using tslv::bench::reportPerItem;

using tslv::format::encodeRecordHeader;
using google::protobuf::io::CodedInputStream;

using tslv::bench::kValues;
constexpr std::size_t kRecords = 1024 * 1024;

// The values and their records, and the same values as the peer reads them.
struct ValueData : tslv::bench::ValueSet {
  std::vector<BYTE> longsLittle;  // the longs, little-endian
  std::vector<BYTE> doublesLittle;
  std::vector<BYTE> formsVarint;  // the forms as protobuf varints

  ValueData() {
    for (std::uint32_t v : longs) {
      for (int k = 0; k < 4; ++k) longsLittle.push_back(static_cast<BYTE>(v >> (8 * k)));
    }
    for (double d : doubles) {
      const std::uint64_t bits = tslv::format::bitsFromDouble(d);
      for (int k = 0; k < 8; ++k) doublesLittle.push_back(static_cast<BYTE>(bits >> (8 * k)));
    }
    for (std::uint32_t v : forms) {
      for (std::uint32_t rest = v;; rest >>= 7) {
        if (rest < 0x80) {
          formsVarint.push_back(static_cast<BYTE>(rest));
          break;
        }
        formsVarint.push_back(static_cast<BYTE>(rest | 0x80));
      }
    }
  }
};

const ValueData& values() {
  static const ValueData data;
  return data;
}

// 1M small records, 0 to 4 bytes of contents each, of eight header shapes mixed at random, or all of
// one shape (type word and 1-byte length), which shows the walk's cost without mispredicted branches;
// and the same count of length-delimited protobuf fields, as long, for the peer's walk.
struct RecordData {
  std::vector<BYTE> stream;
  std::vector<BYTE> protobufFields;

  explicit RecordData(bool mixed) {
    std::mt19937 random(7);
    for (std::size_t i = 0; i < kRecords; ++i) {
      const std::uint32_t shape = mixed ? random() % 8 : 1;
      std::uint32_t length = 1 + random() % 4;
      const auto type = static_cast<std::uint16_t>(random() % 1024);
      const auto high = static_cast<BYTE>(type >> 8);
      const auto low = static_cast<BYTE>(type);
      switch (shape) {
        case 0:  // type word only
          length = 0;
          append(encodeRecordHeader(type, 1360, 0));
          break;
        case 4:  // with a schema
          append(encodeRecordHeader(type, static_cast<std::uint16_t>(random() % 1360), length));
          break;
        case 5:  // extended
          append(encodeRecordHeader(static_cast<std::uint16_t>(1024 + random() % 64000), 1360, length));
          break;
        // Length fields wider than needed, which writers do not make and readers take.
        case 6:
          stream.insert(stream.end(), {static_cast<BYTE>(0x80 | high), low, 0x00, static_cast<BYTE>(length)});
          break;
        case 7:
          stream.insert(stream.end(), {static_cast<BYTE>(0xC0 | high), low, 0, 0, 0, static_cast<BYTE>(length)});
          break;
        default:  // type word, 1-byte length
          append(encodeRecordHeader(type, 1360, length));
          break;
      }
      for (std::uint32_t k = 0; k < length; ++k) stream.push_back(static_cast<BYTE>(k));

      protobufFields.push_back(static_cast<BYTE>((1 + random() % 15) << 3 | 2));  // tag, wire type 2
      protobufFields.push_back(static_cast<BYTE>(length));
      for (std::uint32_t k = 0; k < length; ++k) protobufFields.push_back(static_cast<BYTE>(k));
    }
  }

  void append(const tslv::format::EncodedHeader& header) {
    stream.insert(stream.end(), header.bytes, header.bytes + header.size);
  }
};

const RecordData& records(bool mixed) {
  static const RecordData mixedShapes(true);
  static const RecordData oneShape(false);
  return mixed ? mixedShapes : oneShape;
}

// ---- Value loads through the interface -------------------------------------------------------------

void BM_loadLong(benchmark::State& state) {
  const ValueData& data = values();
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
  const ValueData& data = values();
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
  const ValueData& data = values();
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

// loadHeader from record to record, every record's contents left unread for it to skip.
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

// ---- The peer: protobuf's CodedInputStream over the same values -----------------------------------
//
// DoNotOptimize's memory clobber makes the stream's cursor go through memory on every value, so these
// loops are bound by store-to-load forwarding; on this AMD machine a process runs them at either about
// 1 ns or about 2.6 ns per value, hence the spread between repetitions.

CodedInputStream coded(const std::vector<BYTE>& bytes) {
  return CodedInputStream(bytes.data(), static_cast<int>(bytes.size()));
}

void BM_peer_ReadLittleEndian32(benchmark::State& state) {
  const ValueData& data = values();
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
  const ValueData& data = values();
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
  const ValueData& data = values();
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

BENCHMARK_MAIN();
