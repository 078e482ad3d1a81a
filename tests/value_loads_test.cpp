// SPDX-License-Identifier: MIT
// Value loads: every kind from its stored bytes, short reads, the unread count, and the error rows.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "format/byte_order.h"
#include "serializer_fixture.h"
#include "test_bytes.h"

namespace {

using namespace tslv::test;

// Feeds hex-coded bytes to an ISTSLV3 object and checks what its load methods hand back: the
// HRESULT, the value, the end flag and the unread count. A shared dispatcher calls the load picked
// by an enumerator and widens the result to 64 bits, so one table of rows can cover loads of
// different types. The later tests call the object directly for groups, blocks, null arguments and
// streams that fail or deliver little. The unread count is unsigned and starts at 0, so bytes
// taken without a loaded header make it wrap below zero.
enum class Kind { byte, chr, schar, shrt, ushort, lng, ulong, dbl, f8_16, f16_32, enm, twip };

// The enumerator's number is the index into this array, so both lists must keep the same order and
// length; a new Kind needs its name at the same place.
const char* kindName(Kind k) {
  static const char* const names[] = {"loadByte",  "loadChar",   "loadSChar", "loadShort", "loadUShort", "loadLong",
                                      "loadULong", "loadDouble", "load8_16",  "load16_32", "loadEnum",   "loadTwip"};
  return names[static_cast<int>(k)];
}

// Runs one load and widens its value: integers as numbers, doubles as their 64 bits.
HRESULT runLoad(ISTSLV3* object, Kind kind, std::int64_t* value, VARIANT_BOOL* flag) {
  // Stays E_FAIL if no case matches, in which event *value and *flag are left untouched.
  HRESULT hr = E_FAIL;
  switch (kind) {
    case Kind::byte: {
      // The starting value is a marker that differs from the 0 expected of an empty or failed
      // load, so a load that never writes its output shows up. The cases below use 7 for the same
      // purpose.
      BYTE v = 0xAA;
      hr = object->loadByte(&v, flag);
      *value = v;
      break;
    }
    case Kind::chr: {
      BYTE v = 0xAA;
      hr = object->loadChar(&v, flag);
      *value = v;
      break;
    }
    case Kind::schar: {
      // The signed type matters when widening: stored FF becomes -1 here, while the BYTE of
      // loadChar turns it into 255.
      signed char v = 7;
      hr = object->loadSChar(&v, flag);
      *value = v;
      break;
    }
    case Kind::shrt: {
      short v = 7;
      hr = object->loadShort(&v, flag);
      *value = v;
      break;
    }
    case Kind::ushort: {
      unsigned short v = 7;
      hr = object->loadUShort(&v, flag);
      *value = v;
      break;
    }
    case Kind::lng: {
      LONG v = 7;
      hr = object->loadLong(&v, flag);
      *value = v;
      break;
    }
    case Kind::ulong: {
      ULONG v = 7;
      hr = object->loadULong(&v, flag);
      *value = v;
      break;
    }
    case Kind::dbl: {
      // Passed on as a bit pattern, because comparing doubles would treat -0.0 as equal to 0.0 and
      // a NaN as unequal to itself.
      double v = 7;
      hr = object->loadDouble(&v, flag);
      *value = static_cast<std::int64_t>(tslv::format::bitsFromDouble(v));
      break;
    }
    case Kind::f8_16: {
      // Receives at most 15 bits. A first byte below 80 is the whole value; otherwise its top bit
      // is dropped and a second byte follows, so 83 E8 gives 0x03E8 = 1000.
      unsigned short v = 7;
      hr = object->load8_16(&v, flag);
      *value = v;
      break;
    }
    case Kind::f16_32: {
      // The same scheme in 16-bit units: with the top bit set, a second unit follows and 31 bits
      // remain, so 80 00 9C 40 gives 0x00009C40 = 40000.
      ULONG v = 7;
      hr = object->load16_32(&v, flag);
      *value = v;
      break;
    }
    case Kind::enm: {
      // Stored in the 8/16 form, not as a full int: 91 70 gives 0x1170 = 4464.
      int v = 7;
      hr = object->loadEnum(&v, flag);
      *value = v;
      break;
    }
    case Kind::twip: {
      LONG v = 7;
      hr = object->loadTwip(&v, flag);
      *value = v;
      break;
    }
  }
  return hr;
}

struct LoadRow {
  Kind kind;
  const char* input;
  // The value after widening by runLoad. For a fixed-width short read it holds the delivered bytes
  // in the high places and zeros below, as 01 02 03 gives 0x01020300; a cut variable-width value
  // is 0 instead.
  std::int64_t value;
  // True when the input ran out before the value was complete. Using up the last byte exactly does
  // not count: a lone AB loaded as a byte leaves the flag false.
  bool isEnd;
  // Bytes actually taken, including those of an incomplete value: 80 00 9C counts 3 although the
  // value is 0.
  ULONG consumed;
  const char* comment;
};

// Gives expected doubles the same 64-bit form that runLoad produces, so the table compares bits
// and not numbers.
std::int64_t bits(double d) { return static_cast<std::int64_t>(tslv::format::bitsFromDouble(d)); }

const LoadRow kLoadRows[] = {
    {Kind::byte, "AB", 0xAB, false, 1, ""},
    {Kind::byte, "", 0, true, 0, "nothing left"},
    {Kind::chr, "FF", 255, false, 1, "unsigned"},
    {Kind::schar, "FF", -1, false, 1, "signed"},
    {Kind::schar, "80", -128, false, 1, ""},
    {Kind::shrt, "FF FE", -2, false, 2, ""},
    {Kind::shrt, "AB", static_cast<short>(0xAB00), true, 1, "short read: delivered bytes are the high ones"},
    {Kind::ushort, "12 34", 0x1234, false, 2, ""},
    {Kind::lng, "00 00 00 01", 1, false, 4, ""},
    {Kind::lng, "FF FF FF FF", -1, false, 4, ""},
    {Kind::lng, "01 02 03", 0x01020300, true, 3, "short read"},
    {Kind::lng, "80 00 00 00 77", -2147483647 - 1, false, 4, "takes only its own bytes"},
    {Kind::ulong, "EE 6B 28 00", 4000000000LL, false, 4, ""},
    {Kind::dbl, "3F F0 00 00 00 00 00 00", bits(1.0), false, 8, ""},
    {Kind::dbl, "C0 04 00 00 00 00 00 00", bits(-2.5), false, 8, ""},
    {Kind::dbl, "80 00 00 00 00 00 00 00", bits(-0.0), false, 8, "negative zero keeps its sign"},
    {Kind::dbl, "7F F0 00 00 00 00 00 00", bits(INFINITY), false, 8, ""},
    {Kind::dbl, "7F F0 00 00 00 00 12 34", 0x7FF0000000001234LL, false, 8, "a NaN payload unchanged"},
    {Kind::dbl, "3F F0", 0x3FF0000000000000LL, true, 2, "short read"},
    {Kind::f8_16, "00", 0, false, 1, ""},
    {Kind::f8_16, "7F", 127, false, 1, "last short form"},
    {Kind::f8_16, "80 80", 128, false, 2, "first long form"},
    {Kind::f8_16, "83 E8", 1000, false, 2, ""},
    {Kind::f8_16, "FF FF", 32767, false, 2, "largest"},
    {Kind::f8_16, "80 05", 5, false, 2, "long form of a small value"},
    {Kind::f8_16, "80", 0, true, 1, "second byte missing"},
    {Kind::f8_16, "", 0, true, 0, ""},
    {Kind::f16_32, "00 05", 5, false, 2, ""},
    {Kind::f16_32, "7F FF", 32767, false, 2, "last short form"},
    {Kind::f16_32, "80 00 80 00", 32768, false, 4, "first long form"},
    {Kind::f16_32, "80 00 9C 40", 40000, false, 4, ""},
    {Kind::f16_32, "80 01 00 00", 65536, false, 4, ""},
    {Kind::f16_32, "FF FF FF FF", 2147483647, false, 4, "largest"},
    {Kind::f16_32, "80 00 00 05", 5, false, 4, "long form of a small value"},
    {Kind::f16_32, "AB", 0, true, 1, "one byte: never a partial value"},
    {Kind::f16_32, "80 00 9C", 0, true, 3, "second unit cut"},
    {Kind::enm, "91 70", 4464, false, 2, ""},
    {Kind::enm, "05", 5, false, 1, ""},
    {Kind::enm, "80", 0, true, 1, ""},
    {Kind::twip, "80 00 9C 40", 40000, false, 4, ""},
    {Kind::twip, "FF FF FF FF", 2147483647, false, 4, ""},
};

TEST(ValueLoads, DecodeStoredBytesInEveryAttachment) {
  // The decoding must not depend on how the bytes are attached, so the whole table runs once for
  // each way.
  for (Attach how : kAllAttachments) {
    for (const LoadRow& row : kLoadRows) {
      SCOPED_TRACE(std::string(kindName(row.kind)) + " on " + row.input + " via " + attachName(how) + " " +
                   row.comment);
      Reader reader(hex(row.input), how);
      std::int64_t value = 0;
      // 5 is neither VARIANT_TRUE (-1) nor VARIANT_FALSE (0), so a load that leaves the flag alone
      // fails the check below.
      VARIANT_BOOL flag = 5;
      EXPECT_EQ(runLoad(reader.object.get(), row.kind, &value, &flag), S_OK);
      EXPECT_EQ(value, row.value);
      EXPECT_EQ(flag, row.isEnd ? VARIANT_TRUE : VARIANT_FALSE);
      // The unread count starts at 0 and drops by exactly the bytes consumed.
      EXPECT_EQ(reader.unread(), 0u - row.consumed);
    }
  }
}

TEST(ValueLoads, CrossTheRecordEndIntoTheFollowingBytes) {
  // A record of 2 content bytes, then another record: loadLong takes 4 bytes all the same.
  Reader reader(hex("40 05 02 00 01 00 05"), Attach::copy);
  TSLVHeaderDataTag hdr{};
  VARIANT_BOOL flag = 0;
  // The header takes the first 3 bytes and sets the unread count to the record's 2 content bytes.
  ASSERT_EQ(reader.object->loadHeader(&hdr, &flag), S_OK);
  LONG value = 0;
  EXPECT_EQ(reader.object->loadLong(&value, &flag), S_OK);
  // 00 01 comes from this record and 00 05 from the start of the next one; the load does not stop
  // at the record's end.
  EXPECT_EQ(value, 0x00010005);
  EXPECT_EQ(flag, VARIANT_FALSE);
  // 2 unread bytes less 4 taken is -2, which wraps to 0xFFFFFFFE.
  EXPECT_EQ(reader.unread(), 0xFFFFFFFEu);
}

TEST(ValueLoads, TwipGroupsReadInStoredOrder) {
  // Stored as left, top, right, bottom, while the arguments go top, bottom, left, right. The third
  // value is in the long form, so the group takes 2 + 2 + 4 + 2 = 10 bytes.
  Reader reader(hex("00 05 00 0A 80 00 9C 40 00 C8"), Attach::copy);
  LONG top = -1, bottom = -1, left = -1, right = -1;
  VARIANT_BOOL flag = 5;
  EXPECT_EQ(reader.object->loadTwipRect(&top, &bottom, &left, &right, &flag), S_OK);
  EXPECT_EQ(left, 5);
  EXPECT_EQ(top, 10);
  EXPECT_EQ(right, 40000);
  EXPECT_EQ(bottom, 200);
  EXPECT_EQ(flag, VARIANT_FALSE);
  EXPECT_EQ(reader.unread(), 0u - 10u);

  Reader point(hex("03 E8 02 D0"), Attach::copy);
  LONG x = -1, y = -1;
  EXPECT_EQ(point.object->loadTwipPoint(&x, &y, &flag), S_OK);
  EXPECT_EQ(x, 1000);
  EXPECT_EQ(y, 720);
  // Each member picks its own width: 00 01 is a short 1, then 80 00 80 00 is a long 32768.
  Reader size(hex("00 01 80 00 80 00"), Attach::copy);
  EXPECT_EQ(size.object->loadTwipSize(&x, &y, &flag), S_OK);
  EXPECT_EQ(x, 1);
  EXPECT_EQ(y, 32768);
}

// Running out of bytes is no error, so the remaining members are still attempted and come back as
// 0. The caller learns of the cut from the flag alone, since the result stays S_OK.
TEST(ValueLoads, TwipGroupCutShortGoesOnAndFlagsTheLastMember) {
  // The stream ends inside x: both members 0, flag set, S_OK.
  Reader cutInX(hex("80"), Attach::copy);
  LONG x = -1, y = -1;
  VARIANT_BOOL flag = 0;
  EXPECT_EQ(cutInX.object->loadTwipPoint(&x, &y, &flag), S_OK);
  EXPECT_EQ(x, 0);
  EXPECT_EQ(y, 0);
  EXPECT_EQ(flag, VARIANT_TRUE);
  // The single byte was consumed although it gave no value, hence 0 - 1.
  EXPECT_EQ(cutInX.unread(), 0xFFFFFFFFu);

  // x complete, y missing.
  Reader cutInY(hex("00 07"), Attach::copy);
  EXPECT_EQ(cutInY.object->loadTwipPoint(&x, &y, &flag), S_OK);
  EXPECT_EQ(x, 7);
  EXPECT_EQ(y, 0);
  EXPECT_EQ(flag, VARIANT_TRUE);
}

TEST(ValueLoads, BlockDeliversBytesAndLeavesTheRestOfTheBuffer) {
  Reader reader(hex("01 02 03"), Attach::copy);
  // Filled with 9 so that bytes past the delivered ones can be seen to stay as they were: unlike
  // the short integer loads, a short block is not padded with zeros.
  BYTE buffer[5] = {9, 9, 9, 9, 9};
  VARIANT_BOOL flag = 0;
  EXPECT_EQ(reader.object->loadBlock(buffer, 5, &flag), S_OK);
  EXPECT_EQ(Bytes(buffer, buffer + 5), hex("01 02 03 09 09"));
  EXPECT_EQ(flag, VARIANT_TRUE);
  EXPECT_EQ(reader.unread(), 0u - 3u);

  // A block of 0 bytes touches nothing, not even a flag that was set.
  EXPECT_EQ(reader.object->loadBlock(buffer, 0, &flag), S_OK);
  EXPECT_EQ(flag, VARIANT_TRUE);
  // The pointer is checked even when the count is 0.
  EXPECT_EQ(reader.object->loadBlock(nullptr, 0, &flag), E_UNEXPECTED);
}

// The answer is E_NOTIMPL before any argument is looked at, so even null pointers give the same
// code and the 4 stored bytes stay unread.
TEST(ValueLoads, FloatIsNotImplementedAndTouchesNothing) {
  Reader reader(hex("3F 80 00 00"), Attach::copy);
  float value = 1.5f;
  VARIANT_BOOL flag = 5;
  EXPECT_EQ(reader.object->loadFloat(&value, &flag), E_NOTIMPL);
  EXPECT_EQ(value, 1.5f);
  EXPECT_EQ(flag, 5);
  EXPECT_EQ(reader.object->loadFloat(nullptr, nullptr), E_NOTIMPL);
  EXPECT_EQ(reader.unread(), 0u);
}

TEST(ValueLoads, NullArgumentsAndMissingStream) {
  auto fresh = newSerializer();  // no main stream
  Reader reader(hex("00 00 00 00 00 00 00 00"), Attach::copy);
  for (Kind kind : {Kind::byte, Kind::chr, Kind::schar, Kind::shrt, Kind::ushort, Kind::lng, Kind::ulong, Kind::dbl,
                    Kind::f8_16, Kind::f16_32, Kind::enm, Kind::twip}) {
    SCOPED_TRACE(kindName(kind));
    std::int64_t value = 0;
    VARIANT_BOOL flag = 5;
    // Without a stream the call is refused before the outputs are touched, so the flag keeps its
    // 5.
    EXPECT_EQ(runLoad(fresh.get(), kind, &value, &flag), E_UNEXPECTED);
    EXPECT_EQ(flag, 5);
    // The end flag is a required argument: a null one is refused even though bytes are available.
    EXPECT_EQ(runLoad(reader.object.get(), kind, &value, nullptr), E_UNEXPECTED);
  }
  BYTE b = 0;
  EXPECT_EQ(reader.object->loadByte(nullptr, nullptr), E_UNEXPECTED);
  LONG l = 0;
  VARIANT_BOOL flag = 0;
  EXPECT_EQ(reader.object->loadTwipPoint(&l, nullptr, &flag), E_UNEXPECTED);
  EXPECT_EQ(reader.object->loadTwipSize(nullptr, &l, &flag), E_UNEXPECTED);
  EXPECT_EQ(reader.object->loadTwipRect(&l, &l, nullptr, &l, &flag), E_POINTER);  // this one says E_POINTER
  // With all pointers valid, the missing stream is what is reported, and that code is E_UNEXPECTED
  // here too.
  EXPECT_EQ(fresh->loadTwipRect(&l, &l, &l, &l, &flag), E_UNEXPECTED);
  EXPECT_EQ(fresh->loadBlock(&b, 1, &flag), E_UNEXPECTED);
  // Confirms that the argument checks come before the read: a refused load must not move the
  // stream, or later loads would be out of step.
  EXPECT_EQ(reader.unread(), 0u);  // nothing was read
}

// ---- Caller streams that fail or deliver little ------------------------------------------------

TEST(ValueLoadsFromCallerStreams, AFailingReadIsPassedOnExceptByLoadULong) {
  for (Kind kind : {Kind::byte, Kind::schar, Kind::shrt, Kind::ushort, Kind::lng, Kind::ulong, Kind::dbl, Kind::f8_16,
                    Kind::f16_32, Kind::enm, Kind::twip}) {
    SCOPED_TRACE(kindName(kind));
    // The first byte has its top bit set, so the variable-width loads would want a second unit if
    // the first read succeeded.
    Reader reader(hex("81 02 03 04 05 06 07 08"), Attach::stream);
    reader.stream.faults.failure = STG_E_INVALIDFUNCTION;
    // Reads fail from the first one on, so no byte is delivered to any of these loads.
    reader.stream.faults.failFrom[FaultyStream::kRead] = 1;
    std::int64_t value = 1;
    VARIANT_BOOL flag = 5;
    EXPECT_EQ(runLoad(reader.object.get(), kind, &value, &flag), kind == Kind::ulong ? E_FAIL : STG_E_INVALIDFUNCTION);
    // On failure the outputs are still written: value 0 and flag false replace the 1 and the 5. A
    // caller must therefore go by the HRESULT, because a false flag does not mean the value is
    // complete.
    EXPECT_EQ(value, 0);
    EXPECT_EQ(flag, VARIANT_FALSE);
    EXPECT_EQ(reader.unread(), 0u);
  }
}

TEST(ValueLoadsFromCallerStreams, SecondUnitFailureKeepsTheFirstCounted) {
  Reader reader(hex("80 00 9C 40"), Attach::stream);
  // The 32-bit form is fetched in two reads of 2 bytes; the first delivers 80 00 and the second
  // fails.
  reader.stream.faults.failFrom[FaultyStream::kRead] = 2;
  ULONG value = 1;
  VARIANT_BOOL flag = 5;
  EXPECT_EQ(reader.object->load16_32(&value, &flag), E_FAIL);
  EXPECT_EQ(value, 0u);
  // The first unit has left the stream, so it must be counted even though the load failed;
  // otherwise the count and the position would disagree.
  EXPECT_EQ(reader.unread(), 0u - 2u);
  EXPECT_EQ(reader.stream.position(), 2u);

  // Members of a twip group already read keep their values; the rest stay 0.
  Reader group(hex("00 05 00 0A 80 00 9C 40 00 C8"), Attach::stream);
  // Reads 1 and 2 deliver left and top, and read 3, the first unit of right, fails. Unlike running
  // out of bytes, an error ends the group: bottom is not attempted and 4 bytes are counted.
  group.stream.faults.failFrom[FaultyStream::kRead] = 3;
  LONG top = -1, bottom = -1, left = -1, right = -1;
  EXPECT_EQ(group.object->loadTwipRect(&top, &bottom, &left, &right, &flag), E_FAIL);
  EXPECT_EQ(left, 5);
  EXPECT_EQ(top, 10);
  EXPECT_EQ(right, 0);
  EXPECT_EQ(bottom, 0);
  EXPECT_EQ(group.unread(), 0u - 4u);
}

TEST(ValueLoadsFromCallerStreams, ChunkedDeliveryIsAShortReadThatStaysInStep) {
  // A stream that delivers fewer bytes than asked, though more are there: the load reports the
  // short read, and the unread count and the stream position agree on what was consumed.
  for (ULONG chunk : {1u, 2u, 3u, 7u}) {
    SCOPED_TRACE(chunk);
    Reader reader(hex("01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10"), Attach::stream);
    reader.stream.faults.largestRead = chunk;
    LONG value = 0;
    VARIANT_BOOL flag = 0;
    ASSERT_EQ(reader.object->loadLong(&value, &flag), S_OK);
    EXPECT_EQ(flag, chunk < 4 ? VARIANT_TRUE : VARIANT_FALSE);
    const ULONG taken = chunk < 4 ? chunk : 4;
    EXPECT_EQ(reader.unread(), 0u - taken);
    EXPECT_EQ(reader.stream.position(), taken);
    BYTE block[8] = {};
    ASSERT_EQ(reader.object->loadBlock(block, 8, &flag), S_OK);
    const ULONG blockTaken = chunk < 8 ? chunk : 8;
    EXPECT_EQ(reader.unread(), 0u - taken - blockTaken);
    EXPECT_EQ(reader.stream.position(), taken + blockTaken);
    // The stored bytes count up from 1, so the block's first byte tells where it began. With chunk
    // 3 the long takes 01 02 03 and the block must start at 04.
    EXPECT_EQ(block[0], taken + 1);
  }
}

TEST(ValueLoadsFromCallerStreams, SuccessCodesOtherThanSOk) {
  // S_FALSE for a short read: loadDouble passes it on, the other loads answer S_OK.
  Reader reader(hex("3F F0 00"), Attach::stream);
  reader.stream.faults.shortReadIsFalse = true;
  double d = 0;
  VARIANT_BOOL flag = 0;
  EXPECT_EQ(reader.object->loadDouble(&d, &flag), S_FALSE);
  EXPECT_EQ(flag, VARIANT_TRUE);
  EXPECT_EQ(tslv::format::bitsFromDouble(d), 0x3FF0000000000000ull);

  Reader shortLong(hex("01 02"), Attach::stream);
  shortLong.stream.faults.shortReadIsFalse = true;
  LONG l = 0;
  EXPECT_EQ(shortLong.object->loadLong(&l, &flag), S_OK);
  EXPECT_EQ(l, 0x01020000);

  // loadBlock passes the code on and still counts what came, so that the next header skip lands
  // where the stream is: the record's 6 bytes are 2 read + 4 skipped, then the next header.
  Reader block(hex("40 05 06 AA BB CC DD EE FF 00 09"), Attach::stream);
  block.stream.faults.shortReadIsFalse = true;
  TSLVHeaderDataTag hdr{};
  ASSERT_EQ(block.object->loadHeader(&hdr, &flag), S_OK);
  // Set only after the header is loaded, so that the limit affects the block and not the header's
  // own reads.
  block.stream.faults.largestRead = 2;
  BYTE bytes[4] = {};
  EXPECT_EQ(block.object->loadBlock(bytes, 4, &flag), S_FALSE);
  EXPECT_EQ(flag, VARIANT_TRUE);
  // 6 content bytes less the 2 delivered, not less the 4 asked for. Counting 4 would leave 2 to
  // skip, and the next header would be read from inside this record.
  EXPECT_EQ(block.unread(), 4u);
  block.stream.faults.largestRead = 0;  // no limit
  ASSERT_EQ(block.object->loadHeader(&hdr, &flag), S_OK);
  EXPECT_EQ(hdr.recordType, 9);
  EXPECT_EQ(flag, VARIANT_FALSE);
}

// The reported count is capped at the number of bytes requested. Taking 1004 at its word would
// push the unread count far off and upset the skip to the next header.
TEST(ValueLoadsFromCallerStreams, AStreamClaimingMoreThanAskedIsHeldToTheCount) {
  // Every full Read reports 1000 bytes more than it delivered.
  FaultyStream stream(hex("01 02 03 04"));
  stream.faults.overstatement = 1000;
  auto object = newSerializer();
  ASSERT_EQ(object->init(&stream), S_OK);
  LONG value = 0;
  VARIANT_BOOL flag = 0;
  EXPECT_EQ(object->loadLong(&value, &flag), S_OK);
  EXPECT_EQ(value, 0x01020304);
  ULONG unread = 0;
  EXPECT_EQ(object->get_UnreadBytesForCurRec(&unread), S_OK);
  EXPECT_EQ(unread, 0u - 4u);
  object.reset();
}

}  // namespace
