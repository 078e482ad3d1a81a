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
// complement.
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

std::int32_t dateToDayNumber(std::int16_t year, std::uint16_t month, std::uint16_t day) noexcept;
CalendarDate dayNumberToDate(std::int32_t dayNumber) noexcept;

// 0 for Sunday to 6 for Saturday; for day numbers below -2 the remainder keeps its sign (-6 to 0).
std::int32_t dayOfWeek(std::int32_t dayNumber) noexcept;

TimeOfDay secondsToTime(std::int32_t seconds) noexcept;
std::int32_t timeToSeconds(std::uint16_t hour, std::uint16_t minute, std::uint16_t second) noexcept;

}  // namespace tslv::format
