// SPDX-License-Identifier: MIT
// Record reading: headers of every shape, cut headers, walking, nesting, skipping and its faults.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "format/record_header.h"
#include "header_vectors.h"
#include "serializer_fixture.h"
#include "test_bytes.h"

namespace {

using namespace tslv::test;

ULONG stringModeOf(ISTSLV3* object) { return static_cast<tslv::CSSTSLV*>(object)->stringMode(); }

// The most bytes one field read of a header asks for: 2, or its 4-byte length field.
ULONG largestFieldOf(const Bytes& header) {
  if (header.empty()) return 2;
  return std::max<ULONG>(2, tslv::format::shapeOfFirstWord(static_cast<std::uint16_t>(header[0] << 8)).lengthFieldSize);
}

TEST(RecordReading, EveryHeaderShapeThroughEverySource) {
  for (const HeaderVector& row : kHeaderVectors) {
    const Bytes header = hex(row.bytes);
    const auto headerLength = static_cast<ULONG>(header.size());
    for (const Source& source : sourcesFor(largestFieldOf(header))) {
      // The header, then one more byte, which is left where it is; or then enough that the object's
      // own block holds the largest header's bytes at the header's place.
      for (const char* after : {"EE", "EE DD DD DD DD DD DD DD DD DD"})
        for (bool nested : {false, true}) {
          SCOPED_TRACE(std::string(row.bytes) + " via " + source.name() + (nested ? " readHeader " : " loadHeader ") +
                       row.comment + ", then " + after);
          Reader reader(header + hex(after), source.how, source.chunk);
          TSLVHeaderDataTag hdr{1, 2, 3, 4};
          VARIANT_BOOL flag = 5;
          const HRESULT hr = nested ? reader.object->readHeader(&hdr, &flag) : reader.object->loadHeader(&hdr, &flag);
          EXPECT_EQ(hr, S_OK);
          EXPECT_EQ(flag, VARIANT_FALSE);
          EXPECT_EQ(hdr.recordType, row.recordType);
          EXPECT_EQ(hdr.schema, row.schema);
          EXPECT_EQ(hdr.byteValueLength, row.contentLength);
          EXPECT_EQ(hdr.headerLength, headerLength);
          EXPECT_EQ(stringModeOf(reader.object.get()), row.stringMode);
          // loadHeader makes the record current; readHeader only counts the header off.
          EXPECT_EQ(reader.unread(), nested ? 0u - headerLength : row.contentLength);
          BYTE next = 0;
          ASSERT_EQ(reader.object->loadByte(&next, &flag), S_OK);
          EXPECT_EQ(next, 0xEE);
        }
    }
  }
}

TEST(RecordReading, CutHeadersEndTheDataWithWhatCame) {
  for (const CutHeaderVector& row : kCutHeaderVectors) {
    const Bytes cut = hex(row.bytes);
    for (const Source& source : sourcesFor(largestFieldOf(cut))) {
      SCOPED_TRACE(std::string(row.bytes) + " via " + source.name() + " " + row.comment);
      // An empty record with the string mode set, then the cut header.
      Reader reader(hex("10 07") + cut, source.how, source.chunk);
      TSLVHeaderDataTag hdr{1, 2, 3, 4};
      VARIANT_BOOL flag = 0;
      ASSERT_EQ(reader.object->loadHeader(&hdr, &flag), S_OK);
      ASSERT_EQ(stringModeOf(reader.object.get()), 1u);

      EXPECT_EQ(reader.object->loadHeader(&hdr, &flag), S_OK);
      EXPECT_EQ(flag, VARIANT_TRUE);
      EXPECT_EQ(hdr.recordType, row.recordType);
      EXPECT_EQ(hdr.schema, row.schema);
      EXPECT_EQ(hdr.byteValueLength, 0u);
      EXPECT_EQ(hdr.headerLength, row.headerLength);
      EXPECT_EQ(reader.unread(), 0u);
      EXPECT_EQ(stringModeOf(reader.object.get()), row.typeWordTaken ? 0u : 1u);
      // At the end of the data the walk stays ended.
      EXPECT_EQ(reader.object->loadHeader(&hdr, &flag), S_OK);
      EXPECT_EQ(flag, VARIANT_TRUE);
      EXPECT_EQ(hdr.recordType, 0);
      if (source.how == Attach::stream) {
        EXPECT_EQ(reader.stream.position(), cut.size() + 2);
      }
    }
  }
}

TEST(RecordReading, WalkSkipsWhatIsLeftUnreadAndComesBackFromOverReads) {
  // Record 1: type 5, 4 bytes. Record 2: type 6, 2 bytes. Record 3: type 7, empty. With a tail of
  // empty records of type 8 the walk's headers have the largest header's room behind them, which is
  // the object's short way through its own block.
  for (const char* tail : {"", "00 08 00 08 00 08 00 08 00 08 00 08"}) {
    SCOPED_TRACE(std::string("tail: ") + tail);
    Reader reader(hex((std::string("40 05 04 01 02 03 04  40 06 02 0A 0B  00 07 ") + tail).c_str()), Attach::copy);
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
    EXPECT_EQ(hdr.headerLength, 2u);
    EXPECT_EQ(flag, VARIANT_FALSE);
    ASSERT_EQ(reader.object->loadHeader(&hdr, &flag), S_OK);
    if (*tail == '\0') {
      EXPECT_EQ(flag, VARIANT_TRUE);
      EXPECT_EQ(hdr.recordType, 0);
      EXPECT_EQ(reader.unread(), 0u);
    } else {
      EXPECT_EQ(flag, VARIANT_FALSE);
      EXPECT_EQ(hdr.recordType, 8);
    }

    // reset leads back to the first header.
    ASSERT_EQ(reader.object->reset(), S_OK);
    ASSERT_EQ(reader.object->loadHeader(&hdr, &flag), S_OK);
    EXPECT_EQ(hdr.recordType, 5);
  }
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
  FaultyStream::Call call;
  ULONG fromCall;
  HRESULT result;
  TSLVHeaderDataTag hdr;  // as readHeader leaves a header that held {1, 2, 3, 4}
  ULONG unreadAfter;      // under loadHeader, from a count of 0
  const char* comment;
};

const FailRow kFailures[] = {
    {"A1 23 00 07 01 2C", FaultyStream::kRead, 1, E_FAIL, {1, 2, 3, 4}, 0, "type word"},
    {"A1 23 00 07 01 2C", FaultyStream::kRead, 2, E_FAIL, {291, 0, 3, 2}, 0u - 2u, "schema"},
    {"A1 23 00 07 01 2C", FaultyStream::kRead, 3, E_FAIL, {291, 7, 0, 4}, 0u - 4u, "2-byte length"},
    {"C0 28 00 01 00 00", FaultyStream::kRead, 2, E_FAIL, {40, 1360, 0, 2}, 0u - 2u, "4-byte length: E_FAIL"},
    {"64 00 13 88 00 09 01", FaultyStream::kRead, 2, E_FAIL, {1, 2, 3, 4}, 0u - 2u, "extended type word"},
};

TEST(RecordReadingFromCallerStreams, AFailingReadIsPassedOnWithWhatWasFilledIn) {
  for (const FailRow& row : kFailures) {
    for (HRESULT failure : {E_FAIL, STG_E_INVALIDFUNCTION}) {
      SCOPED_TRACE(std::string(row.comment) + (failure == E_FAIL ? " E_FAIL" : " STG_E_INVALIDFUNCTION"));
      // The 4-byte length goes through loadULong, which answers every failure with E_FAIL.
      const HRESULT expected = (row.hdr.recordType == 40) ? E_FAIL : failure;
      Reader nested(hex(row.bytes), Attach::stream);
      nested.stream.faults.failure = failure;
      nested.stream.faults.failFrom[row.call] = row.fromCall;
      TSLVHeaderDataTag hdr{1, 2, 3, 4};
      VARIANT_BOOL flag = 5;
      EXPECT_EQ(nested.object->readHeader(&hdr, &flag), expected);
      EXPECT_EQ(hdr.recordType, row.hdr.recordType);
      EXPECT_EQ(hdr.schema, row.hdr.schema);
      EXPECT_EQ(hdr.byteValueLength, row.hdr.byteValueLength);
      EXPECT_EQ(hdr.headerLength, row.hdr.headerLength);
      EXPECT_EQ(flag, VARIANT_FALSE);

      Reader walking(hex(row.bytes), Attach::stream);
      walking.stream.faults.failure = failure;
      walking.stream.faults.failFrom[row.call] = row.fromCall;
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
  reader.stream.faults.failure = STG_E_INVALIDFUNCTION;
  reader.stream.faults.failFrom[FaultyStream::kSeek] = reader.stream.calls(FaultyStream::kSeek) + 1;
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
