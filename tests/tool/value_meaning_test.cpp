// SPDX-License-Identifier: MIT
// One meaning for the same bytes on every surface: a day number names the same civil date in the
// tool's dumps and in the generated code's tslv::gen::Date (the format's calendar: Julian before
// 1582-10-15), checked against dates worked by hand and Python's Gregorian calendar; a double shows
// the same shortest digits that read back as it in the text form and in JSON.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <string>

#include "serializer/csstslv.h"
#include "tests/test_bytes.h"
#include "tools/iso_dates.h"
#include "tools/output.h"
#include "tools/printers.h"
#include "tools/read_ahead_buffer.h"
#include "tools/schema.h"
#include "tools/walker.h"
#include "tslv/generated.h"

namespace {

using namespace tslv::tool;
using tslv::gen::Date;
using tslv::test::Bytes;

std::string civil(const Date& date) {
  std::int64_t year = 0;
  unsigned month = 0, day = 0;
  if (!date.toCivil(year, month, day)) return "(none)";
  // ISO 8601: a sign for years outside 0 to 9999.
  const char* sign = year < 0 ? "-" : year > 9999 ? "+" : "";
  char text[40];
  std::snprintf(text, sizeof text, "%s%04lld-%02u-%02u", sign, static_cast<long long>(year < 0 ? -year : year), month,
                day);
  return text;
}

std::string toolDate(std::int32_t dayNumber) {
  char text[24];
  return isoDate(dayNumber, text) ? std::string(text) : "(none)";
}

TEST(ValueMeaning, DayNumbersNameOneCivilDateInTheToolAndTheGeneratedCode) {
  // Julian Day Numbers of the astronomical tables (less 1) of Julian-calendar dates before 1582-10-15
  // and Gregorian ones from it on; years numbered as ISO 8601 does (0 is 1 BC).
  struct Row {
    std::int32_t dayNumber;
    std::int64_t year;
    unsigned month, day;
    const char* iso;
  } const rows[] = {
      {-1036, -4715, 3, 1, "-4715-03-01"},    // the first day both conversions keep exactly
      {1721422, 0, 12, 31, "0000-12-31"},     // 1 BC
      {1721423, 1, 1, 1, "0001-01-01"},       // Julian Day 1721424
      {1757582, 100, 1, 1, "0100-01-01"},     //
      {2268923, 1499, 12, 23, "1499-12-23"},  // 1500-01-01 in the proleptic Gregorian calendar
      {2268991, 1500, 2, 29, "1500-02-29"},   // a Julian leap day Gregorian years lack
      {2299159, 1582, 10, 4, "1582-10-04"},   // the last Julian day
      {2299160, 1582, 10, 15, "1582-10-15"},  // the first Gregorian one, the next day
      {2451544, 2000, 1, 1, "2000-01-01"},    //
      {13689324, 32767, 12, 31, "+32767-12-31"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.iso);
    EXPECT_EQ(toolDate(row.dayNumber), row.iso);
    EXPECT_EQ(civil(Date{row.dayNumber}), toolDate(row.dayNumber));
    EXPECT_EQ(Date::fromCivil(row.year, row.month, row.day).dayNumber, row.dayNumber);
  }
  // Outside the exact range neither gives a date.
  for (const std::int32_t dayNumber : {-1037, 13689325, std::numeric_limits<std::int32_t>::min()}) {
    EXPECT_EQ(toolDate(dayNumber), "(none)") << dayNumber;
    EXPECT_EQ(civil(Date{dayNumber}), "(none)") << dayNumber;
  }
  // The proleptic Gregorian conversion is there by its own name.
  std::int64_t year = 0;
  unsigned month = 0, day = 0;
  Date{2268923}.toProlepticGregorian(year, month, day);
  EXPECT_EQ(year * 10000 + month * 100 + day, 15000101);
  EXPECT_EQ(Date::fromProlepticGregorian(1500, 1, 1).dayNumber, 2268923);
  static_assert(Date::fromCivil(2024, 2, 29).dayNumber == 2460369, "usable in constant expressions");
}

TEST(ValueMeaning, GeneratedDatesAgreeWithPythonsGregorianCalendar) {
  std::ifstream vectors(TSLV_CALENDAR_VECTORS);
  ASSERT_TRUE(vectors) << TSLV_CALENDAR_VECTORS << " is made by the build (tests/calendar_oracle.py)";
  int year = 0, month = 0, day = 0, dayNumber = 0, weekday = 0, checked = 0;
  while (vectors >> year >> month >> day >> dayNumber >> weekday) {
    char iso[32];
    std::snprintf(iso, sizeof iso, "%04d-%02d-%02d", year, month, day);
    ASSERT_EQ(civil(Date{dayNumber}), iso) << dayNumber;
    ASSERT_EQ(toolDate(dayNumber), iso) << dayNumber;
    ASSERT_EQ(Date::fromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)).dayNumber, dayNumber)
        << iso;
    ++checked;
  }
  EXPECT_GT(checked, 20000);
}

// The DATE the object's loadDate makes of a stored day number: the platform's conversion (oleaut32
// under Wine) of the civil date the format's calendar gives.
double objectsDate(std::int32_t dayNumber) {
  BYTE bytes[4];
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<BYTE>(static_cast<std::uint32_t>(dayNumber) >> (24 - 8 * i));
  ISTSLV3* object = nullptr;
  EXPECT_EQ(tslv::createSerializer(&object), S_OK);
  DATE date = 0.5;
  VARIANT_BOOL isEnd = VARIANT_FALSE;
  EXPECT_EQ(object->initRead(bytes, 4), S_OK);
  EXPECT_EQ(object->loadDate(&date, &isEnd), S_OK);
  object->Release();
  return date;
}

TEST(ValueMeaning, GeneratedOleDatesAreTheObjectsDates) {
  // 0100-01-01 and 9999-12-31, the ends of what a DATE holds; Julian dates, the change of calendars.
  for (const std::int32_t dayNumber : {1757582, 2268923, 2299159, 2299160, 2415018, 2451544, 5373483}) {
    EXPECT_EQ(Date{dayNumber}.toOleDate(), objectsDate(dayNumber)) << dayNumber;
  }
  EXPECT_EQ(Date{2268923}.toOleDate(), -146104.0);  // 1499-12-23
}

// The value line of a double record in the text form and in JSON.
struct Shown {
  std::string text;
  std::string json;
};

Shown showDouble(double value) {
  static const char kSchema[] = R"({"records": [{"type": 1, "values": [{"name": "x", "kind": "double"}]}]})";
  static const Schema schema = Schema::parse(kSchema, std::strlen(kSchema));
  const auto bits = std::bit_cast<std::uint64_t>(value);
  Bytes bytes = {0x40, 0x01, 0x08};
  for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<std::uint8_t>(bits >> (56 - 8 * i)));
  Shown shown;
  for (const bool json : {false, true}) {
    ReadAheadBuffer source(bytes.data(), bytes.size());
    Output out(nullptr);
    const auto sink = json ? makeJsonPrinter(out) : makeTextPrinter(out);
    WalkOptions options;
    options.schema = &schema;
    walk(source, *sink, options);
    const std::string all(out.collected().data(), out.size());
    const std::string before = json ? "\"value\":" : "x: double ";
    const std::size_t at = all.find(before);
    if (at == std::string::npos) {
      ADD_FAILURE() << all;
      continue;
    }
    const std::size_t start = at + before.size();
    const std::size_t end = all.find_first_of(json ? ",}" : "\n", start);
    (json ? shown.json : shown.text) = all.substr(start, end - start);
  }
  return shown;
}

TEST(ValueMeaning, DoublesShowTheSameShortestDigitsInTextAndJson) {
  struct Row {
    double value;
    const char* text;  // the shortest digits that read back as the value
  } const rows[] = {
      {20.01, "20.01"},
      {0.1, "0.1"},
      {1.0 / 3, "0.3333333333333333"},
      {-2.5, "-2.5"},
      {100000.0, "100000"},
      {1e16, "10000000000000000"},
      {1e17, "1e+17"},
      {123456789012345678.0, "1.2345678901234568e+17"},
      {0.0001, "0.0001"},
      {0.00001, "1e-05"},
      {5e-324, "5e-324"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
      {0.0, "0"},
      {-0.0, "-0"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    const Shown shown = showDouble(row.value);
    EXPECT_EQ(shown.text, row.text);
    // JSON writes a whole number with ".0", so that a reader takes it as a double.
    const bool whole = std::strpbrk(row.text, ".e") == nullptr;
    EXPECT_EQ(shown.json, whole ? std::string(row.text) + ".0" : std::string(row.text));
    EXPECT_EQ(std::bit_cast<std::uint64_t>(std::strtod(shown.text.c_str(), nullptr)),
              std::bit_cast<std::uint64_t>(row.value));
  }
  // No number: the bits, which keep a NaN's payload and sign.
  const Shown nan = showDouble(std::bit_cast<double>(std::uint64_t{0x7FF8000000000001}));
  EXPECT_EQ(nan.text, "nan (bits 7F F8 00 00 00 00 00 01)");
  EXPECT_EQ(nan.json, "null");
  EXPECT_EQ(showDouble(-std::numeric_limits<double>::infinity()).text, "-inf (bits FF F0 00 00 00 00 00 00)");
}

}  // namespace
