// SPDX-License-Identifier: MIT
// The ISO 8601 text of stored dates and times, both ways: a dump shows a day number as "2000-01-01"
// and a second count as "13:45:30", and encode reads them back. ISO 8601 counts 1 BC as year 0 and
// 2 BC as -1, and writes years outside 0 to 9999 with a sign ("-4716-03-01", "+32767-12-31"); the
// calendar of format/calendar.h has no year 0 (-1 is 1 BC).
#pragma once

#include <cstdint>

namespace tslv::tool {

// False where the stored number has no calendar meaning: days outside format::kFirstExactDayNumber
// to kLastExactDayNumber, seconds outside one day.
bool isoDate(std::int64_t day, char (&text)[24]) noexcept;
bool isoTime(std::int64_t seconds, char (&text)[24]) noexcept;

// "2000-01-01" to its day number. False unless the text starts with year-month-day, the year from
// -32767 to 32767, the month from 1 to 12 and the day from 1 to 31 (a day past the end of its month
// is counted on into the next, as the calendar's formulas count it).
bool dayFromIso(const char* text, std::int64_t& day) noexcept;
// "13:45:30" at the start of text to seconds since midnight. False unless the hour is 0 to 23 and
// the minute and second 0 to 59.
bool secondsFromIso(const char* text, std::int64_t& seconds) noexcept;

}  // namespace tslv::tool
