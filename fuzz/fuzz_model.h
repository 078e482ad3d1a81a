// SPDX-License-Identifier: MIT
// Rules of the byte format as the fuzz targets' models have them: text and calendar. Written from
// the format's rules, not taken from format/, so that a fault there shows as a difference.
//
// Text: stored as UTF-8. The well-formed sequences are the Unicode Standard's (00-7F; C2-DF, then one
// continuation byte 80-BF; E0 A0-BF; E1-EC and EE-EF 80-BF; F0 90-BF; F1-F3 80-BF; F4 80-8F; each then
// continuation bytes up to its length), with one leniency: after ED any continuation byte is taken,
// so that ED A0 80 to ED BF BF, the encoded surrogates, decode to the unit of their own value. A value
// converts up to the first sequence that is not well formed or that the end cuts, and its text ends
// at the first 0 unit. Saved, each unit is encoded on its own except a high surrogate followed by a
// low one, which make one four-byte sequence; a lone surrogate gives the three bytes of its value.
//
// Calendar: the stream stores a date as its day number, the Julian Day Number less 1, of a
// Julian-calendar date before 1582-10-15 and a Gregorian one from then on. Years before the common
// era are negative, with no year 0, and leap when their number is divisible by 4: the Julian
// calendar's astronomical numbering with its year 0 left out. A time is seconds since midnight.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "format/calendar.h"

namespace tslv::fuzz {

// The text a stored value holds: its bytes converted up to the first ill-formed or cut sequence,
// ending at the first 0 unit.
std::u16string textOfValue(const std::uint8_t* bytes, std::size_t count);

// The bytes saveBSTR stores for the given units: their UTF-8, then a 0 byte (alone for no units).
std::vector<std::uint8_t> storedText(const char16_t* units, std::size_t count);

struct CivilDate {
  std::int32_t year;  // negative before the common era: -1 is 1 BC
  std::int32_t month;
  std::int32_t day;
};

// The day numbers whose dates have years -4716 to 32767: the range in which the format converts
// both ways exactly.
using format::kFirstExactDayNumber;
using format::kLastExactDayNumber;
// 1582-10-15, the first Gregorian day, and 1899-12-30, day 0 of a DATE.
constexpr std::int32_t kFirstGregorianDayNumber = 2299160;
constexpr std::int32_t kDateZeroDayNumber = 2415018;
// 9999-12-31, the last day a DATE the platform joins can name.
constexpr std::int32_t kLastDateDayNumber = 5373483;

// A day number's date; dayNumber within the exact range.
CivilDate dateOfDayNumber(std::int32_t dayNumber);

// A date's day number; year -4716 to 32767 but not 0, month 1 to 12, day within the month.
std::int32_t dayNumberOfDate(const CivilDate& date);

}  // namespace tslv::fuzz
