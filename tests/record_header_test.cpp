// SPDX-License-Identifier: MIT
// Header codec: the worked examples of the format, encoded and decoded.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "format/record_header.h"
#include "header_vectors.h"
#include "test_bytes.h"

namespace {

using tslv::format::compactRecordType;
using tslv::format::encodeRecordHeader;
using tslv::format::isExtensionWord;
using tslv::format::shapeOfFirstWord;
using tslv::test::HeaderVector;
using tslv::test::kHeaderVectors;

// The encoder chooses the header's shape from the type, schema and length alone, so comparing
// whole byte strings pins down that choice as well as the field values.
TEST(RecordHeaderEncoding, WritesTheSmallestHeaderForEachRow) {
  for (const HeaderVector& row : kHeaderVectors) {
    // Rows not marked as written are forms the decoder must accept but the encoder is not held to;
    // the decoding tests below still take them.
    if (!row.written) continue;
    const auto header = encodeRecordHeader(row.recordType, row.schema, row.contentLength);
    EXPECT_EQ(std::vector<std::uint8_t>(header.bytes, header.bytes + header.size), tslv::test::hex(row.bytes))
        << "record type " << row.recordType << ", schema " << row.schema << ", length " << row.contentLength;
  }
}

// The top two bits select a length field of 0, 1, 2 or 4 bytes, 0x2000 announces a schema field,
// 0x1000 sets the string mode, and the low twelve bits hold the type. So 0xA123 gives 2 length
// bytes, a schema and type 0x123 = 291.
TEST(RecordHeaderDecoding, FirstWordFields) {
  struct Row {
    std::uint16_t word;
    std::uint32_t lengthFieldSize;
    bool hasSchema;
    bool stringMode;
    std::uint16_t recordType;
  } const rows[] = {
      {0x0005, 0, false, false, 5},   {0x4005, 1, false, false, 5},  {0x8028, 2, false, false, 40},
      {0xC028, 4, false, false, 40},  {0xA123, 2, true, false, 291}, {0x1007, 0, false, true, 7},
      {0x5C01, 1, false, true, 3073},  // bits 11 and 10 of the type come from the flag byte
      {0xFFFF, 4, true, true, 4095},
  };
  for (const Row& row : rows) {
    const auto shape = shapeOfFirstWord(row.word);
    EXPECT_EQ(shape.lengthFieldSize, row.lengthFieldSize) << std::hex << row.word;
    EXPECT_EQ(shape.schemaField, row.hasSchema) << std::hex << row.word;
    EXPECT_EQ(shape.stringMode, row.stringMode) << std::hex << row.word;
    // Bit 10 alone does not make a word extended: 0x5C01 and 0xFFFF both have it set and are still
    // compact.
    EXPECT_FALSE(shape.extended) << std::hex << row.word;
    EXPECT_EQ(compactRecordType(row.word), row.recordType) << std::hex << row.word;
  }
}

TEST(RecordHeaderDecoding, ExtensionWordIsMarkerNibbleAndZeroByte) {
  // The top nibble is free, since it carries the length size, schema and string bits of an
  // extended header too. The low twelve bits must be exactly 0x400, so that value cannot stand for
  // a compact type 1024.
  for (std::uint16_t word : {0x0400, 0x4400, 0x6400, 0xC400, 0xF400}) EXPECT_TRUE(isExtensionWord(word)) << word;
  // Near misses: 0x0401 and 0x1404 have a nonzero second byte, 0x0500 and 0x0C00 a different low
  // nibble in the flag byte.
  for (std::uint16_t word : {0x0401, 0x0500, 0x0C00, 0x0000, 0x0005, 0x4004, 0x1404}) {
    EXPECT_FALSE(isExtensionWord(word)) << word;
  }
}

}  // namespace

namespace {

TEST(RecordHeaderDecoding, WholeHeadersDecodeAndEveryCutOneIsRefused) {
  for (const HeaderVector& row : kHeaderVectors) {
    const auto bytes = tslv::test::hex(row.bytes);
    tslv::format::RecordHeader header{};
    ASSERT_TRUE(tslv::format::decodeRecordHeader(bytes.data(), bytes.size(), header)) << row.bytes;
    EXPECT_EQ(header.recordType, row.recordType) << row.bytes;
    EXPECT_EQ(header.schema, row.schema) << row.bytes;
    EXPECT_EQ(header.contentLength, row.contentLength) << row.bytes;
    // Each row holds a header and no contents, so the decoded header length must use up the row
    // exactly.
    EXPECT_EQ(header.headerLength, bytes.size()) << row.bytes;
    EXPECT_EQ(header.stringMode, row.stringMode != 0) << row.bytes;
    // Cuts run from no bytes at all to one byte short. The header is reused across these calls,
    // and its fields are not looked at after a refusal.
    for (std::size_t cut = 0; cut < bytes.size(); ++cut) {
      EXPECT_FALSE(tslv::format::decodeRecordHeader(bytes.data(), cut, header)) << row.bytes << " cut at " << cut;
    }
  }
}

}  // namespace

namespace {

TEST(RecordHeaderDecoding, TheBranchFreeDecoderAgreesWithTheCheckedOneOnEveryFlagByte) {
  // Every flag byte, with a second byte that makes an extension word and ones that do not (among
  // them ones with either nibble zero), and the other eight bytes random: both decoders give the
  // same fields.
  std::mt19937 rng(11);
  for (unsigned flags = 0; flags < 256; ++flags) {
    // A zero second byte makes an extension word only with flag bytes whose low nibble is 4, such
    // as 0x64; with the others it is the low byte of a compact type.
    for (unsigned second : {0x00u, 0x01u, 0x10u, 0x13u, 0x80u, 0xFFu}) {
      for (int round = 0; round < 8; ++round) {
        // Ten bytes fit the longest header: first word 2, extended type 2, schema 2, length 4.
        std::uint8_t bytes[tslv::format::kLargestHeaderSize];
        bytes[0] = static_cast<std::uint8_t>(flags);
        bytes[1] = static_cast<std::uint8_t>(second);
        for (std::size_t i = 2; i < sizeof bytes; ++i) bytes[i] = static_cast<std::uint8_t>(rng());
        tslv::format::RecordHeader checked{};
        // With ten bytes present no flag byte can ask for more, so a refusal here is a failure in
        // itself.
        ASSERT_TRUE(tslv::format::decodeRecordHeader(bytes, sizeof bytes, checked));
        // This decoder is given no size: the caller must have ten readable bytes at the pointer,
        // even when the header is only two bytes long.
        const tslv::format::RecordHeader fast = tslv::format::decodeRecordHeaderFrom10(bytes);
        SCOPED_TRACE(testing::Message() << std::hex << flags << " " << second);
        EXPECT_EQ(fast.recordType, checked.recordType);
        EXPECT_EQ(fast.schema, checked.schema);
        EXPECT_EQ(fast.contentLength, checked.contentLength);
        EXPECT_EQ(fast.headerLength, checked.headerLength);
        EXPECT_EQ(fast.stringMode, checked.stringMode);
      }
    }
  }
  for (const HeaderVector& row : kHeaderVectors) {
    auto bytes = tslv::test::hex(row.bytes);
    // Padding supplies the ten bytes the decoder needs. The filler is nonzero, so a byte taken
    // from beyond a short header would change the decoded length.
    bytes.resize(tslv::format::kLargestHeaderSize, 0xEE);
    const tslv::format::RecordHeader fast = tslv::format::decodeRecordHeaderFrom10(bytes.data());
    EXPECT_EQ(fast.recordType, row.recordType) << row.bytes;
    EXPECT_EQ(fast.contentLength, row.contentLength) << row.bytes;
  }
}

}  // namespace

namespace {

TEST(RecordHeaderEncoding, EveryShapeRoundTripsAndStaysInItsRoom) {
  // Record types on both sides of 1023, default and other schemas, lengths at every field boundary:
  // the header stored before a place ends there, touches nothing before its ten bytes of room, and
  // decodes back to what was stored.
  std::mt19937 rng(5);
  for (int round = 0; round < 20000; ++round) {
    // Even rounds stay below 1024, within the compact types; odd rounds take any 16-bit type, most
    // of which need the extended form.
    const auto recordType = static_cast<std::uint16_t>(round % 2 == 0 ? rng() % 1024 : rng());
    const auto schema = static_cast<std::uint16_t>(round % 3 == 0 ? tslv::format::kDefaultSchema : rng());
    // Length 0 has no field, 1 and 0xFF take one byte, 0x100 and 0xFFFF two, and 0x10000 upwards
    // four.
    const std::uint32_t lengths[] = {0,      1,       0xFF,        0x100,
                                     0xFFFF, 0x10000, 0xFFFFFFFFu, static_cast<std::uint32_t>(rng())};
    const std::uint32_t length = lengths[round % 8];
    // Four guard bytes, ten bytes of room, four guard bytes. The store may overwrite unused room,
    // so only the guards are checked for 0xA5.
    std::uint8_t room[4 + tslv::format::kLargestHeaderSize + 4];
    std::memset(room, 0xA5, sizeof room);
    std::uint8_t* end = room + 4 + tslv::format::kLargestHeaderSize;
    // The header is right-aligned against the end: type 5 with the default schema and length 1 is
    // 40 05 01, returns 3 and starts at end - 3.
    const std::uint32_t size = tslv::format::storeRecordHeaderBefore(end, recordType, schema, length);
    ASSERT_EQ(size, tslv::format::recordHeaderSize(recordType, schema, length));
    for (int i = 0; i < 4; ++i) ASSERT_EQ(room[i], 0xA5);
    for (int i = 0; i < 4; ++i) ASSERT_EQ(end[i], 0xA5);
    tslv::format::RecordHeader header{};
    // The decoder gets exactly the stored size, so a returned size that is too small fails here
    // instead of reading on into the guard bytes.
    ASSERT_TRUE(tslv::format::decodeRecordHeader(end - size, size, header));
    EXPECT_EQ(header.recordType, recordType);
    EXPECT_EQ(header.schema, schema);
    EXPECT_EQ(header.contentLength, length);
    EXPECT_EQ(header.headerLength, size);
    // Stored forward, from the three numbers: the same bytes, in the room after the place, its size
    // the one the fields give.
    std::uint8_t forward[tslv::format::kLargestHeaderSize + 4];
    std::memset(forward, 0xA5, sizeof forward);
    ASSERT_EQ(tslv::format::storeRecordHeaderAt(forward, recordType, schema, length), size);
    ASSERT_EQ(tslv::format::WrittenFields(recordType, schema, length).size(), size);
    // Only the first size bytes are compared, because the rest of the ten-byte room may hold
    // anything after a forward store.
    ASSERT_EQ(std::memcmp(forward, end - size, size), 0);
    for (int i = 0; i < 4; ++i) ASSERT_EQ(forward[tslv::format::kLargestHeaderSize + i], 0xA5);
  }
}

}  // namespace
