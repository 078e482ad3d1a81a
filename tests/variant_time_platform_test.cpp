// SPDX-License-Identifier: MIT
// The stand-in's DATE conversions against the platform's own in oleaut32. The stand-in's source
// (platform/posix/variant_time.cpp) is compiled here under other names, beside the real functions;
// both get the same inputs, and every answer is compared: the result, every field of the SYSTEMTIME
// (a refused DATE must leave it as it was), and the DATE bit for bit, with no tolerance.
//
// First the rules the platform's documentation leaves open, as named vectors; then grids around
// every boundary the conversions have, and random inputs.
//
// One rule is Windows' and not Wine's: two-digit years. Windows reads years 0 to 29 as 2000 to 2029
// and 30 to 99 as 1930 to 1999 (its default two-digit-year window); Wine puts the pivot at 50. The
// stand-in follows Windows. Under Wine the runtime is no oracle for years 30 to 49: those inputs are
// checked against Windows' rule alone (the named rows), and left out of the comparison.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "format/byte_order.h"
#include "tslv/platform.h"

#define TSLV_VARIANT_TIME_NAME(name) StandIn##name
#include "platform/posix/variant_time.cpp"
#undef TSLV_VARIANT_TIME_NAME

namespace {

using tslv::format::bitsFromDouble;

// Whether the platform here is Wine, which exports its version from ntdll.
bool underWine() {
  static const bool wine = GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
  return wine;
}

// A two-digit year on which Wine and Windows disagree.
bool wineDiffersOnTheYear(WORD year) { return underWine() && year >= 30 && year <= 49; }
using tslv::format::doubleFromBits;

std::string describe(const SYSTEMTIME& st) {
  std::ostringstream out;
  out << st.wYear << '-' << st.wMonth << '-' << st.wDay << " (day " << st.wDayOfWeek << ") " << st.wHour << ':'
      << st.wMinute << ':' << st.wSecond << '.' << st.wMilliseconds;
  return out.str();
}

std::string describeDate(DATE date) {
  std::ostringstream out;
  out.precision(17);
  out << date << " (0x" << std::hex << bitsFromDouble(date) << ')';
  return out.str();
}

// Counts comparisons and differences, and reports the first few differences in full.
class Comparison {
 public:
  ~Comparison() {
    for (const std::string& difference : first_) ADD_FAILURE() << difference;
    EXPECT_EQ(differing_, 0u) << "of " << compared_ << " inputs";
  }

  void split(DATE date) {
    SYSTEMTIME real, ours;
    std::memset(&real, 0xAB, sizeof real);
    std::memset(&ours, 0xAB, sizeof ours);
    const INT realResult = VariantTimeToSystemTime(date, &real);
    const INT ourResult = StandInVariantTimeToSystemTime(date, &ours);
    ++compared_;
    if (realResult != ourResult || std::memcmp(&real, &ours, sizeof real) != 0) {
      note("VariantTimeToSystemTime(" + describeDate(date) + "): platform " + std::to_string(realResult) + " " +
           describe(real) + ", stand-in " + std::to_string(ourResult) + " " + describe(ours));
    }
  }

  void join(const SYSTEMTIME& st) {
    if (wineDiffersOnTheYear(st.wYear)) return;
    SYSTEMTIME realIn = st, ourIn = st;
    DATE real = -12345.0, ours = -12345.0;
    const INT realResult = SystemTimeToVariantTime(&realIn, &real);
    const INT ourResult = StandInSystemTimeToVariantTime(&ourIn, &ours);
    ++compared_;
    if (realResult != ourResult || bitsFromDouble(real) != bitsFromDouble(ours)) {
      note("SystemTimeToVariantTime(" + describe(st) + "): platform " + std::to_string(realResult) + " " +
           describeDate(real) + ", stand-in " + std::to_string(ourResult) + " " + describeDate(ours));
    }
  }

 private:
  void note(std::string difference) {
    if (++differing_ <= 10) first_.push_back(std::move(difference));
  }

  std::size_t compared_ = 0;
  std::size_t differing_ = 0;
  std::vector<std::string> first_;
};

SYSTEMTIME fields(int year, int month, int day, int hour = 0, int minute = 0, int second = 0, int milliseconds = 0,
                  int dayOfWeek = 0) {
  return SYSTEMTIME{static_cast<WORD>(year),   static_cast<WORD>(month),       static_cast<WORD>(dayOfWeek),
                    static_cast<WORD>(day),    static_cast<WORD>(hour),        static_cast<WORD>(minute),
                    static_cast<WORD>(second), static_cast<WORD>(milliseconds)};
}

// ---- The rules found on the platform, each once by name ------------------------------------------

TEST(VariantTimePlatform, SplitRulesFoundOnThePlatform) {
  struct Row {
    DATE date;
    INT result;
    SYSTEMTIME st;  // wMilliseconds always 0
    const char* rule;
  } const rows[] = {
      {0.0, TRUE, fields(1899, 12, 30, 0, 0, 0, 0, 6), "day 0, a Saturday"},
      {-1.5, TRUE, fields(1899, 12, 29, 12, 0, 0, 0, 5), "a negative DATE's fraction counts forward"},
      {-0.5, TRUE, fields(1899, 12, 30, 12, 0, 0, 0, 6), ""},
      {-657434.0, TRUE, fields(100, 1, 1, 0, 0, 0, 0, 5), "first day"},
      {std::nextafter(-657435.0, 0.0), TRUE, fields(100, 1, 2, 0, 0, 0, 0, 5), "rounds up to the day after"},
      {-657435.0, FALSE, {}, "refused"},
      {std::nextafter(2958466.0, 0.0), TRUE, fields(10000, 1, 1, 0, 0, 0, 0, 5), "rounds up past the last day"},
      {2958465.999995, TRUE, fields(10000, 1, 1, 0, 0, 0, 0, 5), ""},
      {2958466.0, FALSE, {}, "refused"},
      {-0.99999999, TRUE, fields(1899, 12, 31, 0, 0, 0, 0, 6),
       "midnight rounded up to is the next day, the day of the week left at the day before"},
      {0.999999999995, TRUE, fields(1899, 12, 31, 0, 0, 0, 0, 6), "a fraction raised to 1 or more"},
      {1496734.9999942130, TRUE, fields(5998, 1, 1, 0, 0, 0, 0, 0),
       "5997-11-30 rounded up to midnight: the day carried as a day past November's end is, into January"},
      {-30.99999999, TRUE, fields(1900, 1, 1, 0, 0, 0, 0, 4), "1899-11-30 likewise"},
      {doubleFromBits(0x3ED845C5E11E54FAull), TRUE, fields(1899, 12, 30, 0, 0, 0, 0, 6),
       "half a second less 1e-11 day: after the raise exactly half, kept down"},
      {doubleFromBits(0x3ED845C5E11E54FBull), TRUE, fields(1899, 12, 30, 0, 0, 1, 0, 6), "an ulp more: up"},
      {std::numeric_limits<double>::quiet_NaN(), TRUE, fields(1899, 12, 30, 0, 0, 0, 0, 5), "NaN is not refused"},
      {std::numeric_limits<double>::infinity(), FALSE, {}, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(describeDate(row.date) + ": " + row.rule);
    for (auto convert : {&VariantTimeToSystemTime, &StandInVariantTimeToSystemTime}) {
      SYSTEMTIME st{};
      EXPECT_EQ(convert(row.date, &st), row.result);
      EXPECT_EQ(describe(st), describe(row.st));
    }
  }
}

TEST(VariantTimePlatform, JoinRulesFoundOnThePlatform) {
  struct Row {
    SYSTEMTIME st;
    INT result;
    std::uint64_t date;  // its bits; with FALSE the DATE is left as it was
    const char* rule;
  } const rows[] = {
      {fields(2000, 1, 1, 13, 45, 30), TRUE, 0x40E1D5D2582D82D8ull, "hours, minutes, seconds added one by one"},
      {fields(1899, 12, 29, 0, 0, 1), TRUE, 0xBFF0000C22E45067ull, "subtracted before 1899-12-30"},
      {fields(1899, 12, 30, -1, 0, 0), TRUE, 0xBFFF555555555556ull, "-1 h: 1899-12-29 23:00"},
      {fields(2000, 1, 1, 0, 0, 0, 999, 3), TRUE, bitsFromDouble(36526.0),
       "milliseconds and the day of the week not looked at"},
      {fields(2023, 2, 29), TRUE, bitsFromDouble(44986.0), "a day past the month's end runs on: March 1"},
      {fields(2023, 2, 31), TRUE, bitsFromDouble(44988.0), "March 3"},
      {fields(2023, 4, 31), TRUE, bitsFromDouble(45047.0), "May 1"},
      {fields(2023, 1, 32), FALSE, 0, "a day above 31 is refused"},
      {fields(2023, 13, 1), FALSE, 0, "a month above 12 is refused"},
      {fields(2023, 0, 1), TRUE, bitsFromDouble(44896.0), "month 0: December of the year before"},
      {fields(2023, 1, 0), TRUE, bitsFromDouble(44926.0), "day 0: the last day of the month before"},
      {fields(2023, 11, 31), TRUE, bitsFromDouble(45292.0), "past November's end: January, December skipped"},
      {fields(2023, 11, 30, 24), TRUE, bitsFromDouble(45292.0), "also when the hours carry into it"},
      {fields(2023, 12, 31, 24), TRUE, bitsFromDouble(45292.0), "past December's end: January"},
      {fields(2023, 11, 31, -1), TRUE, 0x40E61D7EAAAAAAABull,
       "-1 h on November 31: the day runs into January first, then 2023-12-31 23:00"},
      {fields(2023, 11, 31, -25), TRUE, 0x40E6197EAAAAAAABull, "-25 h: one day carried first, 2023-11-29 23:00"},
      {fields(0, 1, 1), TRUE, bitsFromDouble(36526.0), "year 0 is 2000"},
      {fields(29, 1, 1), TRUE, bitsFromDouble(47119.0), "year 29 is 2029"},
      {fields(30, 1, 1), TRUE, bitsFromDouble(10959.0), "year 30 is 1930 (Windows; Wine: 2030)"},
      {fields(49, 1, 1), TRUE, bitsFromDouble(17899.0), "year 49 is 1949 (Windows; Wine: 2049)"},
      {fields(50, 1, 1), TRUE, bitsFromDouble(18264.0), "year 50 is 1950"},
      {fields(99, 1, 1), TRUE, bitsFromDouble(36161.0), "year 99 is 1999"},
      {fields(100, 1, 1), TRUE, bitsFromDouble(-657434.0), "year 100 is itself"},
      {fields(9999, 12, 31, 23, 59, 59), TRUE, 0x41469240FFFF9EE9ull, "the last second"},
      {fields(9999, 12, 31, 24), TRUE, bitsFromDouble(2958466.0), "the result is not range-checked"},
      {fields(10000, 1, 1), FALSE, 0, "year 10000 is refused"},
      {fields(0xED97, 1, 1), FALSE, 0, "so is a negative year's 16-bit pattern"},
      {fields(2000, 1, 1, 65535), TRUE, 0x40E1D5BEAAAAAAABull, "hours are signed 16-bit: 65535 is -1"},
      {fields(2000, 1, 1, 0, 32767, 32767), TRUE, 0x40E1D2F3EF98D76Bull,
       "minutes plus the seconds' carry kept to 16 bits: 33313 minutes wrap to -32223"},
      {fields(2000, 1, 1, -32723, -31905), TRUE, 0x40E28D61AAAAAAAAull,
       "hours plus the minutes' carry kept to 16 bits: -33254 hours wrap to 32282"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(describe(row.st) + ": " + row.rule);
    for (auto convert : {&SystemTimeToVariantTime, &StandInSystemTimeToVariantTime}) {
      if (convert == &SystemTimeToVariantTime && wineDiffersOnTheYear(row.st.wYear)) continue;
      SYSTEMTIME st = row.st;
      DATE date = -12345.0;
      EXPECT_EQ(convert(&st, &date), row.result);
      EXPECT_EQ(bitsFromDouble(date), row.result ? row.date : bitsFromDouble(-12345.0)) << describeDate(date);
    }
  }
}

// ---- Grids and random inputs ---------------------------------------------------------------------

// DATEs a few units in the last place either side of a value.
void aroundInUlps(Comparison& comparison, DATE date) {
  const std::int64_t bits = static_cast<std::int64_t>(bitsFromDouble(date));
  for (std::int64_t step = -3; step <= 3; ++step) {
    if (date == 0.0 && step < 0) continue;  // no negative patterns from +0
    comparison.split(doubleFromBits(static_cast<std::uint64_t>(bits + step)));
  }
}

TEST(VariantTimePlatform, SplitsAsThePlatformDoes) {
  Comparison comparison;
  const double specials[] = {
      0.0,
      -0.0,
      1.0,
      -1.0,
      2.5,
      36526.5,
      -657434.0,
      2958465.0,
      -657435.0,
      2958466.0,
      -657434.5,
      2958465.5,
      1e10,
      -1e10,
      std::numeric_limits<double>::max(),
      std::numeric_limits<double>::lowest(),
      std::numeric_limits<double>::infinity(),
      -std::numeric_limits<double>::infinity(),
      std::numeric_limits<double>::denorm_min(),
      -std::numeric_limits<double>::denorm_min(),
      1e-300,
      std::numeric_limits<double>::quiet_NaN(),
      -std::numeric_limits<double>::quiet_NaN(),
      doubleFromBits(0x7FF0000000000001ull),  // a signalling NaN
      doubleFromBits(0xFFFFFFFFFFFFFFFFull),
      0.99999,
      0.999994,
      0.999995,
      0.99999999,
      -0.99999999,
      -1.99999999,
      0.999999999995,
      -0.999999999995,
      0.99999999999,
      0.9999999999999999,
      -0.9999999999999999,
  };
  for (double date : specials) comparison.split(date);
  for (double end : {-657435.0, -657434.0, 2958465.0, 2958466.0}) aroundInUlps(comparison, end);

  // Around each second's boundary and each half second, on days spread over the range and beyond it:
  // exactly, a few ulps either side, and either side of the 1e-11 raise.
  // Among them the last days of months, where a time rounded up to midnight carries into the next.
  std::vector<std::int64_t> days = {-657435, -657434, -1,    0,     1,     2958465, 2958466, -31,     -30,    -29,
                                    -1,      45260,   45291, 45350, 45351, 45716,   -115868, 2958069, 2958131};
  for (std::int64_t day = -657434; day <= 2958465; day += 9973) days.push_back(day);
  const int seconds[] = {0, 1, 29, 30, 59, 60, 3599, 3600, 43199, 43200, 86398, 86399};
  for (std::int64_t day : days) {
    for (int second : seconds) {
      for (double part : {0.0, 0.5, 1.0}) {
        const double fraction = (second + part) / 86400.0;
        const double date = day < 0 ? static_cast<double>(day) - fraction : static_cast<double>(day) + fraction;
        aroundInUlps(comparison, date);
        for (double shift : {1e-11, 0.9e-11, 1.1e-11}) {
          comparison.split(date + shift);
          comparison.split(date - shift);
        }
      }
    }
  }

  std::mt19937_64 random(20240229);
  std::uniform_real_distribution<double> anywhere(-657440.0, 2958470.0);
  std::uniform_real_distribution<double> nearZero(-3.0, 3.0);
  for (int i = 0; i < 200000; ++i) comparison.split(anywhere(random));
  for (int i = 0; i < 20000; ++i) comparison.split(nearZero(random));
}

TEST(VariantTimePlatform, JoinsAsThePlatformDoes) {
  Comparison comparison;
  const int years[] = {0,    1,    29,   30,   49,   50,   99,    100,    101,   1582,
                       1899, 1900, 2000, 2023, 2024, 9999, 10000, 0xED97, 0xFFFF};
  const int days[] = {0, 1, 2, 27, 28, 29, 30, 31, 32, 0xFFFF};
  // Times of day: in range, carrying into the day, negative, and at the ends of 16 bits.
  const int times[][3] = {
      {0, 0, 0},
      {13, 45, 30},
      {23, 59, 59},
      {24, 0, 0},
      {23, 59, 60},
      {23, 60, 0},
      {0, 0, -1},
      {0, -1, 0},
      {-1, 0, 0},
      {-24, 0, 0},
      {-25, 0, 0},
      {-23, -59, -60},
      {47, 0, 0},
      {48, 0, 0},
      {744, 0, 0},
      {-744, 0, 0},
      {8040, 0, 0},
      {-8040, 0, 0},
      {32767, 0, 0},
      {-32768, 0, 0},
      {0, 32767, 0},
      {0, -32768, 0},
      {0, 0, 32767},
      {0, 0, -32768},
      {0, 32767, 32767},
      {0, -32768, -32768},
      {-32723, -31905, 0},
      {32767, 32767, 32767},
      {-32768, -32768, -32768},
      {1, -61, 0},
      {-1, 61, 0},
      {0, 1, -61},
      {12, -720, 0},
      {1440, -86400 / 60, 0},
  };
  const int milliseconds[] = {0, 500, 999, 1000, 0xFFFF};
  int index = 0;
  for (int year : years) {
    for (int month = 0; month <= 14; ++month) {
      for (int day : days) {
        for (const auto& time : times) {
          ++index;
          comparison.join(fields(year, month == 14 ? 0xFFFF : month, day, time[0], time[1], time[2],
                                 milliseconds[index % 5], index % 9));
        }
      }
    }
  }

  std::mt19937_64 random(19991231);
  std::uniform_int_distribution<int> any(0, 0xFFFF), smallYear(0, 120), month(0, 13), day(0, 32), hour(-50, 50),
      unit(-130, 130);
  for (int i = 0; i < 200000; ++i) {
    const int year = i % 3 == 0 ? any(random) : i % 3 == 1 ? smallYear(random) : 100 + any(random) % 9900;
    comparison.join(fields(year, i % 11 == 0 ? any(random) : month(random), i % 13 == 0 ? any(random) : day(random),
                           i % 7 == 0 ? any(random) : hour(random), i % 5 == 0 ? any(random) : unit(random),
                           i % 4 == 0 ? any(random) : unit(random), any(random), any(random)));
  }
}

}  // namespace
