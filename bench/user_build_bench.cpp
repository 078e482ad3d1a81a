// SPDX-License-Identifier: MIT
// The generated code and the codec as a user's own build compiles them: g++ -O2, C++17 (CMake sets
// both for this program only), every peer compiled the same way in the same process.
//
// Encoding, time per record, each into one buffer reused from pass to pass:
//   - record6.schema.json's order of six values, beside protobuf's SerializeToArray (record6.proto);
//   - numbers40.schema.json's record of 40 numbers, beside SerializeToArray (numbers40.proto);
//   - order20.schema.json's order of 20 line items, each a nested record, beside SerializeToArray
//     (order20.proto, a repeated message) and msgpack's pack of the same structs.
// The header walk as docs/codec.md shows it (readHeader, then contents), over 1M records of one
// header shape each with 1 to 4 content bytes at random, beside protobuf's tag, length and Skip over
// fields of the same lengths; and over read_data.h's eight shapes mixed. Time per record.
#include <benchmark/benchmark.h>
#include <google/protobuf/io/coded_stream.h>

#include <msgpack.hpp>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bench_support.h"
#include "numbers40.pb.h"
#include "numbers40.tslv.h"
#include "order20.pb.h"
#include "order20.tslv.h"
#include "read_data.h"
#include "record6.pb.h"
#include "record6.tslv.h"
#include "tslv/codec.h"

namespace {

namespace codec = tslv::codec;
using tslv::bench::reportPerItem;

// Encodes every record into one writer, cleared before each pass, and checks once that the bytes read
// back as the records.
template <class Record>
void encodeRecords(benchmark::State& state, const std::vector<Record>& records) {
  codec::Writer w;
  for (const Record& r : records) encode(w, r);
  {
    codec::Reader in(w.data(), w.size());
    for (const Record& r : records) {
      Record back;
      if (!decode(in, back) || !(back == r)) return state.SkipWithError("the records do not read back");
    }
    if (!w.ok() || !in.atEnd()) return state.SkipWithError("the records do not read back whole");
  }
  for (auto _ : state) {
    w.clear();
    for (const Record& r : records) encode(w, r);
    benchmark::DoNotOptimize(w.data());
    benchmark::ClobberMemory();
  }
  reportPerItem(state, records.size());
}

// The messages serialized one after another into one buffer, each at its place, as a user of
// SerializeToArray sizes each message and writes it.
template <class Message>
void serializeMessages(benchmark::State& state, const std::vector<Message>& messages) {
  std::size_t total = 0;
  for (const Message& m : messages) total += m.ByteSizeLong();
  std::vector<char> buffer(total);
  for (auto _ : state) {
    char* at = buffer.data();
    for (const Message& m : messages) {
      const auto size = static_cast<int>(m.ByteSizeLong());
      m.SerializeToArray(at, size);
      at += size;
    }
    benchmark::DoNotOptimize(buffer.data());
    benchmark::ClobberMemory();
  }
  reportPerItem(state, messages.size());
}

// ---- A record of six values -----------------------------------------------------------------------

constexpr std::size_t kRecords6 = 4096;

struct Orders6 {
  std::vector<record6::Order> records;
  std::vector<tslv_bench::Order> messages;
};

// As generated_bench.cpp's: the same seed and values.
const Orders6& orders6() {
  static const Orders6 built = [] {
    Orders6 d;
    std::mt19937 random(18);
    const char* names[] = {"Ada", "Grace H.", "Barbara", "Edsger W. D.", "Ken"};
    for (std::size_t i = 0; i < kRecords6; ++i) {
      record6::Order o;
      o.id = static_cast<std::int32_t>(random());
      o.flags = static_cast<std::uint16_t>(random());
      o.price = static_cast<double>(random() % 100000) / 100.0;
      o.quantity = random() % 2 == 0 ? random() % 30000 : random() % 2000000000;
      o.customer = names[random() % 5];
      o.placed.dayNumber = 2460000 + static_cast<std::int32_t>(random() % 2000);
      d.records.push_back(o);
      tslv_bench::Order& m = d.messages.emplace_back();
      m.set_id(o.id);
      m.set_flags(o.flags);
      m.set_price(o.price);
      m.set_quantity(o.quantity);
      m.set_customer(o.customer);
      m.set_placed(o.placed.dayNumber);
    }
    return d;
  }();
  return built;
}

void BM_o2_encode_record6(benchmark::State& state) { encodeRecords(state, orders6().records); }
BENCHMARK(BM_o2_encode_record6);
void BM_o2_peer_SerializeToArray_record6(benchmark::State& state) { serializeMessages(state, orders6().messages); }
BENCHMARK(BM_o2_peer_SerializeToArray_record6);

// ---- A record of 40 numbers -----------------------------------------------------------------------

// The 40 values in the schema's order: a long, a double, an unsigned short and a 16/32 value, ten
// times. Longs are counts and identifiers below a million (3-byte varints for the peer), the 16/32
// values half in the short form and half in the long.
constexpr std::size_t kRecords40 = 4096;

struct Numbers {
  std::vector<numbers40::Numbers> records;
  std::vector<tslv_bench::Numbers40> messages;
};

const Numbers& numbers() {
  static const Numbers built = [] {
    Numbers d;
    std::mt19937 random(40);
    for (std::size_t i = 0; i < kRecords40; ++i) {
      // The record built from its bytes by the generated decoder, the message by reflection, field
      // n of the message being value n - 1 of the record.
      codec::Writer w;
      tslv_bench::Numbers40& m = d.messages.emplace_back();
      const google::protobuf::Reflection* set = m.GetReflection();
      const google::protobuf::Descriptor* fields = m.GetDescriptor();
      w.startRecord(numbers40::Numbers::kRecordType);
      for (int k = 0; k < 40; ++k) {
        const google::protobuf::FieldDescriptor* field = fields->FindFieldByNumber(k + 1);
        switch (k % 4) {
          case 0: {
            const auto v = static_cast<std::int32_t>(random() % 1000000);
            w.writeLong(v);
            set->SetInt32(&m, field, v);
            break;
          }
          case 1: {
            const double v = static_cast<double>(random() % 10000000) / 1000.0;
            w.writeDouble(v);
            set->SetDouble(&m, field, v);
            break;
          }
          case 2: {
            const auto v = static_cast<std::uint16_t>(random());
            w.writeUnsignedShort(v);
            set->SetUInt32(&m, field, v);
            break;
          }
          default: {
            const std::uint32_t v = random() % 2 == 0 ? random() % 0x8000 : random() % 0x80000000u;
            w.write16_32(static_cast<std::int32_t>(v));
            set->SetUInt32(&m, field, v);
            break;
          }
        }
      }
      w.endRecord();
      codec::Reader in(w.data(), w.size());
      numbers40::decode(in, d.records.emplace_back());
    }
    return d;
  }();
  return built;
}

void BM_o2_encode_numbers40(benchmark::State& state) { encodeRecords(state, numbers().records); }
BENCHMARK(BM_o2_encode_numbers40);

// A flat record's encoder written by hand: the values stored with the format's own functions into a
// buffer on the stack, then the contents in one writeBlock, three codec calls a record. The generated
// encoder does the same through codec::FlatContents and Writer::writeContents. The same bytes
// (checked).
std::uint8_t* storeNumbers4(std::uint8_t* at, std::int32_t a, double b, std::uint16_t c, std::uint32_t d) {
  tslv::format::storeBigEndian32(at, static_cast<std::uint32_t>(a));
  tslv::format::storeBigEndian64(at + 4, tslv::format::bitsFromDouble(b));
  tslv::format::storeBigEndian16(at + 12, c);
  const tslv::format::VarBytes form = tslv::format::encodeForm16_32(static_cast<std::int32_t>(d));
  std::memcpy(at + 14, form.bytes, 4);
  return at + 14 + form.size;
}

void encodeNumbersInOneBlock(codec::Writer& w, const numbers40::Numbers& v) {
  std::uint8_t contents[18 * 10 + 2];
  std::uint8_t* at = contents;
  at = storeNumbers4(at, v.n0, v.n1, v.n2, v.n3);
  at = storeNumbers4(at, v.n4, v.n5, v.n6, v.n7);
  at = storeNumbers4(at, v.n8, v.n9, v.n10, v.n11);
  at = storeNumbers4(at, v.n12, v.n13, v.n14, v.n15);
  at = storeNumbers4(at, v.n16, v.n17, v.n18, v.n19);
  at = storeNumbers4(at, v.n20, v.n21, v.n22, v.n23);
  at = storeNumbers4(at, v.n24, v.n25, v.n26, v.n27);
  at = storeNumbers4(at, v.n28, v.n29, v.n30, v.n31);
  at = storeNumbers4(at, v.n32, v.n33, v.n34, v.n35);
  at = storeNumbers4(at, v.n36, v.n37, v.n38, v.n39);
  const auto size = static_cast<std::size_t>(at - contents);
  codec::SizedRecord r = w.startSized(numbers40::Numbers::kRecordType, v.recordSchema, size);
  r.writeBlock(contents, size);
  w.endSized(r);
}

void BM_o2_encode_numbers40_oneBlock(benchmark::State& state) {
  const std::vector<numbers40::Numbers>& records = numbers().records;
  codec::Writer w;
  codec::Writer generated;
  for (const numbers40::Numbers& r : records) {
    encodeNumbersInOneBlock(w, r);
    numbers40::encode(generated, r);
  }
  if (w.size() != generated.size() || std::memcmp(w.data(), generated.data(), w.size()) != 0) {
    return state.SkipWithError("other bytes than the generated encoder's");
  }
  for (auto _ : state) {
    w.clear();
    for (const numbers40::Numbers& r : records) encodeNumbersInOneBlock(w, r);
    benchmark::DoNotOptimize(w.data());
    benchmark::ClobberMemory();
  }
  reportPerItem(state, records.size());
}
BENCHMARK(BM_o2_encode_numbers40_oneBlock);
void BM_o2_peer_SerializeToArray_numbers40(benchmark::State& state) { serializeMessages(state, numbers().messages); }
BENCHMARK(BM_o2_peer_SerializeToArray_numbers40);

// ---- An order of 20 line items, each a nested record -----------------------------------------------

constexpr std::size_t kOrders20 = 1024;
constexpr std::size_t kLineItems = 20;

// The same order as msgpack's user writes it: structs packed as arrays of their members.
struct PackedLineItem {
  std::int32_t sku;
  std::uint32_t quantity;
  double unitPrice;
  std::string name;
  MSGPACK_DEFINE(sku, quantity, unitPrice, name)
};
struct PackedOrder {
  std::int32_t id;
  std::string customer;
  std::int32_t placed;
  double total;
  std::vector<PackedLineItem> items;
  MSGPACK_DEFINE(id, customer, placed, total, items)
};

struct Orders20 {
  std::vector<order20::Order> records;
  std::vector<tslv_bench::Order20> messages;
  std::vector<PackedOrder> packed;
};

const Orders20& orders20() {
  static const Orders20 built = [] {
    Orders20 d;
    std::mt19937 random(20);
    const char* customers[] = {"Ada", "Grace H.", "Barbara", "Edsger W. D.", "Ken"};
    const char* products[] = {"bolt M6", "washer", "hinge, brass", "cable tie 200 mm", "gasket"};
    for (std::size_t i = 0; i < kOrders20; ++i) {
      order20::Order& o = d.records.emplace_back();
      tslv_bench::Order20& m = d.messages.emplace_back();
      PackedOrder& p = d.packed.emplace_back();
      o.id = static_cast<std::int32_t>(random() % 100000000);
      o.customer = customers[random() % 5];
      o.placed.dayNumber = 2460000 + static_cast<std::int32_t>(random() % 2000);
      o.total = 0;
      for (std::size_t k = 0; k < kLineItems; ++k) {
        order20::LineItem& item = o.items.emplace_back();
        item.sku = static_cast<std::int32_t>(random() % 1000000);
        item.quantity = 1 + random() % 500;
        item.unitPrice = static_cast<double>(random() % 100000) / 100.0;
        item.name = products[random() % 5];
        o.total += item.unitPrice * item.quantity;
        tslv_bench::LineItem& mi = *m.add_items();
        mi.set_sku(item.sku);
        mi.set_quantity(item.quantity);
        mi.set_unit_price(item.unitPrice);
        mi.set_name(item.name);
        p.items.push_back(PackedLineItem{item.sku, item.quantity, item.unitPrice, item.name});
      }
      m.set_id(o.id);
      m.set_customer(o.customer);
      m.set_placed(o.placed.dayNumber);
      m.set_total(o.total);
      p.id = o.id;
      p.customer = o.customer;
      p.placed = o.placed.dayNumber;
      p.total = o.total;
    }
    return d;
  }();
  return built;
}

void BM_o2_encode_order20(benchmark::State& state) { encodeRecords(state, orders20().records); }
BENCHMARK(BM_o2_encode_order20);
void BM_o2_peer_SerializeToArray_order20(benchmark::State& state) { serializeMessages(state, orders20().messages); }
BENCHMARK(BM_o2_peer_SerializeToArray_order20);

// msgpack's pack of each order into one sbuffer, cleared before each pass (it keeps its allocation).
void BM_o2_peer_msgpack_pack_order20(benchmark::State& state) {
  const Orders20& d = orders20();
  msgpack::sbuffer buffer;
  {
    msgpack::pack(buffer, d.packed[0]);
    const msgpack::object_handle back = msgpack::unpack(buffer.data(), buffer.size());
    if (back.get().as<PackedOrder>().items.size() != kLineItems)
      return state.SkipWithError("the peer reads back wrong");
  }
  for (auto _ : state) {
    buffer.clear();
    for (const PackedOrder& p : d.packed) msgpack::pack(buffer, p);
    benchmark::DoNotOptimize(buffer.data());
    benchmark::ClobberMemory();
  }
  reportPerItem(state, d.packed.size());
}
BENCHMARK(BM_o2_peer_msgpack_pack_order20);

// ---- The header walk ------------------------------------------------------------------------------

constexpr std::size_t kWalkRecords = 1024 * 1024;

// 1M records of one header shape, 1 to 4 content bytes each at random, and protobuf fields of the same
// lengths (a tag of wire type 2, the length, the bytes): the lengths, and so the fields, are the same
// for every shape.
enum class Shape { threeBytes, schemaField, extended, extendedSchema };

struct WalkData {
  std::vector<std::uint8_t> stream;
  std::vector<std::uint8_t> fields;
};

WalkData makeWalk(Shape shape) {
  WalkData d;
  std::mt19937 random(7);
  for (std::size_t i = 0; i < kWalkRecords; ++i) {
    const std::uint32_t length = 1 + random() % 4;
    const bool extended = shape == Shape::extended || shape == Shape::extendedSchema;
    const bool schemaField = shape == Shape::schemaField || shape == Shape::extendedSchema;
    // The same draws for every shape, so that the lengths, and the peer's fields, are the same.
    const std::uint32_t typeDraw = random();
    const std::uint32_t schemaDraw = random();
    const auto type = static_cast<std::uint16_t>(extended ? 1024 + typeDraw % 64000 : typeDraw % 1024);
    const auto schema = static_cast<std::uint16_t>(schemaField ? schemaDraw % 1360 : tslv::format::kDefaultSchema);
    const tslv::format::EncodedHeader header = tslv::format::encodeRecordHeader(type, schema, length);
    d.stream.insert(d.stream.end(), header.bytes, header.bytes + header.size);
    d.fields.push_back(static_cast<std::uint8_t>((1 + random() % 15) << 3 | 2));
    d.fields.push_back(static_cast<std::uint8_t>(length));
    for (std::uint32_t k = 0; k < length; ++k) {
      d.stream.push_back(static_cast<std::uint8_t>(k));
      d.fields.push_back(static_cast<std::uint8_t>(k));
    }
  }
  return d;
}

const WalkData& walkData(Shape shape) {
  static const WalkData made[] = {makeWalk(Shape::threeBytes), makeWalk(Shape::schemaField), makeWalk(Shape::extended),
                                  makeWalk(Shape::extendedSchema)};
  return made[static_cast<int>(shape)];
}

// The loop of docs/codec.md, each record's reader marked used.
std::size_t walkAsDocumented(const std::vector<std::uint8_t>& bytes) {
  codec::Reader stream(bytes.data(), bytes.size());
  codec::Header header;
  std::size_t walked = 0;
  while (stream.readHeader(header)) {
    codec::Reader record = stream.contents(header);
    benchmark::DoNotOptimize(record);
    ++walked;
  }
  return stream.ok() ? walked : 0;
}

void BM_o2_headerWalk(benchmark::State& state, Shape shape) {
  const WalkData& d = walkData(shape);
  std::size_t walked = 0;
  for (auto _ : state) walked = walkAsDocumented(d.stream);
  if (walked != kWalkRecords) return state.SkipWithError("the walk missed records");
  reportPerItem(state, walked);
}
BENCHMARK_CAPTURE(BM_o2_headerWalk, three_bytes, Shape::threeBytes)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_o2_headerWalk, schema_field, Shape::schemaField)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_o2_headerWalk, extended, Shape::extended)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_o2_headerWalk, extended_schema, Shape::extendedSchema)->Unit(benchmark::kMillisecond);

void BM_o2_headerWalk_mixed(benchmark::State& state) {
  const tslv::bench::RecordData& d = tslv::bench::records(true);
  std::size_t walked = 0;
  for (auto _ : state) walked = walkAsDocumented(d.stream);
  if (walked != tslv::bench::kRecords) return state.SkipWithError("the walk missed records");
  reportPerItem(state, walked);
}
BENCHMARK(BM_o2_headerWalk_mixed)->Unit(benchmark::kMillisecond);

// As read_peer_protobuf.cpp's walk, over the fields of the same lengths as the shape's records.
void BM_o2_peer_TagLengthSkipWalk(benchmark::State& state, Shape shape) {
  const WalkData& d = walkData(shape);
  std::size_t walked = 0;
  for (auto _ : state) {
    google::protobuf::io::CodedInputStream in(d.fields.data(), static_cast<int>(d.fields.size()));
    walked = 0;
    while (std::uint32_t tag = in.ReadTag()) {
      benchmark::DoNotOptimize(tag);
      std::uint32_t length = 0;
      if (!in.ReadVarint32(&length) || !in.Skip(static_cast<int>(length))) break;
      ++walked;
    }
  }
  if (walked != kWalkRecords) return state.SkipWithError("the walk missed fields");
  reportPerItem(state, walked);
}
BENCHMARK_CAPTURE(BM_o2_peer_TagLengthSkipWalk, one_shape, Shape::threeBytes)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
