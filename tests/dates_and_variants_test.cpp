// SPDX-License-Identifier: MIT
// Dates, times of day and variants: the stored bytes of the saves, the loads over stored bytes, a
// round trip over the whole range checked against day arithmetic of its own, and the variant load of
// every type.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "format/byte_order.h"
#include "serializer_fixture.h"
#include "test_bytes.h"
#if !defined(_WIN32)
#include "platform/posix/fault_injection.h"
#endif

namespace {

using namespace tslv::test;
using tslv::format::bitsFromDouble;
using tslv::format::doubleFromBits;
using tslv::format::loadBigEndian32;
using Save = std::function<HRESULT(ISTSLV3*)>;

// The platform's layout, which the stand-in copies.
static_assert(sizeof(VARIANT) == 24 && offsetof(VARIANT, vt) == 0 && offsetof(VARIANT, lVal) == 8);
// The three WORD fields year, month and day of week come before wDay, which puts it at offset 6.
// wMilliseconds is the eighth and last WORD, at 14.
static_assert(sizeof(SYSTEMTIME) == 16 && offsetof(SYSTEMTIME, wDay) == 6 && offsetof(SYSTEMTIME, wMilliseconds) == 14);

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInfinity = std::numeric_limits<double>::infinity();
// 2000-01-01 13:45:30 as SystemTimeToVariantTime builds it.
const double k2000At134530 = doubleFromBits(0x40E1D5D2582D82D8ull);

Bytes saved(const Save& save) { return recordContents(save); }

// The day number is the Julian Day Number less one, which puts DATE 0 at 2415018 (00 24 D9 AA). So
// 36526 gives 2451544, or 00 25 68 58. The conversion goes through calendar labels, not a plain
// addition: -115863 would add up to 2299155, but its label 1582-10-10 read as a Julian-calendar
// date gives 2299165, or 00 23 15 1D.
TEST(DatesAndVariants, SavesStoreDayNumbersAndSeconds) {
  struct Row {
    const char* name;
    Save save;
    // Expected contents as hex text: big-endian 32-bit values, the day number first and then the
    // seconds since midnight. 13:45:30 is 13 * 3600 + 45 * 60 + 30 = 49530, or 00 00 C1 7A.
    const char* bytes;
  } const rows[] = {
      {"saveDate 2000-01-01", [](ISTSLV3* w) { return w->saveDate(36526.0); }, "00 25 68 58"},
      {"saveTime 13:45:30", [](ISTSLV3* w) { return w->saveTime(0.5732638888888889); }, "00 00 C1 7A"},
      {"saveDateTime 2000-01-01 13:45:30", [](ISTSLV3* w) { return w->saveDateTime(k2000At134530); },
       "00 25 68 58 00 00 C1 7A"},
      {"saveDate 1582-10-10, taken as a Julian-calendar date", [](ISTSLV3* w) { return w->saveDate(-115863.0); },
       "00 23 15 1D"},
      {"saveDateTime -1.5, 1899-12-29 12:00", [](ISTSLV3* w) { return w->saveDateTime(-1.5); },
       "00 24 D9 A9 00 00 A8 C0"},
      {"saveDateTime 0.99999999 rounds to the next midnight", [](ISTSLV3* w) { return w->saveDateTime(0.99999999); },
       "00 24 D9 AB 00 00 00 00"},
      {"saveDateTime 2958465.999995 rounds into 10000-01-01",
       [](ISTSLV3* w) { return w->saveDateTime(2958465.999995); }, "00 51 FE 2C 00 00 00 00"},
      // A DATE the platform refuses leaves a SYSTEMTIME of zeros: day number 1721024, time 0.
      {"saveDateTime 1e10", [](ISTSLV3* w) { return w->saveDateTime(1e10); }, "00 1A 42 C0 00 00 00 00"},
      {"saveDateTime -657435, a day before year 100", [](ISTSLV3* w) { return w->saveDateTime(-657435.0); },
       "00 1A 42 C0 00 00 00 00"},
      {"saveDateTime 2958466, year 10000", [](ISTSLV3* w) { return w->saveDateTime(2958466.0); },
       "00 1A 42 C0 00 00 00 00"},
      {"saveDateTime +inf", [](ISTSLV3* w) { return w->saveDateTime(kInfinity); }, "00 1A 42 C0 00 00 00 00"},
      {"saveDateTime -inf", [](ISTSLV3* w) { return w->saveDateTime(-kInfinity); }, "00 1A 42 C0 00 00 00 00"},
      {"saveDate 1e10", [](ISTSLV3* w) { return w->saveDate(1e10); }, "00 1A 42 C0"},
      {"saveTime 1e10", [](ISTSLV3* w) { return w->saveTime(1e10); }, "00 00 00 00"},
      // The platform does not refuse NaN: it splits it as 1899-12-30 00:00.
      {"saveDateTime NaN", [](ISTSLV3* w) { return w->saveDateTime(kNaN); }, "00 24 D9 AA 00 00 00 00"},
  };
  // EXPECT rather than ASSERT, so one failing row does not hide the rows after it.
  for (const Row& row : rows) EXPECT_EQ(saved(row.save), hex(row.bytes)) << row.name;
}

enum class Part { date, time, dateTime };

// Lets the tests below run one body over the three date loads, which share a signature.
HRESULT runLoad(ISTSLV3* object, Part part, DATE* date, VARIANT_BOOL* flag) {
  switch (part) {
    case Part::date:
      return object->loadDate(date, flag);
    case Part::time:
      return object->loadTime(date, flag);
    case Part::dateTime:
      return object->loadDateTime(date, flag);
  }
  // Reached only by a value outside the enumeration. No caller expects E_FAIL, so such a value
  // would show up as a test failure.
  return E_FAIL;
}

// The load undoes the save's numbering by the platform's own calendar: 00 25 68 58 is 2451544, and
// 2451544 - 2415018 = 36526. A short read fills the missing low bytes with zeros and still
// succeeds, with only the flag telling: 00 25 becomes 0x00250000 = 2424832, and less 2415018 that
// is 9814.
TEST(DatesAndVariants, LoadsJoinStoredValuesIntoADate) {
  struct Row {
    Part part;
    const char* input;
    // Kept as bits so that the comparison is exact to the last place and tells 0.0 from -0.0.
    std::uint64_t date;  // its bits
    bool isEnd;
    // Bytes the load takes from the input. In a short read this is what was there, not the size of
    // the value.
    ULONG consumed;
    const char* comment;
  } const rows[] = {
      {Part::date, "00 25 68 58", bitsFromDouble(36526.0), false, 4, "2000-01-01"},
      {Part::date, "00 25 68 58 77", bitsFromDouble(36526.0), false, 4, "takes only its own bytes"},
      {Part::date, "00 23 15 1D", bitsFromDouble(-115853.0), false, 4, "1582-10-10 read back as 1582-10-20"},
      {Part::date, "00 00 00 00", 0, false, 4, "4713 BC, refused by the platform: DATE 0"},
      {Part::date, "00 25", bitsFromDouble(9814.0), true, 2, "short read: 00 25 00 00 is 1926-11-13"},
      {Part::date, "", 0, true, 0, "nothing left: day number 0"},
      // A time alone leaves year, month and day 0, which the platform takes as 1999-11-30.
      {Part::time, "00 00 C1 7A", 0x40E1D1D2582D82D8ull, false, 4, "13:45:30"},
      {Part::time, "FF FF FF FF", 0x40E1D1BFFFE7BA38ull, false, 4, "-1 s: the second before that day"},
      {Part::time, "00 01 51 80", bitsFromDouble(36495.0), false, 4, "86400 s: 24:00, the next day"},
      {Part::dateTime, "00 25 68 58 00 00 C1 7A", bitsFromDouble(k2000At134530), false, 8, "2000-01-01 13:45:30"},
      {Part::dateTime, "00 25 68 58 00 01", 0x40E1D5D845C8A0CEull, true, 6,
       "time cut: 00 01 00 00 is 65536 s, 18:12:16"},
      {Part::dateTime, "00 25 68 58", bitsFromDouble(36526.0), true, 4, "no time at all"},
  };
  // The same rows go through each way of attaching the input, since the results must not depend on
  // where the bytes come from.
  for (Attach how : kAllAttachments) {
    for (const Row& row : rows) {
      SCOPED_TRACE(std::string(row.input) + " via " + attachName(how) + ": " + row.comment);
      Reader reader(hex(row.input), how);
      // 7.5 and, below, 5 are results no row expects, so an output the load fails to write is
      // noticed.
      DATE date = 7.5;
      VARIANT_BOOL flag = 5;
      EXPECT_EQ(runLoad(reader.object.get(), row.part, &date, &flag), S_OK);
      EXPECT_EQ(bitsFromDouble(date), row.date) << date;
      // VARIANT_TRUE is -1, so the flag is compared with the exact constant and another nonzero
      // value would fail.
      EXPECT_EQ(flag, row.isEnd ? VARIANT_TRUE : VARIANT_FALSE);
      // The expected count starts at 0 and goes down as bytes are taken, wrapping as an unsigned
      // number: after 4 bytes it is 0 - 4, which is 4294967292 in 32 bits.
      EXPECT_EQ(reader.unread(), 0u - row.consumed);
    }
  }
}

// Lets the chosen read of a load fail and checks three things: the stream's own error code comes
// back, the date is set to 0, and no further read is tried.
TEST(DatesAndVariants, DateLoadsStopAtTheFirstFailingRead) {
  for (Part part : {Part::date, Part::dateTime}) {
    for (ULONG failingRead : {1u, 2u}) {
      // A date alone is expected to take one read, so it has no second one to fail. The date-time
      // reads its day number and its seconds separately.
      if (part == Part::date && failingRead == 2) continue;
      SCOPED_TRACE(testing::Message() << "read " << failingRead << " fails");
      Reader reader(hex("00 25 68 58 00 00 C1 7A"), Attach::stream);
      reader.stream.faults.failure = STG_E_INVALIDFUNCTION;
      // Counted after the reader is attached, so that reads made while attaching are not taken for
      // the load's own.
      const ULONG readsBefore = reader.stream.calls(FaultyStream::kRead);
      // The fault is set by the absolute number of the call. With r reads already made, r + 1 is
      // the load's first read and r + 2 its second.
      reader.stream.faults.failFrom[FaultyStream::kRead] = readsBefore + failingRead;
      DATE date = 7.5;
      VARIANT_BOOL flag = 0;
      EXPECT_EQ(runLoad(reader.object.get(), part, &date, &flag), STG_E_INVALIDFUNCTION);
      // Holds for the date-time's second read as well: the day number was read by then, but no
      // half-finished date may reach the caller.
      EXPECT_EQ(date, 0.0);
      EXPECT_EQ(reader.stream.calls(FaultyStream::kRead) - readsBefore, failingRead) << "nothing read after it";
    }
  }
}

// A refused call must leave no trace: the outputs keep their marker values and the position in the
// input does not move.
TEST(DatesAndVariants, DateLoadsRefuseNullsAndAMissingStream) {
  for (Part part : {Part::date, Part::time, Part::dateTime}) {
    // Nothing has been attached for reading here, so the refusal comes from the object's state and
    // not from the arguments, which are both valid.
    auto detached = newSerializer();
    DATE date = 7.5;
    VARIANT_BOOL flag = 5;
    EXPECT_EQ(runLoad(detached.get(), part, &date, &flag), E_UNEXPECTED);
    EXPECT_EQ(date, 7.5);
    EXPECT_EQ(flag, 5);
    // The input holds enough for a date or a time, so a null pointer is the only reason left to
    // refuse.
    Reader reader(hex("00 25 68 58"), Attach::copy);
    EXPECT_EQ(runLoad(reader.object.get(), part, nullptr, &flag), E_UNEXPECTED);
    EXPECT_EQ(runLoad(reader.object.get(), part, &date, nullptr), E_UNEXPECTED);
    EXPECT_EQ(flag, 5);
    EXPECT_EQ(date, 7.5);
    EXPECT_EQ(reader.unread(), 0u) << "nothing read";
  }
}

// Day arithmetic of the test's own, for the calendar the stream stores: Julian-calendar days before
// 1582-10-15 and Gregorian ones from then on. Day numbers of labels by Fliegel and Van Flandern's
// formulas, labels of day numbers by Richards' algorithm.
constexpr std::int64_t kFirstGregorianDay = 2299161;  // Julian Day Number of 1582-10-15

// Relies on integer division truncating toward zero: (m - 14) / 12 is -1 for January and February
// and 0 for the other months, which counts those two months with the year before. 2000-01-01 gives
// 2451545.
std::int64_t julianDayNumber(std::int64_t y, std::int64_t m, std::int64_t d) {
  // The label packed as yyyymmdd picks the calendar. 1582-10-10 packs to 15821010, below the
  // limit, and gives 580594 - 11520 + 305 + 10 + 1729777 = 2299166, one more than the number the
  // stream stores for it.
  if (y * 10000 + m * 100 + d < 15821015) return 367 * y - 7 * (y + 5001 + (m - 9) / 7) / 4 + 275 * m / 9 + d + 1729777;
  return d - 32075 + 1461 * (y + 4800 + (m - 14) / 12) / 4 + 367 * (m - 2 - (m - 14) / 12 * 12) / 12 -
         3 * ((y + 4900 + (m - 14) / 12) / 100) / 4;
}

// The inverse of julianDayNumber, except for the labels 1582-10-05 to 1582-10-14, which it never
// returns. The time fields stay zero, so the result is midnight until the caller fills them in.
SYSTEMTIME labelsOf(std::int64_t jdn) {
  std::int64_t f = jdn + 1401;
  // Adds the days by which the Gregorian calendar has moved ahead. For 2299166 the term is 9470941
  // / 146097 = 64, then 64 * 3 / 4 - 38 = 10, and the label comes out as 1582-10-20 instead of
  // 1582-10-10.
  if (jdn >= kFirstGregorianDay) f += (4 * jdn + 274277) / 146097 * 3 / 4 - 38;
  const std::int64_t e = 4 * f + 3;
  const std::int64_t h = 5 * (e % 1461 / 4) + 2;
  SYSTEMTIME st{};
  st.wDay = static_cast<WORD>(h % 153 / 5 + 1);
  st.wMonth = static_cast<WORD>((h / 153 + 2) % 12 + 1);
  // Needs wMonth from the line above. (14 - wMonth) / 12 is 1 for January and February and 0
  // otherwise, moving those two months into the next year.
  st.wYear = static_cast<WORD>(e / 1461 - 4716 + (14 - st.wMonth) / 12);
  return st;
}

TEST(DatesAndVariants, RoundTripOverTheWholeRange) {
  // Whole seconds on days across years 100 to 9999, each saved as a date-time and as a date. The
  // stored day number is that of the platform's labels, and reading gives the labels of the stored
  // day: the same, but for the ten labels 1582-10-05 to 1582-10-14, which come back ten days later.
  std::vector<DATE> dates;
  for (std::int64_t day = -657434, i = 0; day <= 2958465; day += 1009, ++i) {
    // 7919 has no factor in common with 86400, so the second of the day differs from sample to
    // sample over the few thousand days taken here. The second sample, for instance, is at
    // 02:11:59.
    const double fraction = static_cast<double>(i * 7919 % 86400) / 86400.0;
    // A negative DATE counts its days backward but its time of day forward, so the fraction has to
    // be subtracted: -1.5 is noon of day -1, not midday of day -2.
    dates.push_back(static_cast<double>(day) + (day < 0 ? -fraction : fraction));
  }
  // The first and last day of the range, at midnight and at 23:59:59, and the days on both sides
  // of the ten labels: -115869 is 1582-10-04, -115868 is 10-05, -115859 is 10-14 and -115858 is
  // 10-15.
  for (double edge : {-657434.0, -657434.99998842592, 2958465.0, 2958465.99998842592, -115869.5, -115868.5, -115863.0,
                      -115859.25, -115858.25, 0.0, -1.5}) {
    dates.push_back(edge);
  }

  auto w = newSerializer();
  ASSERT_EQ(w->initWrite(), S_OK);
  ASSERT_EQ(w->startRecord(1, 1360), S_OK);
  std::vector<std::uint32_t> dayNumbers, seconds;
  std::vector<DATE> backWithTime, backAlone;
  for (DATE date : dates) {
    SYSTEMTIME st{};
    ASSERT_EQ(VariantTimeToSystemTime(date, &st), TRUE) << date;
    // The stream's day number is one less than the Julian Day Number. labelsOf takes the latter,
    // hence the + 1 two lines down.
    dayNumbers.push_back(static_cast<std::uint32_t>(julianDayNumber(st.wYear, st.wMonth, st.wDay) - 1));
    seconds.push_back((st.wHour * 60u + st.wMinute) * 60u + st.wSecond);
    SYSTEMTIME back = labelsOf(dayNumbers.back() + 1);
    DATE expected = 0;
    ASSERT_EQ(SystemTimeToVariantTime(&back, &expected), TRUE);
    // Has to be taken before the time fields are filled in, because a date saved alone comes back
    // as midnight.
    backAlone.push_back(expected);
    back.wHour = st.wHour;
    back.wMinute = st.wMinute;
    back.wSecond = st.wSecond;
    ASSERT_EQ(SystemTimeToVariantTime(&back, &expected), TRUE);
    backWithTime.push_back(expected);
    ASSERT_EQ(w->saveDateTime(date), S_OK);
    // Each date thus takes 12 bytes of the record: day number and seconds from saveDateTime, then
    // the day number again. The length check and the offsets 0, 4 and 8 below depend on this
    // order.
    ASSERT_EQ(w->saveDate(date), S_OK);
  }
  ASSERT_EQ(w->endRecord(), S_OK);

  BYTE* bytes = nullptr;
  ULONG count = 0;
  ASSERT_EQ(w->getWriteBuf(&bytes, &count), S_OK);
  // A copy of the test's own, so that the object's buffer can be freed at once while the stored
  // values are compared further down.
  const Bytes stream(bytes, bytes + count);
  CoTaskMemFree(bytes);
  // Turns the same object from writing to reading what it has just written.
  ASSERT_EQ(w->reset(), S_OK);
  TSLVHeaderDataTag hdr{};
  VARIANT_BOOL flag = 0;
  ASSERT_EQ(w->loadHeader(&hdr, &flag), S_OK);
  ASSERT_EQ(hdr.byteValueLength, dates.size() * 12);
  const BYTE* stored = stream.data() + hdr.headerLength;
  // Two positions move together: stored steps through the copied bytes, while the object advances
  // by its own loads. The loads are therefore ASSERTed, since a failed one would put the later
  // comparisons out of step.
  for (std::size_t i = 0; i < dates.size(); ++i, stored += 12) {
    SCOPED_TRACE(testing::Message() << "DATE " << dates[i]);
    EXPECT_EQ(loadBigEndian32(stored), dayNumbers[i]);
    EXPECT_EQ(loadBigEndian32(stored + 4), seconds[i]);
    EXPECT_EQ(loadBigEndian32(stored + 8), dayNumbers[i]);
    DATE back = 0;
    ASSERT_EQ(w->loadDateTime(&back, &flag), S_OK);
    EXPECT_EQ(bitsFromDouble(back), bitsFromDouble(backWithTime[i])) << back;
    ASSERT_EQ(w->loadDate(&back, &flag), S_OK);
    EXPECT_EQ(bitsFromDouble(back), bitsFromDouble(backAlone[i])) << back;
    EXPECT_EQ(flag, VARIANT_FALSE);
  }
}

// ---- Variants -----------------------------------------------------------------------------------

// A variant of the given type whose every other byte is a pattern, so that any byte a load should
// not touch shows.
VARIANT patterned(VARTYPE type) {
  VARIANT v;
  std::memset(&v, 0xCD, sizeof v);
  // Set after the fill, which would otherwise overwrite the type.
  v.vt = type;
  return v;
}

// Takes the whole object, with the unused bytes of its union and its reserved fields, which a
// comparison of members would miss.
Bytes bytesOf(const VARIANT& v) {
  const auto* at = reinterpret_cast<const BYTE*>(&v);
  return Bytes(at, at + sizeof v);
}

// A load may change only the member its type names. A VT_I2 load, for instance, may write the two
// bytes of iVal and must leave the type and the other bytes as they were. Types that are refused
// consume no input and leave the flag alone.
TEST(DatesAndVariants, VariantLoadsTheKindItsTypeNames) {
  struct Row {
    VARTYPE type;
    const char* input;
    HRESULT result;
    std::function<void(VARIANT&)> member;  // sets what the load leaves in the variant
    // -1 is VARIANT_TRUE, the end reached during the load, and 0 is VARIANT_FALSE.
    short flag;                            // 5: untouched
    ULONG consumed;
    const char* comment;
  } const rows[] = {
      {VT_I2, "FF FE", S_OK, [](VARIANT& v) { v.iVal = -2; }, 0, 2, ""},
      {VT_UI2, "FF FE", S_OK, [](VARIANT& v) { v.uiVal = 65534; }, 0, 2, ""},
      {VT_I4, "FF FF FF FE", S_OK, [](VARIANT& v) { v.lVal = -2; }, 0, 4, ""},
      {VT_I4, "01 02", S_OK, [](VARIANT& v) { v.lVal = 0x01020000; }, -1, 2, "short read"},
      {VT_UI4, "EE 6B 28 00", S_OK, [](VARIANT& v) { v.ulVal = 4000000000u; }, 0, 4, ""},
      {VT_R8, "3F F0 00 00 00 00 00 00", S_OK, [](VARIANT& v) { v.dblVal = 1.0; }, 0, 8, ""},
      {VT_DATE, "00 25 68 58", S_OK, [](VARIANT& v) { v.date = 36526.0; }, 0, 4, "a date, never a date-time"},
      {VT_I1, "FF", S_OK, [](VARIANT& v) { v.bVal = 0xFF; }, 0, 1, "the 8-bit member"},
      {VT_UI1, "AB", S_OK, [](VARIANT& v) { v.bVal = 0xAB; }, 0, 1, ""},
      {VT_UI1, "", S_OK, [](VARIANT& v) { v.bVal = 0; }, -1, 0, "nothing left"},
      {VT_R4, "3F 80 00 00", E_NOTIMPL, [](VARIANT&) {}, 5, 0, "single precision has no layout"},
      {VT_EMPTY, "00 00 00 01", E_UNEXPECTED, [](VARIANT&) {}, 5, 0, ""},
      {VT_NULL, "00 00 00 01", E_UNEXPECTED, [](VARIANT&) {}, 5, 0, ""},
      {VT_CY, "00 00 00 01", E_UNEXPECTED, [](VARIANT&) {}, 5, 0, ""},
      {VT_BOOL, "00 00 00 01", E_UNEXPECTED, [](VARIANT&) {}, 5, 0, ""},
      {20, "00 00 00 01", E_UNEXPECTED, [](VARIANT&) {}, 5, 0, "64-bit integers"},
      {0x4003, "00 00 00 01", E_UNEXPECTED, [](VARIANT&) {}, 5, 0, "by reference"},
  };
  for (Attach how : kAllAttachments) {
    for (const Row& row : rows) {
      SCOPED_TRACE(testing::Message() << "type " << row.type << " on " << row.input << " via " << attachName(how) << " "
                                      << row.comment);
      Reader reader(hex(row.input), how);
      VARIANT v = patterned(row.type);
      VARIANT expected = patterned(row.type);
      // The expected variant starts from the same pattern and gets only the row's change, so the
      // byte comparison covers both what is written and what is left alone.
      row.member(expected);
      VARIANT_BOOL flag = 5;
      EXPECT_EQ(reader.object->load(&v, &flag), row.result);
      EXPECT_EQ(bytesOf(v), bytesOf(expected));
      EXPECT_EQ(flag, row.flag);
      EXPECT_EQ(reader.unread(), 0u - row.consumed);
    }
  }
}

// The string layout is not an argument of load. It comes from the header read last, so each row
// loads its header first.
TEST(DatesAndVariants, VariantLoadsStringsInTheModeOfTheLastHeader) {
  struct Row {
    const char* input;  // a header first: bit 4 of its first byte sets the length-prefixed layout
    HRESULT result;
    bool stored;           // whether bstrVal is overwritten
    // A null BSTR and an empty one are different results here: count 0 gives the first and count 1
    // the second.
    const char16_t* text;  // null: a null BSTR
    const char* comment;
  } const rows[] = {
      {"00 07 41 42 00", S_OK, true, u"AB", "legacy"},
      {"00 07 00", S_OK, true, nullptr, "legacy, a lone terminator: no text"},
      {"00 07", E_FAIL, false, nullptr, "legacy, nothing left: the member keeps what it held"},
      {"10 07 00 00 00 01 41", S_OK, true, u"", "length-prefixed, count 1: the empty text"},
      {"10 07 00 00 00 00", S_OK, true, nullptr, "length-prefixed, count 0: no text"},
      {"10 07 00 00 00 02 41 42", S_OK, true, u"AB", "length-prefixed"},
      {"10 07 00 00", E_FAIL, false, nullptr, "length-prefixed, count cut"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.input) + ": " + row.comment);
    Reader reader(hex(row.input), Attach::copy);
    TSLVHeaderDataTag hdr{};
    VARIANT_BOOL flag = 0;
    ASSERT_EQ(reader.object->loadHeader(&hdr, &flag), S_OK);
    VARIANT v = patterned(VT_BSTR);
    const VARIANT before = v;
    EXPECT_EQ(reader.object->load(&v, &flag), row.result);
    EXPECT_EQ(v.vt, VT_BSTR);
    if (!row.stored) {
      EXPECT_EQ(bytesOf(v), bytesOf(before));
      // Also skips the SysFreeString below: bstrVal still holds the fill pattern, which is no
      // string to free.
      continue;
    }
    if (row.text == nullptr) {
      EXPECT_EQ(v.bstrVal, nullptr);
    } else {
      ASSERT_NE(v.bstrVal, nullptr);
      // Compared over the length the BSTR carries, not up to a terminator, so an extra or missing
      // character at the end shows.
      EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(v.bstrVal), SysStringLen(v.bstrVal)),
                std::u16string(row.text));
    }
    SysFreeString(v.bstrVal);
  }
}

TEST(DatesAndVariants, VariantLoadRefusesNullsAndAMissingStream) {
  auto detached = newSerializer();
  VARIANT v = patterned(VT_I4);
  const VARIANT before = v;
  VARIANT_BOOL flag = 5;
  EXPECT_EQ(detached->load(&v, &flag), E_UNEXPECTED);
  // A complete VT_I4 value, so the null pointer alone can cause the refusals.
  Reader reader(hex("00 00 00 01"), Attach::copy);
  EXPECT_EQ(reader.object->load(nullptr, &flag), E_UNEXPECTED);
  EXPECT_EQ(reader.object->load(&v, nullptr), E_UNEXPECTED);
  EXPECT_EQ(bytesOf(v), bytesOf(before));
  EXPECT_EQ(flag, 5);
  EXPECT_EQ(reader.unread(), 0u);
}

#if !defined(_WIN32)
// Native build only: its global memory can be made to fail.

TEST(DatesAndVariants, SavesWithoutRoomForTheRecordAreRefused) {
  auto w = newSerializer();
  ASSERT_EQ(w->initWrite(), S_OK);
  // Set after initWrite has succeeded and before startRecord, so that it is the record's own
  // memory that cannot be had.
  tslv::posix::failGlobalAllocationsFrom(1);
  ASSERT_EQ(w->startRecord(1, 1360), S_OK);  // opened without room for its contents
  // A save into a record without a buffer reports E_UNEXPECTED. Running out of room in a record
  // that has one gives E_OUTOFMEMORY, as the next test shows.
  EXPECT_EQ(w->saveDate(36526.0), E_UNEXPECTED);
  EXPECT_EQ(w->saveTime(0.5), E_UNEXPECTED);
  EXPECT_EQ(w->saveDateTime(36526.5), E_UNEXPECTED);
  tslv::posix::failGlobalAllocationsFrom(0);
}

TEST(DatesAndVariants, DateTimeSaveKeepsTheDateWhenTheTimeCannotBeTaken) {
  // The record buffer full after a block of each size in turn, then no memory at all: the
  // date-time goes in whole, as its date alone, or not at all.
  const Bytes stored = hex("00 25 68 58 00 00 C1 7A");
  // Indexed by the number of 4-byte values kept: 0 for nothing, 1 for the date alone, 2 for date
  // and time.
  bool seen[3] = {false, false, false};
  // Moves the fill level one byte at a time across the point where the buffer has to grow, so the
  // test need not know its exact capacity.
  for (ULONG size = 4000; size <= 4200; ++size) {
    SCOPED_TRACE(testing::Message() << "after a block of " << size);
    auto w = newSerializer();
    ASSERT_EQ(w->initWrite(), S_OK);
    ASSERT_EQ(w->startRecord(1, 1360), S_OK);
    Bytes block(size, 0x3C);
    ASSERT_EQ(w->saveBlock(block.data(), size), S_OK);
    tslv::posix::failGlobalAllocationsFrom(1);
    const HRESULT hr = w->saveDateTime(k2000At134530);
    // Memory is given back before endRecord, so only the date-time save runs without it.
    tslv::posix::failGlobalAllocationsFrom(0);
    ASSERT_EQ(w->endRecord(), S_OK);
    BYTE* bytes = nullptr;
    ULONG count = 0;
    ASSERT_EQ(w->getWriteBuf(&bytes, &count), S_OK);
    Reader reader(Bytes(bytes, bytes + count), Attach::copy);
    CoTaskMemFree(bytes);
    TSLVHeaderDataTag hdr{};
    VARIANT_BOOL flag = 0;
    ASSERT_EQ(reader.object->loadHeader(&hdr, &flag), S_OK);
    Bytes contents(hdr.byteValueLength);
    ASSERT_EQ(reader.object->loadBlock(contents.data(), hdr.byteValueLength, &flag), S_OK);
    const std::size_t kept = contents.size() - size;
    // A date left in the record without its time still counts as a failure: with 4 bytes kept the
    // caller gets E_OUTOFMEMORY although the record has grown.
    EXPECT_EQ(hr, kept == 8 ? S_OK : E_OUTOFMEMORY);
    // ASSERT, because kept is then used as a length into stored and, divided by 4, as an index
    // into seen.
    ASSERT_TRUE(kept == 0 || kept == 4 || kept == 8) << kept;
    EXPECT_EQ(Bytes(contents.begin() + size, contents.end()), Bytes(stored.begin(), stored.begin() + kept));
    seen[kept / 4] = true;
  }
  // Without this the test could pass with a range of sizes that never meets the full buffer.
  EXPECT_TRUE(seen[0] && seen[1] && seen[2]) << "each outcome happened";
}
#endif

}  // namespace
