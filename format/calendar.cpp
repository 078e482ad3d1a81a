// SPDX-License-Identifier: MIT
#include "calendar.h"

namespace tslv::format {

namespace {

// Cuts toward zero, not down: trunc(-1461.75) is -1461.
std::int64_t trunc(double x) noexcept { return static_cast<std::int64_t>(x); }

}  // namespace

// The year runs from March, so a leap day comes last and the month term needs no leap test.
// 2000-01-01 becomes month 13 of 1999: 730134 + 428 + 1 - 13 + 1720994 = 2451544.
std::int32_t dateToDayNumber(std::int16_t year, std::uint16_t month, std::uint16_t day) noexcept {
  std::int64_t y = year;
  std::int64_t m = month;
  if (y < 0) ++y;  // 1 BC is year 0
  if (m == 1 || m == 2) {
    // January and February count as months 13 and 14 of the year before.
    --y;
    m += 12;
  }
  std::int64_t g = 0;
  // The shifted month keeps the order: January 1583 compares as 15821301, still Gregorian. Earlier
  // dates leave g at 0.
  if (m * 100 + y * 10000 + day >= 15821015) {
    const std::int64_t a = trunc(static_cast<double>(y) / 100);
    g = 2 - a + a / 4;
  }
  return static_cast<std::int32_t>(trunc(365.25 * static_cast<double>(y)) +
                                   trunc(30.6001 * static_cast<double>(m + 1)) + day + g + 1720994);
}

CalendarDate dayNumberToDate(std::int32_t dayNumber) noexcept {
  // Widened before adding, so the largest day number does not overflow.
  const std::int64_t z = std::int64_t{dayNumber} + 1;
  std::int64_t a = z;
  // 2299161 stands for 1582-10-15; the day number before it gives 1582-10-04.
  if (z >= 2299161) {
    const std::int64_t alpha = trunc((static_cast<double>(z) - 1867216.25) / 36524.25);
    a = z + 1 + alpha - alpha / 4;
  }
  // Day number 1721423 is January 1 of year 1. Below it, 366 fewer days make the year come out one
  // lower, so the day before is December 31 of year -1, not 0.
  const std::int64_t b = a > 1721423 ? a + 1524 : a + 1158;
  const std::int64_t c = trunc((static_cast<double>(b) - 122.1) / 365.25);
  const std::int64_t d = trunc(365.25 * static_cast<double>(c));
  const std::int64_t e = trunc(static_cast<double>(b - d) / 30.6001);
  const std::int64_t dayOfMonth = b - d - trunc(30.6001 * static_cast<double>(e));
  // e counts months from 4 for March, so 14 and 15 are January and February of the next year.
  const std::int64_t month = static_cast<double>(e) < 13.5 ? e - 1 : e - 13;
  const std::int64_t year = static_cast<double>(month) > 2.5 ? c - 4716 : c - 4715;
  // Outside the exact range the fields wrap at 16 bits.
  return CalendarDate{static_cast<std::int16_t>(static_cast<std::uint16_t>(year & 0xFFFF)),
                      static_cast<std::uint16_t>(month & 0xFFFF), static_cast<std::uint16_t>(dayOfMonth & 0xFFFF)};
}

std::int32_t dayOfWeek(std::int32_t dayNumber) noexcept {
  return static_cast<std::int32_t>((std::int64_t{dayNumber} + 2) % 7);
}

TimeOfDay secondsToTime(std::int32_t seconds) noexcept {
  return TimeOfDay{seconds / 3600, seconds / 60 - (seconds / 3600) * 60, seconds - (seconds / 60) * 60};
}

// No range check: 24:00:00 gives 86400.
std::int32_t timeToSeconds(std::uint16_t hour, std::uint16_t minute, std::uint16_t second) noexcept {
  return (std::int32_t{hour} * 60 + minute) * 60 + second;
}

}  // namespace tslv::format
