// Header codec: the worked examples of the format, encoded and decoded.
#include <gtest/gtest.h>

#include <vector>

#include "format/record_header.h"
#include "test_bytes.h"

namespace {

using tslv::format::decodeTypeWord;
using tslv::format::encodeRecordHeader;
using tslv::format::isExtensionWord;

struct HeaderRow {
  std::uint16_t recordType;
  std::uint16_t schema;
  std::uint32_t contentLength;
  const char* bytes;
};

const HeaderRow kWrittenHeaders[] = {
    {5, 1360, 0, "00 05"},
    {5, 1360, 3, "40 05 03"},
    {5, 0, 0, "20 05 00 00"},  // schema 0 is written like any other
    {291, 7, 300, "A1 23 00 07 01 2C"},
    {1023, 1360, 0, "03 FF"},  // the last compact record type
    {40, 1360, 255, "40 28 FF"},
    {40, 1360, 256, "80 28 01 00"},
    {40, 1360, 65535, "80 28 FF FF"},
    {40, 1360, 65536, "C0 28 00 01 00 00"},
    {1024, 1360, 0, "04 00 04 00"},  // the first extended one
    {1024, 1360, 2, "44 00 04 00 02"},
    {5000, 9, 1, "64 00 13 88 00 09 01"},
    {4660, 1360, 70000, "C4 00 12 34 00 01 11 70"},
    {65535, 65535, 0xFFFFFFFFu, "E4 00 FF FF FF FF FF FF FF FF"},  // the largest header
};

TEST(RecordHeaderEncoding, WritesTheSmallestHeaderForEachRow) {
  for (const HeaderRow& row : kWrittenHeaders) {
    const auto header = encodeRecordHeader(row.recordType, row.schema, row.contentLength);
    EXPECT_EQ(std::vector<std::uint8_t>(header.bytes, header.bytes + header.size), tslv::test::hex(row.bytes))
        << "record type " << row.recordType << ", schema " << row.schema << ", length " << row.contentLength;
  }
}

TEST(RecordHeaderDecoding, TypeWordFields) {
  struct Row {
    std::uint16_t word;
    std::uint32_t lengthFieldSize;
    bool hasSchema;
    bool stringMode;
    std::uint16_t recordType;
  } const rows[] = {
      {0x0005, 0, false, false, 5},
      {0x4005, 1, false, false, 5},
      {0x8028, 2, false, false, 40},
      {0xC028, 4, false, false, 40},
      {0xA123, 2, true, false, 291},
      {0x1007, 0, false, true, 7},
      {0x5C01, 1, false, true, 3073},  // bits 11 and 10 of the type come from the flag byte
      {0xFFFF, 4, true, true, 4095},
  };
  for (const Row& row : rows) {
    const auto decoded = decodeTypeWord(row.word);
    EXPECT_EQ(decoded.lengthFieldSize, row.lengthFieldSize) << std::hex << row.word;
    EXPECT_EQ(decoded.hasSchema, row.hasSchema) << std::hex << row.word;
    EXPECT_EQ(decoded.stringMode, row.stringMode) << std::hex << row.word;
    EXPECT_EQ(decoded.recordType, row.recordType) << std::hex << row.word;
  }
}

TEST(RecordHeaderDecoding, ExtensionWordIsMarkerNibbleAndZeroByte) {
  for (std::uint16_t word : {0x0400, 0x4400, 0x6400, 0xC400, 0xF400}) EXPECT_TRUE(isExtensionWord(word)) << word;
  for (std::uint16_t word : {0x0401, 0x0500, 0x0C00, 0x0000, 0x0005, 0x4004, 0x1404}) {
    EXPECT_FALSE(isExtensionWord(word)) << word;
  }
}

}  // namespace

namespace {

TEST(RecordHeaderDecoding, WholeHeadersDecodeAndEveryCutOneIsRefused) {
  for (const HeaderRow& row : kWrittenHeaders) {
    const auto bytes = tslv::test::hex(row.bytes);
    tslv::format::RecordHeader header{};
    ASSERT_TRUE(tslv::format::decodeRecordHeader(bytes.data(), bytes.size(), header)) << row.bytes;
    EXPECT_EQ(header.recordType, row.recordType) << row.bytes;
    EXPECT_EQ(header.schema, row.schema) << row.bytes;
    EXPECT_EQ(header.contentLength, row.contentLength) << row.bytes;
    EXPECT_EQ(header.headerLength, bytes.size()) << row.bytes;
    EXPECT_FALSE(header.stringMode);
    for (std::size_t cut = 0; cut < bytes.size(); ++cut) {
      EXPECT_FALSE(tslv::format::decodeRecordHeader(bytes.data(), cut, header)) << row.bytes << " cut at " << cut;
    }
  }
}

}  // namespace
