// SPDX-License-Identifier: MIT
// Day numbers, days of the week and times of day: the worked conversions, Python's Gregorian
// calendar, and a day-by-day count of the calendar written here, over the whole exact range.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "format/calendar.h"

namespace {

using tslv::format::CalendarDate;
using tslv::format::dateToDayNumber;
using tslv::format::dayNumberToDate;
using tslv::format::dayOfWeek;
using tslv::format::kFirstExactDayNumber;
using tslv::format::kLastExactDayNumber;
using tslv::format::secondsToTime;
using tslv::format::timeToSeconds;

// Weekdays run from 0 for Sunday to 6 for Saturday, and each row is checked in both directions.
// For 2000-01-01, (2451544 + 2) % 7 = 6. There is no year 0: -1-12-31 is day 1721422 and 1-1-1 is
// day 1721423.
TEST(Calendar, WorkedConversions) {
  struct Row {
    std::int16_t year;
    std::uint16_t month, day;
    std::int32_t dayNumber;
    std::int32_t weekday;
  } const rows[] = {
      {-4713, 1, 1, 0, 2},       {-4, 1, 1, 1719962, 1},     {-4, 2, 29, 1720021, 4},    {-4, 12, 31, 1720327, 2},
      {-1, 1, 1, 1721058, 5},    {-1, 12, 31, 1721422, 5},   {1, 1, 1, 1721423, 6},      {100, 1, 1, 1757582, 3},
      {1582, 10, 4, 2299159, 4}, {1582, 10, 15, 2299160, 5}, {1899, 12, 30, 2415018, 6}, {1970, 1, 1, 2440587, 4},
      {2000, 1, 1, 2451544, 6},  {2000, 3, 1, 2451604, 3},   {9999, 12, 31, 5373483, 5},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << row.year << "-" << row.month << "-" << row.day);
    EXPECT_EQ(dateToDayNumber(row.year, row.month, row.day), row.dayNumber);
    const CalendarDate date = dayNumberToDate(row.dayNumber);
    EXPECT_EQ(date.year, row.year);
    EXPECT_EQ(date.month, row.month);
    EXPECT_EQ(date.day, row.day);
    EXPECT_EQ(dayOfWeek(row.dayNumber), row.weekday);
  }
  // The ten labels dropped in 1582 are taken as Julian dates and come back ten days later.
  EXPECT_EQ(dateToDayNumber(1582, 10, 10), 2299165);
  // 10 October counted as Julian is six days after the 4th, so 2299159 + 6 = 2299165. Read back,
  // 2299160 is the 15th, and five days more make the 20th.
  const CalendarDate moved = dayNumberToDate(2299165);
  EXPECT_EQ(moved.month, 10);
  EXPECT_EQ(moved.day, 20);
  // A negative year travels as its 16-bit pattern.
  EXPECT_EQ(dateToDayNumber(static_cast<std::int16_t>(0xFFFF), 12, 31), 1721422);
}

// The expected values are those of (n + 2) % 7 with C++'s remainder, which takes the sign of the
// dividend: -3 gives -1 % 7 = -1 rather than 6, and -9 gives -7 % 7 = 0.
TEST(Calendar, DayOfWeekKeepsTheSignBelowMinusTwo) {
  EXPECT_EQ(dayOfWeek(-3), -1);
  EXPECT_EQ(dayOfWeek(-9), 0);
  EXPECT_EQ(dayOfWeek(-2), 0);
  EXPECT_EQ(dayOfWeek(-1), 1);
}

// Hours do not wrap at a day's end, so 90061 gives 25:01:01. For negative input each nonzero field
// carries the sign: -3661 is -1 hour, -1 minute and -1 second.
TEST(Calendar, TimesOfDay) {
  struct Row {
    std::int32_t seconds, hour, minute, second;
  } const rows[] = {{0, 0, 0, 0},      {3661, 1, 1, 1}, {86399, 23, 59, 59}, {86400, 24, 0, 0},
                    {90061, 25, 1, 1}, {-1, 0, 0, -1},  {-3661, -1, -1, -1}};
  for (const Row& row : rows) {
    const auto time = secondsToTime(row.seconds);
    EXPECT_EQ(time.hour, row.hour) << row.seconds;
    EXPECT_EQ(time.minute, row.minute) << row.seconds;
    EXPECT_EQ(time.second, row.second) << row.seconds;
  }
  EXPECT_EQ(timeToSeconds(23, 59, 59), 86399);
  EXPECT_EQ(timeToSeconds(0, 0, 0), 0);
  // Out-of-range fields are summed, not rejected; the largest sum, 239923635, still fits 32 bits.
  EXPECT_EQ(timeToSeconds(65535, 65535, 65535), (65535 * 60 + 65535) * 60 + 65535);
}

TEST(Calendar, AgreesWithPythonsGregorianCalendar) {
  std::ifstream vectors("calendar_oracle_vectors.txt");
  ASSERT_TRUE(vectors) << "calendar_oracle_vectors.txt is made by the build, in the tests' directory";
  int year = 0, month = 0, day = 0, dayNumber = 0, weekday = 0, checked = 0;
  while (vectors >> year >> month >> day >> dayNumber >> weekday) {
    ASSERT_EQ(dateToDayNumber(static_cast<std::int16_t>(year), static_cast<std::uint16_t>(month),
                              static_cast<std::uint16_t>(day)),
              dayNumber)
        << year << "-" << month << "-" << day;
    const CalendarDate date = dayNumberToDate(dayNumber);
    ASSERT_EQ(date.year, year) << dayNumber;
    ASSERT_EQ(date.month, month) << dayNumber;
    ASSERT_EQ(date.day, day) << dayNumber;
    ASSERT_EQ(dayOfWeek(dayNumber), weekday) << dayNumber;
    ++checked;
  }
  // The loop ends at the first failed extraction, at a malformed line as well as at the end of the
  // file, so the count keeps a short or empty file from passing.
  EXPECT_GT(checked, 20000);
}

// The calendar day by day, as a textbook would count it: Julian leap years (every fourth) up to
// 1582-10-04, whose next day is 1582-10-15, Gregorian ones after; before year 1 no year 0, and the
// leap years are those whose number is divisible by 4.
bool leap(int year) {
  // With no year 0, -4 is a leap year and -1 is not.
  if (year < 0) return -year % 4 == 0;
  // 1582 is no leap year under either rule, so it can sit on the Julian side; 1500 is one here,
  // though not in the Gregorian calendar.
  if (year <= 1582) return year % 4 == 0;
  return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

void nextDay(int& year, int& month, int& day) {
  static const int lengths[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // This must come before the increment, which would give 5 October.
  if (year == 1582 && month == 10 && day == 4) {
    day = 15;
    return;
  }
  const int length = (month == 2 && leap(year)) ? 29 : lengths[month - 1];
  if (++day <= length) return;
  day = 1;
  if (++month <= 12) return;
  month = 1;
  year = year == -1 ? 1 : year + 1;
}

TEST(Calendar, EveryDayOfTheExactRangeAgainstADayByDayCount) {
  // This must be the date of kFirstExactDayNumber, as both advance in step. It lies 306 + 365 +
  // 365 = 1036 days before day 0, -4713-01-01.
  int year = -4716, month = 3, day = 1;
  for (std::int32_t dayNumber = kFirstExactDayNumber; dayNumber <= kLastExactDayNumber; ++dayNumber) {
    const CalendarDate date = dayNumberToDate(dayNumber);
    if (date.year != year || date.month != month || date.day != day) {
      FAIL() << "day number " << dayNumber << " gives " << date.year << "-" << date.month << "-" << date.day
             << ", the count says " << year << "-" << month << "-" << day;
    }
    if (dateToDayNumber(static_cast<std::int16_t>(year), static_cast<std::uint16_t>(month),
                        static_cast<std::uint16_t>(day)) != dayNumber) {
      FAIL() << year << "-" << month << "-" << day << " does not give " << dayNumber;
    }
    // Below -2 the remainder can be negative, so the plain formula is compared only from there on.
    if (dayNumber >= -2 && dayOfWeek(dayNumber) != (dayNumber + 2) % 7) FAIL() << dayNumber;
    nextDay(year, month, day);
  }
  // The date moves on after the last check too, so it ends one day past the range, in a year an
  // int holds but 16 signed bits do not.
  EXPECT_EQ(year, 32768) << "the count ends with 32767";
}

}  // namespace
