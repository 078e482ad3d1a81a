// SPDX-License-Identifier: MIT
// What the reading benchmarks read: the values and their records (bench_support.h), the same values
// as the peer reads them, and streams of many small records for the header walk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

#include "bench_support.h"
#include "format/record_header.h"
#include "format/value_encoding.h"

namespace tslv::bench {

inline constexpr std::size_t kRecords = 1024 * 1024;

// The values and their records, and the same values as the peer reads them.
struct ValueData : ValueSet {
  std::vector<BYTE> longsLittle;  // the longs, little-endian
  std::vector<BYTE> doublesLittle;
  std::vector<BYTE> formsVarint;  // the forms as protobuf varints

  ValueData() {
    for (std::uint32_t v : longs) {
      for (int k = 0; k < 4; ++k) longsLittle.push_back(static_cast<BYTE>(v >> (8 * k)));
    }
    for (double d : doubles) {
      const std::uint64_t bits = format::bitsFromDouble(d);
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

inline const ValueData& readValues() {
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
          append(format::encodeRecordHeader(type, 1360, 0));
          break;
        case 4:  // with a schema
          append(format::encodeRecordHeader(type, static_cast<std::uint16_t>(random() % 1360), length));
          break;
        case 5:  // extended
          append(format::encodeRecordHeader(static_cast<std::uint16_t>(1024 + random() % 64000), 1360, length));
          break;
        // Length fields wider than needed, which writers do not make and readers take.
        case 6:
          stream.insert(stream.end(), {static_cast<BYTE>(0x80 | high), low, 0x00, static_cast<BYTE>(length)});
          break;
        case 7:
          stream.insert(stream.end(), {static_cast<BYTE>(0xC0 | high), low, 0, 0, 0, static_cast<BYTE>(length)});
          break;
        default:  // type word, 1-byte length
          append(format::encodeRecordHeader(type, 1360, length));
          break;
      }
      for (std::uint32_t k = 0; k < length; ++k) stream.push_back(static_cast<BYTE>(k));

      protobufFields.push_back(static_cast<BYTE>((1 + random() % 15) << 3 | 2));  // tag, wire type 2
      protobufFields.push_back(static_cast<BYTE>(length));
      for (std::uint32_t k = 0; k < length; ++k) protobufFields.push_back(static_cast<BYTE>(k));
    }
  }

  void append(const format::EncodedHeader& header) {
    stream.insert(stream.end(), header.bytes, header.bytes + header.size);
  }
};

inline const RecordData& records(bool mixed) {
  static const RecordData mixedShapes(true);
  static const RecordData oneShape(false);
  return mixed ? mixedShapes : oneShape;
}

}  // namespace tslv::bench
