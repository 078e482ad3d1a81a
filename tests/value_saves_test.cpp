// SPDX-License-Identifier: MIT
// Value saves: the stored bytes of every kind, with clamps and narrowing, read back through the loads.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "format/byte_order.h"
#include "serializer_fixture.h"
#include "test_bytes.h"

namespace {

using namespace tslv::test;
using Save = std::function<HRESULT(ISTSLV3*)>;

// Runs save calls through a serializer and compares the bytes they store, or the values they give
// when loaded again. A save is passed as a callable, and the bytes it put into a record come back
// for comparison with literal hex or for a fresh reader. The long round trip instead writes,
// rewinds and reads with one object, so it also checks that saves and loads agree on widths.
Bytes saved(const Save& save) { return recordContents(save); }

// Pins the stored form itself, which a round trip alone could not do if save and load shared a
// mistake. Negative arguments of the variable-width saves are stored as 0. saveEnum first narrows
// to a signed 16-bit value: 70000 becomes 4464 and is stored as 91 70, while 40000 becomes -25536
// and is clamped to 00.
TEST(ValueSaves, StoredBytesOfEveryKind) {
  struct Row {
    const char* name;
    Save save;
    // The expected content as hex text; an empty string stands for a save that adds no bytes.
    const char* bytes;
  } const rows[] = {
      {"saveByte 0xAB", [](ISTSLV3* w) { return w->saveByte(0xAB); }, "AB"},
      {"saveChar 0xFF", [](ISTSLV3* w) { return w->saveChar(0xFF); }, "FF"},
      {"saveSChar -2", [](ISTSLV3* w) { return w->saveSChar(-2); }, "FE"},
      {"saveShort -2", [](ISTSLV3* w) { return w->saveShort(-2); }, "FF FE"},
      {"saveUShort 0x1234", [](ISTSLV3* w) { return w->saveUShort(0x1234); }, "12 34"},
      {"saveLong 1", [](ISTSLV3* w) { return w->saveLong(1); }, "00 00 00 01"},
      {"saveLong -1", [](ISTSLV3* w) { return w->saveLong(-1); }, "FF FF FF FF"},
      {"saveULong 4000000000", [](ISTSLV3* w) { return w->saveULong(4000000000u); }, "EE 6B 28 00"},
      {"saveDouble 1.0", [](ISTSLV3* w) { return w->saveDouble(1.0); }, "3F F0 00 00 00 00 00 00"},
      {"saveDouble -2.5", [](ISTSLV3* w) { return w->saveDouble(-2.5); }, "C0 04 00 00 00 00 00 00"},
      {"save16_8 0", [](ISTSLV3* w) { return w->save16_8(0); }, "00"},
      {"save16_8 127", [](ISTSLV3* w) { return w->save16_8(127); }, "7F"},
      {"save16_8 128", [](ISTSLV3* w) { return w->save16_8(128); }, "80 80"},
      {"save16_8 1000", [](ISTSLV3* w) { return w->save16_8(1000); }, "83 E8"},
      {"save16_8 32767", [](ISTSLV3* w) { return w->save16_8(32767); }, "FF FF"},
      {"save16_8 -5", [](ISTSLV3* w) { return w->save16_8(-5); }, "00"},
      {"save32_16 5", [](ISTSLV3* w) { return w->save32_16(5); }, "00 05"},
      {"save32_16 32767", [](ISTSLV3* w) { return w->save32_16(32767); }, "7F FF"},
      {"save32_16 32768", [](ISTSLV3* w) { return w->save32_16(32768); }, "80 00 80 00"},
      {"save32_16 40000", [](ISTSLV3* w) { return w->save32_16(40000); }, "80 00 9C 40"},
      {"save32_16 65536", [](ISTSLV3* w) { return w->save32_16(65536); }, "80 01 00 00"},
      {"save32_16 max", [](ISTSLV3* w) { return w->save32_16(2147483647); }, "FF FF FF FF"},
      {"save32_16 -7", [](ISTSLV3* w) { return w->save32_16(-7); }, "00 00"},
      {"saveEnum 70000", [](ISTSLV3* w) { return w->saveEnum(70000); }, "91 70"},
      {"saveEnum 40000", [](ISTSLV3* w) { return w->saveEnum(40000); }, "00"},
      {"saveEnum 65541", [](ISTSLV3* w) { return w->saveEnum(65541); }, "05"},
      {"saveEnum -1", [](ISTSLV3* w) { return w->saveEnum(-1); }, "00"},
      {"saveEnum -32768", [](ISTSLV3* w) { return w->saveEnum(-32768); }, "00"},
      {"saveTwip -1", [](ISTSLV3* w) { return w->saveTwip(-1); }, "00 00"},
      {"saveTwipPoint 1000 720", [](ISTSLV3* w) { return w->saveTwipPoint(1000, 720); }, "03 E8 02 D0"},
      {"saveTwipPoint -1 3", [](ISTSLV3* w) { return w->saveTwipPoint(-1, 3); }, "00 00 00 03"},
      {"saveTwipSize 1 32768", [](ISTSLV3* w) { return w->saveTwipSize(1, 32768); }, "00 01 80 00 80 00"},
      {"saveTwipRect", [](ISTSLV3* w) { return w->saveTwipRect(10, 200, 5, 40000); }, "00 05 00 0A 80 00 9C 40 00 C8"},
      {"saveBlock",
       [](ISTSLV3* w) {
         BYTE b[] = {1, 2, 3};
         return w->saveBlock(b, 3);
       },
       "01 02 03"},
      {"saveBlock empty",
       [](ISTSLV3* w) {
         // A real array is needed although nothing is stored from it, because a null pointer is
         // refused even with a count of 0.
         BYTE b[] = {1};
         return w->saveBlock(b, 0);
       },
       ""},
  };
  for (const Row& row : rows) EXPECT_EQ(saved(row.save), hex(row.bytes)) << row.name;
}

TEST(ValueSaves, DoublesKeepAllTheirBits) {
  // Chosen for what ordinary arithmetic or comparison would hide: the sign of zero, the
  // infinities, the smallest denormal and NaNs with payload bits.
  const double values[] = {0.0,
                           -0.0,
                           1.0,
                           -2.5,
                           std::numeric_limits<double>::infinity(),
                           -std::numeric_limits<double>::infinity(),
                           std::numeric_limits<double>::denorm_min(),
                           tslv::format::doubleFromBits(0x7FF0000000001234ull),  // a signalling NaN payload
                           tslv::format::doubleFromBits(0xFFF8000000000001ull)};
  for (double value : values) {
    Reader reader(saved([value](ISTSLV3* w) { return w->saveDouble(value); }), Attach::copy);
    double back = 0;
    VARIANT_BOOL flag = 0;
    ASSERT_EQ(reader.object->loadDouble(&back, &flag), S_OK);
    // Compared as bits, since -0.0 == 0.0 would hide a lost sign and a NaN never equals itself.
    EXPECT_EQ(tslv::format::bitsFromDouble(back), tslv::format::bitsFromDouble(value));
  }
}

TEST(ValueSaves, VariableWidthFormsReadBackWithTheirClamps) {
  // Every 8/16 argument, and a spread of 16/32 ones, through save and load.
  Bytes all;
  auto w = newSerializer();
  ASSERT_EQ(w->initWrite(), S_OK);
  // One record takes all the values: 98176 bytes from the 8/16 saves and 30 from the 16/32 ones,
  // far more than 16 bits can count.
  ASSERT_EQ(w->startRecord(1, 1360), S_OK);
  // The counter is an int because a short could not get past 32767 to end the loop.
  for (int v = -32768; v <= 32767; ++v) ASSERT_EQ(w->save16_8(static_cast<short>(v)), S_OK);
  // Both sides of each change of form: 32767 is the last 2-byte value and 32768 the first 4-byte
  // one. The lowest LONG is written as a difference because 2147483648 does not fit a 32-bit int.
  const LONG wide[] = {-2147483647 - 1, -1, 0, 1, 32767, 32768, 65535, 65536, 0x12345678, 2147483647};
  for (LONG v : wide) ASSERT_EQ(w->save32_16(v), S_OK);
  ASSERT_EQ(w->endRecord(), S_OK);
  // Turns the same object from writing to reading its own output, which is possible only once the
  // record has been ended.
  ASSERT_EQ(w->reset(), S_OK);
  TSLVHeaderDataTag hdr{};
  VARIANT_BOOL flag = 0;
  // Must come before the loads: it sets the unread count to the record's length, which the last
  // check relies on.
  ASSERT_EQ(w->loadHeader(&hdr, &flag), S_OK);
  for (int v = -32768; v <= 32767; ++v) {
    unsigned short back = 0;
    ASSERT_EQ(w->load8_16(&back, &flag), S_OK);
    // Negative arguments were clamped when saved, so they come back as 0 and their sign is lost.
    ASSERT_EQ(back, v < 0 ? 0 : v);
  }
  for (LONG v : wide) {
    ULONG back = 0;
    ASSERT_EQ(w->load16_32(&back, &flag), S_OK);
    EXPECT_EQ(back, static_cast<ULONG>(v < 0 ? 0 : v));
  }
  // The header's length field is reused merely as a place for the count. A result of 0 shows that
  // the loads took exactly as many bytes as the saves wrote.
  EXPECT_EQ(w->get_UnreadBytesForCurRec(&hdr.byteValueLength), S_OK);
  EXPECT_EQ(hdr.byteValueLength, 0u) << "everything written was read";
}

// The pointer is checked before anything else: the serializer has not been set up for writing and
// the first count is 0, yet the answer is E_POINTER both times.
TEST(ValueSaves, NullBlockComesFirst) {
  auto w = newSerializer();
  EXPECT_EQ(w->saveBlock(nullptr, 0), E_POINTER);
  EXPECT_EQ(w->saveBlock(nullptr, 5), E_POINTER);
}

}  // namespace
