// Record reading: headers of every shape, cut headers, walking, nesting, skipping and its faults.
#include <gtest/gtest.h>

#include <string>

#include "serializer_fixture.h"
#include "test_bytes.h"

namespace {

using namespace tslv::test;

ULONG stringModeOf(ISTSLV3* object) { return static_cast<tslv::CSSTSLV*>(object)->stringMode(); }

struct HeaderRow {
  const char* bytes;
  unsigned short recordType;
  unsigned short schema;
  ULONG byteValueLength;
  ULONG headerLength;
  ULONG stringMode;
  const char* comment;
};

const HeaderRow kCompleteHeaders[] = {
    {"00 05", 5, 1360, 0, 2, 0, ""},
    {"40 05 03", 5, 1360, 3, 3, 0, ""},
    {"20 05 00 00", 5, 0, 0, 4, 0, "schema 0"},
    {"A1 23 00 07 01 2C", 291, 7, 300, 6, 0, ""},
    {"03 FF", 1023, 1360, 0, 2, 0, ""},
    {"40 28 FF", 40, 1360, 255, 3, 0, ""},
    {"80 28 01 00", 40, 1360, 256, 4, 0, ""},
    {"80 28 FF FF", 40, 1360, 65535, 4, 0, ""},
    {"C0 28 00 01 00 00", 40, 1360, 65536, 6, 0, ""},
    {"10 07", 7, 1360, 0, 2, 1, "string mode"},
    {"5C 01 09", 3073, 1360, 9, 3, 1, "type bits 11 and 10 from the flag byte"},
    {"FF FF 12 34 00 00 00 05", 4095, 4660, 5, 8, 1, ""},
    {"C0 28 00 00 00 01", 40, 1360, 1, 6, 0, "a wider length field than needed"},
    // Extended headers, as the writer makes them for record types above 1023.
    {"04 00 04 00", 1024, 1360, 0, 4, 0, "extended"},
    {"44 00 04 00 02", 1024, 1360, 2, 5, 0, "extended"},
    {"64 00 13 88 00 09 01", 5000, 9, 1, 7, 0, "extended"},
    {"C4 00 12 34 00 01 11 70", 4660, 1360, 70000, 8, 0, "extended"},
    {"F4 00 FF FF FF FF FF FF FF FF", 65535, 65535, 0xFFFFFFFFu, 10, 1, "the largest extended header"},
    {"14 00 00 00", 0, 1360, 0, 4, 1, "extended, record type 0"},
    {"04 01", 1025, 1360, 0, 2, 0, "compact: the second byte is not 0"},
    {"0C 00", 3072, 1360, 0, 2, 0, "compact: bit 3 set too"},
};

TEST(RecordReading, EveryHeaderShapeThroughBothOperations) {
  for (Attach how : kAllAttachments) {
    for (const HeaderRow& row : kCompleteHeaders) {
      for (bool nested : {false, true}) {
        SCOPED_TRACE(std::string(row.bytes) + " via " + attachName(how) + (nested ? " readHeader " : " loadHeader ") +
                     row.comment);
        // The header, then one more byte, which is left where it is.
        Reader reader(hex(row.bytes) + hex("EE"), how);
        TSLVHeaderDataTag hdr{1, 2, 3, 4};
        VARIANT_BOOL flag = 5;
        const HRESULT hr = nested ? reader.object->readHeader(&hdr, &flag) : reader.object->loadHeader(&hdr, &flag);
        EXPECT_EQ(hr, S_OK);
        EXPECT_EQ(flag, VARIANT_FALSE);
        EXPECT_EQ(hdr.recordType, row.recordType);
        EXPECT_EQ(hdr.schema, row.schema);
        EXPECT_EQ(hdr.byteValueLength, row.byteValueLength);
        EXPECT_EQ(hdr.headerLength, row.headerLength);
        EXPECT_EQ(stringModeOf(reader.object.get()), row.stringMode);
        // loadHeader makes the record current; readHeader only counts the header off.
        EXPECT_EQ(reader.unread(), nested ? 0u - row.headerLength : row.byteValueLength);
        BYTE next = 0;
        ASSERT_EQ(reader.object->loadByte(&next, &flag), S_OK);
        EXPECT_EQ(next, 0xEE);
      }
    }
  }
}

struct CutRow {
  const char* bytes;
  unsigned short recordType;
  unsigned short schema;
  ULONG headerLength;
  bool stringModeTaken;  // whether the type word came whole
  const char* comment;
};

// Every flag byte here has the string mode bit clear, so the string mode shows whether the type
// word was taken.
const CutRow kCutHeaders[] = {
    {"", 0, 0, 0, false, "empty input"},
    {"40", 0, 0, 0, false, "one stray byte"},
    {"20 05", 5, 0, 2, true, "schema missing"},
    {"20 05 AB", 5, 0xAB00, 2, true, "one byte of the schema"},
    {"40 05", 5, 1360, 2, true, "length byte missing"},
    {"80 05 01", 5, 1360, 2, true, "half of a 2-byte length"},
    {"E0 05 00 09 00 00 01", 5, 9, 4, true, "3 bytes of a 4-byte length"},
    {"04 00", 0, 0, 0, false, "extension word alone"},
    {"04 00 13", 0, 0, 0, false, "cut inside the extended type word"},
    {"24 00 13 88 00", 5000, 0, 4, true, "extended, schema cut"},
    {"C4 00 13 88 00 00", 5000, 1360, 4, true, "extended, length cut"},
};

TEST(RecordReading, CutHeadersEndTheDataWithWhatCame) {
  for (const CutRow& row : kCutHeaders) {
    SCOPED_TRACE(std::string(row.bytes) + " " + row.comment);
    // A header with the string mode set, then a new input holding the cut header.
    Reader reader(hex("10 07"), Attach::copy);
    TSLVHeaderDataTag hdr{1, 2, 3, 4};
    VARIANT_BOOL flag = 0;
    ASSERT_EQ(reader.object->loadHeader(&hdr, &flag), S_OK);
    ASSERT_EQ(stringModeOf(reader.object.get()), 1u);
    Bytes input = hex(row.bytes);
    ASSERT_EQ(reader.object->initRead(input.empty() ? reader.dummy : input.data(), static_cast<ULONG>(input.size())),
              S_OK);

    EXPECT_EQ(reader.object->loadHeader(&hdr, &flag), S_OK);
    EXPECT_EQ(flag, VARIANT_TRUE);
    EXPECT_EQ(hdr.recordType, row.recordType);
    EXPECT_EQ(hdr.schema, row.schema);
    EXPECT_EQ(hdr.byteValueLength, 0u);
    EXPECT_EQ(hdr.headerLength, row.headerLength);
    EXPECT_EQ(reader.unread(), 0u);
    EXPECT_EQ(stringModeOf(reader.object.get()), row.stringModeTaken ? 0u : 1u);
    // At the end of the data the walk stays ended.
    EXPECT_EQ(reader.object->loadHeader(&hdr, &flag), S_OK);
    EXPECT_EQ(flag, VARIANT_TRUE);
    EXPECT_EQ(hdr.recordType, 0);
  }
}

TEST(RecordReading, WalkSkipsWhatIsLeftUnreadAndComesBackFromOverReads) {
  // Record 1: type 5, 4 bytes. Record 2: type 6, 2 bytes. Record 3: type 7, empty.
  Reader reader(hex("40 05 04 01 02 03 04  40 06 02 0A 0B  00 07"), Attach::copy);
  TSLVHeaderDataTag hdr{};
  VARIANT_BOOL flag = 0;
  ASSERT_EQ(reader.object->loadHeader(&hdr, &flag), S_OK);
  EXPECT_EQ(hdr.recordType, 5);
  BYTE b = 0;
  ASSERT_EQ(reader.object->loadByte(&b, &flag), S_OK);  // 3 of 4 left unread
  EXPECT_EQ(reader.unread(), 3u);

  ASSERT_EQ(reader.object->loadHeader(&hdr, &flag), S_OK);
  EXPECT_EQ(hdr.recordType, 6);
  LONG l = 0;
  ASSERT_EQ(reader.object->loadLong(&l, &flag), S_OK);  // 2 bytes beyond the record
  EXPECT_EQ(reader.unread(), 0xFFFFFFFEu);

  ASSERT_EQ(reader.object->loadHeader(&hdr, &flag), S_OK);
  EXPECT_EQ(hdr.recordType, 7);
  EXPECT_EQ(flag, VARIANT_FALSE);
  ASSERT_EQ(reader.object->loadHeader(&hdr, &flag), S_OK);
  EXPECT_EQ(flag, VARIANT_TRUE);
  EXPECT_EQ(hdr.recordType, 0);
  EXPECT_EQ(reader.unread(), 0u);

  // reset leads back to the first header.
  ASSERT_EQ(reader.object->reset(), S_OK);
  ASSERT_EQ(reader.object->loadHeader(&hdr, &flag), S_OK);
  EXPECT_EQ(hdr.recordType, 5);
}

TEST(RecordReading, NestedRecordStaysPartOfItsParent) {
  // R (type 1, 9 bytes) holds N (type 2, 2 bytes, string mode) and then 4 more bytes; S follows R.
  Reader reader(hex("40 01 09  50 02 02 AA BB  01 02 03 04  00 03"), Attach::copy);
  TSLVHeaderDataTag hdr{};
  VARIANT_BOOL flag = 0;
  ASSERT_EQ(reader.object->loadHeader(&hdr, &flag), S_OK);
  EXPECT_EQ(reader.unread(), 9u);
  ASSERT_EQ(reader.object->readHeader(&hdr, &flag), S_OK);
  EXPECT_EQ(hdr.recordType, 2);
  EXPECT_EQ(hdr.byteValueLength, 2u);
  EXPECT_EQ(reader.unread(), 6u);
  EXPECT_EQ(stringModeOf(reader.object.get()), 1u);  // in force for what follows in R
  ASSERT_EQ(reader.object->loadHeader(&hdr, &flag), S_OK);
  EXPECT_EQ(hdr.recordType, 3);
  EXPECT_EQ(stringModeOf(reader.object.get()), 0u);
}

TEST(RecordReading, ReadHeaderOutsideARecordIsReadAgainByLoadHeader) {
  Reader reader(hex("40 05 01 AA"), Attach::copy);
  TSLVHeaderDataTag hdr{};
  VARIANT_BOOL flag = 0;
  ASSERT_EQ(reader.object->readHeader(&hdr, &flag), S_OK);
  EXPECT_EQ(reader.unread(), 0u - 3u);
  ASSERT_EQ(reader.object->loadHeader(&hdr, &flag), S_OK);
  EXPECT_EQ(hdr.recordType, 5);
  EXPECT_EQ(hdr.headerLength, 3u);
  EXPECT_EQ(reader.unread(), 1u);
}

TEST(RecordReading, HugeContentLengthsAreSkippedForwardAndTheWalkEnds) {
  // Contents of 2^31 bytes or more were once taken as a backward distance; they end the walk now.
  for (const char* input : {"C0 00 FF FF FF FF", "C0 05 80 00 00 00 01 02", "00 01 C0 05 FF FF FF F0 00 09",
                            "E4 00 00 05 00 01 FF FF FF FF"}) {
    for (Attach how : kAllAttachments) {
      SCOPED_TRACE(std::string(input) + " via " + attachName(how));
      const Bytes bytes = hex(input);
      Reader reader(bytes, how);
      TSLVHeaderDataTag hdr{};
      VARIANT_BOOL flag = 0;
      int headers = 0;
      HRESULT hr = S_OK;
      for (int step = 0; step <= static_cast<int>(bytes.size()) && flag == VARIANT_FALSE; ++step) {
        hr = reader.object->loadHeader(&hdr, &flag);
        if (FAILED(hr)) break;
        if (flag == VARIANT_FALSE) ++headers;
      }
      EXPECT_EQ(hr, S_OK);
      EXPECT_EQ(flag, VARIANT_TRUE) << "the walk must end";
      EXPECT_GE(headers, 1);
    }
  }
}

TEST(RecordReading, UnreadCountReportsTheLow32Bits) {
  Reader reader(hex("C0 05 FF FF FF FF 01"), Attach::copy);
  TSLVHeaderDataTag hdr{};
  VARIANT_BOOL flag = 0;
  ASSERT_EQ(reader.object->loadHeader(&hdr, &flag), S_OK);
  EXPECT_EQ(reader.unread(), 0xFFFFFFFFu);
  BYTE b = 0;
  ASSERT_EQ(reader.object->loadByte(&b, &flag), S_OK);
  EXPECT_EQ(reader.unread(), 0xFFFFFFFEu);
}

TEST(RecordReading, NullArgumentsAndMissingStream) {
  auto fresh = newSerializer();
  TSLVHeaderDataTag hdr{1, 2, 3, 4};
  VARIANT_BOOL flag = 5;
  EXPECT_EQ(fresh->loadHeader(&hdr, &flag), E_UNEXPECTED);
  EXPECT_EQ(fresh->readHeader(&hdr, &flag), E_UNEXPECTED);
  EXPECT_EQ(hdr.recordType, 1);
  EXPECT_EQ(flag, 5);
  Reader reader(hex("00 05"), Attach::copy);
  EXPECT_EQ(reader.object->loadHeader(nullptr, &flag), E_UNEXPECTED);
  EXPECT_EQ(reader.object->readHeader(&hdr, nullptr), E_UNEXPECTED);
  EXPECT_EQ(reader.unread(), 0u);
}

// ---- Caller streams that fail --------------------------------------------------------------------

struct FailRow {
  const char* bytes;
  ScriptedStream::Call call;
  ULONG fromCall;
  HRESULT result;
  TSLVHeaderDataTag hdr;  // as readHeader leaves a header that held {1, 2, 3, 4}
  ULONG unreadAfter;      // under loadHeader, from a count of 0
  const char* comment;
};

const FailRow kFailures[] = {
    {"A1 23 00 07 01 2C", ScriptedStream::kRead, 1, E_FAIL, {1, 2, 3, 4}, 0, "type word"},
    {"A1 23 00 07 01 2C", ScriptedStream::kRead, 2, E_FAIL, {291, 0, 3, 2}, 0u - 2u, "schema"},
    {"A1 23 00 07 01 2C", ScriptedStream::kRead, 3, E_FAIL, {291, 7, 0, 4}, 0u - 4u, "2-byte length"},
    {"C0 28 00 01 00 00", ScriptedStream::kRead, 2, E_FAIL, {40, 1360, 0, 2}, 0u - 2u, "4-byte length: E_FAIL"},
    {"64 00 13 88 00 09 01", ScriptedStream::kRead, 2, E_FAIL, {1, 2, 3, 4}, 0u - 2u, "extended type word"},
};

TEST(RecordReadingFromCallerStreams, AFailingReadIsPassedOnWithWhatWasFilledIn) {
  for (const FailRow& row : kFailures) {
    for (HRESULT failure : {E_FAIL, STG_E_INVALIDFUNCTION}) {
      SCOPED_TRACE(std::string(row.comment) + (failure == E_FAIL ? " E_FAIL" : " STG_E_INVALIDFUNCTION"));
      // The 4-byte length goes through loadULong, which answers every failure with E_FAIL.
      const HRESULT expected = (row.hdr.recordType == 40) ? E_FAIL : failure;
      Reader nested(hex(row.bytes), Attach::stream);
      nested.stream.failure = failure;
      nested.stream.failFrom[row.call] = row.fromCall;
      TSLVHeaderDataTag hdr{1, 2, 3, 4};
      VARIANT_BOOL flag = 5;
      EXPECT_EQ(nested.object->readHeader(&hdr, &flag), expected);
      EXPECT_EQ(hdr.recordType, row.hdr.recordType);
      EXPECT_EQ(hdr.schema, row.hdr.schema);
      EXPECT_EQ(hdr.byteValueLength, row.hdr.byteValueLength);
      EXPECT_EQ(hdr.headerLength, row.hdr.headerLength);
      EXPECT_EQ(flag, VARIANT_FALSE);

      Reader walking(hex(row.bytes), Attach::stream);
      walking.stream.failure = failure;
      walking.stream.failFrom[row.call] = row.fromCall;
      EXPECT_EQ(walking.object->loadHeader(&hdr, &flag), expected);
      EXPECT_EQ(walking.unread(), row.unreadAfter) << "the count is not replaced";
    }
  }
}

TEST(RecordReadingFromCallerStreams, AFailingSkipChangesNothing) {
  Reader reader(hex("40 05 02 AA BB 00 06"), Attach::stream);
  TSLVHeaderDataTag hdr{};
  VARIANT_BOOL flag = 0;
  ASSERT_EQ(reader.object->loadHeader(&hdr, &flag), S_OK);
  reader.stream.failure = STG_E_INVALIDFUNCTION;
  reader.stream.failFrom[ScriptedStream::kSeek] = reader.stream.calls[ScriptedStream::kSeek] + 1;
  EXPECT_EQ(reader.object->loadHeader(&hdr, &flag), STG_E_INVALIDFUNCTION);
  EXPECT_EQ(reader.unread(), 2u);
  EXPECT_EQ(reader.stream.position(), 3u);
  EXPECT_EQ(hdr.recordType, 0);  // cleared before the skip
}

TEST(RecordReadingFromCallerStreams, ASkipBeforeTheStartIsRefusedByTheStream) {
  // readHeader at the start of a caller's stream, a seek back to 0, then the walk's skip would pass
  // the start: the stream refuses and loadHeader passes its failure on.
  Reader reader(hex("40 05 01 AA"), Attach::stream);
  TSLVHeaderDataTag hdr{};
  VARIANT_BOOL flag = 0;
  ASSERT_EQ(reader.object->readHeader(&hdr, &flag), S_OK);
  ASSERT_EQ(reader.object->seek(-3), S_OK);  // back to 0; the count is 0 again
  ASSERT_EQ(reader.object->readHeader(&hdr, &flag), S_OK);
  LARGE_INTEGER zero{};
  ASSERT_EQ(reader.stream.Seek(zero, STREAM_SEEK_SET, nullptr), S_OK);
  EXPECT_EQ(reader.object->loadHeader(&hdr, &flag), STG_E_SEEKERROR);
  EXPECT_EQ(reader.unread(), 0u - 3u);
}

}  // namespace
