// SPDX-License-Identifier: MIT
#include "iso_dates.h"

#include <cstdio>
#include <cstdlib>

#include "format/calendar.h"

namespace tslv::tool {

namespace {

// value in width digits, with leading zeros; returns the end.
char* digits(char* at, unsigned value, int width) noexcept {
  // Filled from the last digit back, so 7 in width 2 gives "07"; digits beyond width would be
  // dropped.
  for (int i = width - 1; i >= 0; --i) {
    at[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  return at + width;
}

}  // namespace

bool isoDate(std::int64_t day, char (&text)[24]) noexcept {
  // The range is checked on the 64-bit number, before the cast below narrows it to 32 bits.
  if (day < format::kFirstExactDayNumber || day > format::kLastExactDayNumber) return false;
  const format::CalendarDate date = format::dayNumberToDate(static_cast<std::int32_t>(day));
  // Years before 1 move up by one to make room for year 0: -1 becomes 0, and -4717 becomes -4716.
  const int year = date.year < 0 ? date.year + 1 : date.year;
  char* at = text;
  // Four digits for 0000 to 9999; a sign, and as many digits as needed, outside them.
  if (year < 0 || year > 9999) *at++ = year < 0 ? '-' : '+';
  const auto magnitude = static_cast<unsigned>(std::abs(year));
  // The sign is already written, so only the magnitude goes here. The longest text, a sign and 5
  // digits before "-12-31", takes 13 characters with its terminator.
  at = digits(at, magnitude, magnitude > 9999 ? 5 : 4);
  *at++ = '-';
  at = digits(at, date.month, 2);
  *at++ = '-';
  at = digits(at, date.day, 2);
  *at = '\0';
  return true;
}

bool isoTime(std::int64_t seconds, char (&text)[24]) noexcept {
  // 86399 is the last second accepted and gives "23:59:59"; 49530 gives "13:45:30".
  if (seconds < 0 || seconds >= 86400) return false;
  const format::TimeOfDay time = format::secondsToTime(static_cast<std::int32_t>(seconds));
  char* at = digits(text, static_cast<unsigned>(time.hour), 2);
  *at++ = ':';
  at = digits(at, static_cast<unsigned>(time.minute), 2);
  *at++ = ':';
  at = digits(at, static_cast<unsigned>(time.second), 2);
  *at = '\0';
  return true;
}

bool dayFromIso(const char* text, std::int64_t& day) noexcept {
  int year = 0;
  unsigned month = 0;
  unsigned dayOfMonth = 0;
  // A leading '-' belongs to the year, so "-4716-03-01" reads as -4716, 3 and 1. Whatever follows
  // the day is ignored, which lets the date be read from the front of "2000-01-01T13:45:30".
  if (std::sscanf(text, "%d-%u-%u", &year, &month, &dayOfMonth) != 3 || year < -32767 || year > 32767 || month < 1 ||
      month > 12 || dayOfMonth < 1 || dayOfMonth > 31) {
    return false;
  }
  // The reverse of the shift in isoDate: 0 becomes -1, and -32767 becomes -32768, the lowest year
  // the 16-bit cast below can hold.
  const int calendarYear = year <= 0 ? year - 1 : year;
  day = format::dateToDayNumber(static_cast<std::int16_t>(calendarYear), static_cast<std::uint16_t>(month),
                                static_cast<std::uint16_t>(dayOfMonth));
  return true;
}

bool secondsFromIso(const char* text, std::int64_t& seconds) noexcept {
  unsigned hour = 0;
  unsigned minute = 0;
  unsigned second = 0;
  // All three fields are required, so "13:45" is refused, and seconds is left as it was.
  if (std::sscanf(text, "%u:%u:%u", &hour, &minute, &second) != 3 || hour > 23 || minute > 59 || second > 59) {
    return false;
  }
  seconds = format::timeToSeconds(static_cast<std::uint16_t>(hour), static_cast<std::uint16_t>(minute),
                                  static_cast<std::uint16_t>(second));
  return true;
}

}  // namespace tslv::tool
