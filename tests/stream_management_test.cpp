// SPDX-License-Identifier: MIT
// Attaching input, moving the main stream, its size, the unread count and handing out its contents.
#include <gtest/gtest.h>

#include <cstring>

#include "serializer_fixture.h"
#include "test_bytes.h"

namespace {

using namespace tslv::test;

struct Taken {
  BYTE* bytes = nullptr;
  ULONG count = 0;
  ~Taken() { CoTaskMemFree(bytes); }
  Bytes asBytes() const { return Bytes(bytes, bytes + count); }
};

TEST(StreamManagement, ANewObjectHasNoMainStream) {
  auto object = newSerializer();
  ULONG value = 7;
  EXPECT_EQ(object->get_Size(&value), E_UNEXPECTED);
  EXPECT_EQ(value, 7u);
  EXPECT_EQ(object->reset(), E_FAIL);
  EXPECT_EQ(object->seek(0), E_FAIL);
  EXPECT_EQ(object->close(), S_OK);
  EXPECT_EQ(object->get_UnreadBytesForCurRec(&value), S_OK);
  EXPECT_EQ(value, 0u);
  BYTE marker = 0;
  BYTE* buffer = &marker;
  value = 7;
  EXPECT_EQ(object->getWriteBuf(&buffer, &value), E_UNEXPECTED);
  EXPECT_EQ(buffer, &marker);
  EXPECT_EQ(value, 0u);
}

TEST(StreamManagement, NullArgumentsChangeNothing) {
  Reader reader(hex("40 05 01 AA"), Attach::copy);
  TSLVHeaderDataTag hdr{};
  VARIANT_BOOL flag = 0;
  ASSERT_EQ(reader.object->loadHeader(&hdr, &flag), S_OK);
  EXPECT_EQ(reader.object->initRead(nullptr, 0), E_POINTER);
  EXPECT_EQ(reader.object->initRead(nullptr, 100), E_POINTER);
  EXPECT_EQ(reader.object->initRead2(nullptr, 0), E_POINTER);
  EXPECT_EQ(reader.object->init(nullptr), E_POINTER);
  EXPECT_EQ(reader.object->get_Size(nullptr), E_POINTER);
  EXPECT_EQ(reader.object->get_UnreadBytesForCurRec(nullptr), E_POINTER);
  Taken taken;
  EXPECT_EQ(reader.object->getWriteBuf(nullptr, &taken.count), E_POINTER);
  EXPECT_EQ(reader.object->getWriteBuf(&taken.bytes, nullptr), E_POINTER);
  // Still attached where it was: the record's byte is next.
  EXPECT_EQ(reader.unread(), 1u);
  BYTE b = 0;
  ASSERT_EQ(reader.object->loadByte(&b, &flag), S_OK);
  EXPECT_EQ(b, 0xAA);
}

TEST(StreamManagement, EmptyInput) {
  for (Attach how : kAllAttachments) {
    SCOPED_TRACE(attachName(how));
    Reader reader({}, how);
    ULONG size = 7;
    EXPECT_EQ(reader.object->get_Size(&size), S_OK);
    EXPECT_EQ(size, 0u);
    LONG l = 5;
    VARIANT_BOOL flag = 0;
    EXPECT_EQ(reader.object->loadLong(&l, &flag), S_OK);
    EXPECT_EQ(flag, VARIANT_TRUE);
    Taken taken;
    EXPECT_EQ(reader.object->getWriteBuf(&taken.bytes, &taken.count), S_OK);
    EXPECT_NE(taken.bytes, nullptr);  // a buffer of no bytes, still the caller's to free
    EXPECT_EQ(taken.count, 0u);
  }
}

TEST(StreamManagement, InitReadCopiesTheCallersBytes) {
  Bytes input = hex("40 05 02 AA BB");
  auto object = newSerializer();
  ASSERT_EQ(object->initRead(input.data(), static_cast<ULONG>(input.size())), S_OK);
  std::memset(input.data(), 0, input.size());
  ULONG size = 0;
  EXPECT_EQ(object->get_Size(&size), S_OK);
  EXPECT_EQ(size, 5u);
  Taken taken;
  ASSERT_EQ(object->getWriteBuf(&taken.bytes, &taken.count), S_OK);
  EXPECT_EQ(taken.asBytes(), hex("40 05 02 AA BB"));
}

TEST(StreamManagement, InitRead2ReadsTheCallersWholeBlockInPlace) {
  // The blocks outlive the object, as a caller's must.
  GlobalBlock block(hex("00 05 00 06"));
  GlobalBlock fixed(hex("00 07"), GMEM_FIXED);
  auto object = newSerializer();
  ASSERT_EQ(object->initRead2(block.asArgument(), 1), S_OK);  // the length is not looked at
  ULONG size = 0;
  EXPECT_EQ(object->get_Size(&size), S_OK);
  EXPECT_EQ(size, GlobalSize(block.handle()));
  // In place: a change the caller makes is what the object reads.
  auto* bytes = static_cast<BYTE*>(GlobalLock(block.handle()));
  bytes[3] = 0x09;
  GlobalUnlock(block.handle());
  TSLVHeaderDataTag hdr{};
  VARIANT_BOOL flag = 0;
  ASSERT_EQ(object->loadHeader(&hdr, &flag), S_OK);
  ASSERT_EQ(object->loadHeader(&hdr, &flag), S_OK);
  EXPECT_EQ(hdr.recordType, 9);
  // Letting go of it leaves the block to its owner, who frees it (the fixture does, once).
  EXPECT_EQ(object->close(), S_OK);
  EXPECT_EQ(GlobalSize(block.handle()), 4u);

  // A fixed block is read in place as well.
  ASSERT_EQ(object->initRead2(fixed.asArgument(), 0), S_OK);
  ASSERT_EQ(object->loadHeader(&hdr, &flag), S_OK);
  EXPECT_EQ(hdr.recordType, 7);
}

TEST(StreamManagement, InitTakesAReferenceAndRewindsTheCallersStream) {
  FaultyStream stream(hex("00 05 00 06"));
  LARGE_INTEGER two{};
  two.QuadPart = 2;
  ASSERT_EQ(stream.Seek(two, STREAM_SEEK_SET, nullptr), S_OK);
  {
    auto object = newSerializer();
    ASSERT_EQ(object->init(&stream), S_OK);
    EXPECT_EQ(stream.references(), 2u);
    EXPECT_EQ(stream.position(), 0u);
    TSLVHeaderDataTag hdr{};
    VARIANT_BOOL flag = 0;
    ASSERT_EQ(object->loadHeader(&hdr, &flag), S_OK);
    EXPECT_EQ(hdr.recordType, 5);
    // Attaching it again only rewinds.
    ASSERT_EQ(object->init(&stream), S_OK);
    EXPECT_EQ(stream.references(), 2u);
    EXPECT_EQ(stream.position(), 0u);
    EXPECT_EQ(object->close(), S_OK);
    EXPECT_EQ(stream.references(), 1u);
    ASSERT_EQ(object->init(&stream), S_OK);
  }
  EXPECT_EQ(stream.references(), 1u);  // released with the object
}

TEST(StreamManagement, InitWhoseRewindFailsKeepsTheStream) {
  FaultyStream stream(hex("00 05"));
  stream.faults.failure = STG_E_INVALIDFUNCTION;
  stream.faults.failFrom[FaultyStream::kSeek] = 1;
  auto object = newSerializer();
  EXPECT_EQ(object->init(&stream), STG_E_INVALIDFUNCTION);
  EXPECT_EQ(stream.references(), 2u);
  EXPECT_EQ(object->reset(), E_FAIL);  // every failed Seek is E_FAIL here
  EXPECT_EQ(object->seek(1), E_FAIL);
  object.reset();
  EXPECT_EQ(stream.references(), 1u);
}

TEST(StreamManagement, SeekAndResetMoveAndClearTheUnreadCount) {
  Reader reader(hex("40 05 03 AA BB CC 00 06"), Attach::copy);
  TSLVHeaderDataTag hdr{};
  VARIANT_BOOL flag = 0;
  ASSERT_EQ(reader.object->loadHeader(&hdr, &flag), S_OK);
  ASSERT_EQ(reader.object->seek(3), S_OK);  // over the contents
  EXPECT_EQ(reader.unread(), 0u);
  ASSERT_EQ(reader.object->loadHeader(&hdr, &flag), S_OK);
  EXPECT_EQ(hdr.recordType, 6);

  // Before the start: refused, and nothing moves.
  ASSERT_EQ(reader.object->reset(), S_OK);
  ASSERT_EQ(reader.object->loadHeader(&hdr, &flag), S_OK);
  EXPECT_EQ(reader.object->seek(-4), E_FAIL);
  EXPECT_EQ(reader.unread(), 3u);
  BYTE b = 0;
  ASSERT_EQ(reader.object->loadByte(&b, &flag), S_OK);
  EXPECT_EQ(b, 0xAA);
  ASSERT_EQ(reader.object->seek(-4), S_OK);  // exactly to the start
  ASSERT_EQ(reader.object->loadHeader(&hdr, &flag), S_OK);
  EXPECT_EQ(hdr.recordType, 5);
  // Past the end is allowed; there is nothing to read there.
  ASSERT_EQ(reader.object->seek(100), S_OK);
  ASSERT_EQ(reader.object->loadByte(&b, &flag), S_OK);
  EXPECT_EQ(flag, VARIANT_TRUE);
}

TEST(StreamManagement, StringModeSurvivesAttachingAndMoving) {
  Reader reader(hex("10 07"), Attach::copy);
  TSLVHeaderDataTag hdr{};
  VARIANT_BOOL flag = 0;
  ASSERT_EQ(reader.object->loadHeader(&hdr, &flag), S_OK);
  BYTE other[] = {0x00, 0x05};
  ASSERT_EQ(reader.object->initRead(other, 2), S_OK);
  ASSERT_EQ(reader.object->seek(1), S_OK);
  ASSERT_EQ(reader.object->reset(), S_OK);
  ASSERT_EQ(reader.object->close(), S_OK);
  EXPECT_EQ(static_cast<tslv::CSSTSLV*>(reader.object.get())->stringMode(), 1u);
}

TEST(StreamManagement, GetWriteBufHandsOutEverythingAndPutsThePositionBack) {
  for (Attach how : kAllAttachments) {
    SCOPED_TRACE(attachName(how));
    Reader reader(hex("40 05 02 AA BB 00 06"), how);
    TSLVHeaderDataTag hdr{};
    VARIANT_BOOL flag = 0;
    ASSERT_EQ(reader.object->loadHeader(&hdr, &flag), S_OK);
    Taken taken;
    ASSERT_EQ(reader.object->getWriteBuf(&taken.bytes, &taken.count), S_OK);
    EXPECT_EQ(taken.asBytes(), hex("40 05 02 AA BB 00 06"));
    BYTE b = 0;
    ASSERT_EQ(reader.object->loadByte(&b, &flag), S_OK);
    EXPECT_EQ(b, 0xAA);
    EXPECT_EQ(reader.unread(), 1u);  // untouched by getWriteBuf
  }
}

TEST(StreamManagement, GetWriteBufAndSizeUnderFailingStreams) {
  struct Row {
    FaultyStream::Call call;
    ULONG fromCall;
    ULONG chunk;
    HRESULT result;
    ULONG count;
    bool bufferHandedOut;
  } const rows[] = {
      {FaultyStream::kStat, 1, 0xFFFFFFFFu, S_OK, 0, true},                    // no size: an empty copy
      {FaultyStream::kSeek, 2, 0xFFFFFFFFu, STG_E_INVALIDFUNCTION, 0, false},  // remembering the position
      {FaultyStream::kSeek, 3, 0xFFFFFFFFu, STG_E_INVALIDFUNCTION, 0, false},  // the rewind
      {FaultyStream::kRead, 1, 0xFFFFFFFFu, STG_E_INVALIDFUNCTION, 0, true},
      {FaultyStream::kRead, 0, 3, E_FAIL, 0, true},                           // a short Read
      {FaultyStream::kSeek, 4, 0xFFFFFFFFu, STG_E_INVALIDFUNCTION, 5, true},  // the way back
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << "call kind " << row.call << " from " << row.fromCall);
    Reader reader(hex("01 02 03 04 05"), Attach::stream);  // init's rewind was Seek call 1
    reader.stream.faults.failure = STG_E_INVALIDFUNCTION;
    reader.stream.faults.failFrom[row.call] = row.fromCall;
    reader.stream.faults.largestRead = row.chunk;
    BYTE marker = 0;
    BYTE* buffer = &marker;
    ULONG count = 9;
    EXPECT_EQ(reader.object->getWriteBuf(&buffer, &count), row.result);
    EXPECT_EQ(count, row.count);
    EXPECT_EQ(buffer != &marker, row.bufferHandedOut);
    if (buffer != &marker) CoTaskMemFree(buffer);
  }

  Reader reader(hex("01 02 03"), Attach::stream);
  reader.stream.faults.failure = STG_E_INVALIDFUNCTION;
  reader.stream.faults.failFrom[FaultyStream::kStat] = 1;
  ULONG size = 9;
  EXPECT_EQ(reader.object->get_Size(&size), STG_E_INVALIDFUNCTION);
  EXPECT_EQ(size, 0u);
}

}  // namespace

namespace {

using tslv::test::Reader;

TEST(StreamManagementPositions, GetWriteBufPutsBackAPositionBeyond2To31) {
  // A record of 4 GiB - 1 bytes skipped on a short input leaves the position far beyond the end.
  Reader reader(tslv::test::hex("C0 05 FF FF FF FF 01 02"), tslv::test::Attach::copy);
  TSLVHeaderDataTag hdr{};
  VARIANT_BOOL flag = 0;
  ASSERT_EQ(reader.object->loadHeader(&hdr, &flag), S_OK);
  ASSERT_EQ(reader.object->loadHeader(&hdr, &flag), S_OK);
  EXPECT_EQ(flag, VARIANT_TRUE);
  BYTE* bytes = nullptr;
  ULONG count = 0;
  EXPECT_EQ(reader.object->getWriteBuf(&bytes, &count), S_OK);
  EXPECT_EQ(count, 8u);
  CoTaskMemFree(bytes);
  // Still beyond the end: nothing to read, and going back by the record's length is refused only if
  // it would pass the start.
  BYTE b = 0;
  ASSERT_EQ(reader.object->loadByte(&b, &flag), S_OK);
  EXPECT_EQ(flag, VARIANT_TRUE);
  EXPECT_EQ(reader.object->seek(-2147483647 - 1), S_OK);
}

}  // namespace
