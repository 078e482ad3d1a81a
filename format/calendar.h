// SPDX-License-Identifier: MIT
// Dates and times of day as the stream stores them.
//
//   date       4 bytes: the day number, signed: the Julian Day Number less 1 (2000-01-01 is 2451544)
//   time       4 bytes: seconds since midnight, signed (a writer stores 0 to 86399)
//   date-time  8 bytes: the date, then the time
//
// The day conversions are the Julian Day formulas of the astronomical literature, with their own
// constants, truncations toward zero and branches: dates from 1582-10-15 on are Gregorian, earlier
// ones Julian-calendar dates; years before the common era are negative with no year 0 (-1 is 1 BC).
// The two conversions are exact inverses from kFirstExactDayNumber to kLastExactDayNumber (below).
// Fields are 16 bits wide, as a SYSTEMTIME carries them; a negative year travels as its 16-bit two's
// complement. The two day conversions are constexpr and inline, C++17, so that the code `tslv gen cpp`
// writes (tslv/generated.h) converts with them too: one calendar for every reader of a day number.
#pragma once

#include <cstdint>

namespace tslv::format {

struct CalendarDate {
  std::int16_t year;
  std::uint16_t month;  // 1 to 12
  std::uint16_t day;    // 1 to 31
};

struct TimeOfDay {
  // Not reduced to one day: a count of a day or more gives 24 hours or more, a negative one fields of
  // 0 or below.
  std::int32_t hour;
  std::int32_t minute;
  std::int32_t second;
};

// The day numbers whose dates the two conversions turn into each other exactly: -1036 is 4716 BC
// March 1, 13689324 is 32767-12-31, the last day a 16-bit year reaches. Outside them a day number has
// no date that comes back as the same number.
constexpr std::int32_t kFirstExactDayNumber = -1036;
constexpr std::int32_t kLastExactDayNumber = 13689324;

namespace detail {

// Cuts toward zero, not down: truncate(-1461.75) is -1461.
constexpr std::int64_t truncate(double x) noexcept { return static_cast<std::int64_t>(x); }

}  // namespace detail

constexpr std::int32_t dateToDayNumber(std::int16_t year, std::uint16_t month, std::uint16_t day) noexcept {
  std::int64_t y = year;
  std::int64_t m = month;
  if (y < 0) ++y;  // 1 BC is year 0
  if (m == 1 || m == 2) {
    // January and February count as months 13 and 14 of the year before.
    --y;
    m += 12;
  }
  std::int64_t g = 0;
  if (m * 100 + y * 10000 + day >= 15821015) {
    const std::int64_t a = detail::truncate(static_cast<double>(y) / 100);
    g = 2 - a + a / 4;
  }
  return static_cast<std::int32_t>(detail::truncate(365.25 * static_cast<double>(y)) +
                                   detail::truncate(30.6001 * static_cast<double>(m + 1)) + day + g + 1720994);
}

constexpr CalendarDate dayNumberToDate(std::int32_t dayNumber) noexcept {
  const std::int64_t z = std::int64_t{dayNumber} + 1;
  std::int64_t a = z;
  if (z >= 2299161) {
    const std::int64_t alpha = detail::truncate((static_cast<double>(z) - 1867216.25) / 36524.25);
    a = z + 1 + alpha - alpha / 4;
  }
  const std::int64_t b = a > 1721423 ? a + 1524 : a + 1158;
  const std::int64_t c = detail::truncate((static_cast<double>(b) - 122.1) / 365.25);
  const std::int64_t d = detail::truncate(365.25 * static_cast<double>(c));
  const std::int64_t e = detail::truncate(static_cast<double>(b - d) / 30.6001);
  const std::int64_t dayOfMonth = b - d - detail::truncate(30.6001 * static_cast<double>(e));
  const std::int64_t month = static_cast<double>(e) < 13.5 ? e - 1 : e - 13;
  const std::int64_t year = static_cast<double>(month) > 2.5 ? c - 4716 : c - 4715;
  // Outside the exact range the fields wrap at 16 bits.
  return CalendarDate{static_cast<std::int16_t>(static_cast<std::uint16_t>(year & 0xFFFF)),
                      static_cast<std::uint16_t>(month & 0xFFFF), static_cast<std::uint16_t>(dayOfMonth & 0xFFFF)};
}

// 0 for Sunday to 6 for Saturday; for day numbers below -2 the remainder keeps its sign (-6 to 0).
std::int32_t dayOfWeek(std::int32_t dayNumber) noexcept;

TimeOfDay secondsToTime(std::int32_t seconds) noexcept;
std::int32_t timeToSeconds(std::uint16_t hour, std::uint16_t minute, std::uint16_t second) noexcept;

}  // namespace tslv::format
