// SPDX-License-Identifier: MIT
// Conversions between DATE and SYSTEMTIME, off Windows.
//
// A DATE counts days from 1899-12-30 00:00 on the proleptic Gregorian calendar: its integer part is
// the day, its fraction the time of day. Before that day the fraction is taken as an absolute value,
// so -1.5 is 1899-12-29 12:00 and -0.5 is 1899-12-30 12:00. Times resolve to the second.
//
// The platform's documented behaviour leaves many inputs open; the rules marked "As the platform
// does" below were found by running both conversions against the platform's own under Wine, where a
// test keeps them compared.
//
// A Windows test compiles this file against the platform's headers with TSLV_VARIANT_TIME_NAME
// renaming the two functions, so that they stand beside the real ones.
#if !defined(TSLV_VARIANT_TIME_NAME)
#include "tslv/win_standin.h"
#define TSLV_VARIANT_TIME_NAME(name) name
#endif

#include <cmath>
#include <cstdint>

namespace {

// Days from 1899-12-30 to the given day; month 1 to 12, day from 1, year any.
std::int64_t variantDayFromCivil(std::int64_t year, std::int64_t month, std::int64_t day) noexcept {
  // Counted in years that begin on March 1, so that a leap day ends its year; 400 years are 146097 days.
  if (month <= 2) year -= 1;
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const std::int64_t yearOfEra = year - era * 400;
  const std::int64_t dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const std::int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + dayOfEra - 693899;  // 0000-03-01 lies 693899 days before 1899-12-30
}

std::int64_t variantDaysInMonth(std::int64_t year, std::int64_t month) noexcept {
  static constexpr std::int64_t kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
  return month == 2 && leap ? 29 : kDays[month - 1];
}

// Brings a day of the month into its month, moving the month and the year. As the platform does:
// day 0 is the last day of the month before and a day past the end runs on into the next month
// (2023-02-31 is March 3), except that a day run past the end of November lands in January of the
// next year, December skipped (2023-11-31 is 2024-01-01, and so is 2023-11-30 24:00).
void variantCarryDay(std::int64_t& year, std::int64_t& month, std::int64_t& day) noexcept {
  while (day < 1) {
    if (--month == 0) {
      month = 12;
      year -= 1;
    }
    day += variantDaysInMonth(year, month);
  }
  while (day > variantDaysInMonth(year, month)) {
    day -= variantDaysInMonth(year, month);
    if (++month >= 12) {
      month = 1;
      year += 1;
    }
  }
}

struct VariantCivilDate {
  std::int64_t year, month, day;
};

VariantCivilDate variantCivilFromDay(std::int64_t days) noexcept {
  const std::int64_t z = days + 693899;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t dayOfEra = z - era * 146097;
  const std::int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const std::int64_t shiftedMonth = (5 * dayOfYear + 2) / 153;  // 0 is March
  const std::int64_t day = dayOfYear - (153 * shiftedMonth + 2) / 5 + 1;
  const std::int64_t month = shiftedMonth < 10 ? shiftedMonth + 3 : shiftedMonth - 9;
  return VariantCivilDate{yearOfEra + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

}  // namespace

INT TSLV_VARIANT_TIME_NAME(VariantTimeToSystemTime)(DATE vtime, SYSTEMTIME* lpSystemTime) {
  if (lpSystemTime == nullptr) return FALSE;
  // Years 100 to 9999. A refused DATE leaves the SYSTEMTIME as it was.
  if (vtime <= -657435.0 || vtime >= 2958466.0) return FALSE;
  SYSTEMTIME st{};
  if (std::isnan(vtime)) {
    // As the platform does: NaN passes the range test and comes out as 1899-12-30 00:00:00 with the
    // day of the week of the day before (Friday).
    st.wYear = 1899;
    st.wMonth = 12;
    st.wDay = 30;
    st.wDayOfWeek = 5;
    *lpSystemTime = st;
    return TRUE;
  }
  const double whole = std::trunc(vtime);
  const auto days = static_cast<std::int64_t>(whole);
  // 1899-12-30 was a Saturday (6).
  st.wDayOfWeek = static_cast<WORD>(((days + 6) % 7 + 7) % 7);

  // As the platform does: the time of day is split off in steps, hours, minutes, seconds, each the
  // whole part of the rest times 24, 60, 60, and a rest of more than half a second rounds up. Before
  // the split the fraction is raised by 1e-11 of a day (under a microsecond), so that a fraction
  // standing for a whole second but falling a little short of it is not cut down by the truncations;
  // the raise can take it to 1, which is midnight of the next day.
  double rest = std::fabs(vtime - whole) + 1e-11;
  rest *= 24.0;
  int hour = static_cast<int>(rest);
  rest = (rest - hour) * 60.0;
  int minute = static_cast<int>(rest);
  rest = (rest - minute) * 60.0;
  int second = static_cast<int>(rest);
  rest -= second;
  if (rest > 0.5 && ++second == 60) {
    second = 0;
    if (++minute == 60) {
      minute = 0;
      ++hour;
    }
  }
  // As the platform does: a time that reaches midnight moves the day on, carried into the months as
  // SystemTimeToVariantTime carries a day past the month's end, November's skip included
  // (5997-11-30 23:59:59.5 is 5998-01-01 00:00:00); for negative DATEs too (-0.99999999 is
  // 1899-12-31 00:00), and past 9999-12-31 into year 10000. The day of the week stays that of the
  // day before.
  const VariantCivilDate date = variantCivilFromDay(days);
  std::int64_t year = date.year, month = date.month, day = date.day;
  if (hour >= 24) {
    hour -= 24;
    day += 1;
    variantCarryDay(year, month, day);
  }
  st.wYear = static_cast<WORD>(year);
  st.wMonth = static_cast<WORD>(month);
  st.wDay = static_cast<WORD>(day);
  st.wHour = static_cast<WORD>(hour);
  st.wMinute = static_cast<WORD>(minute);
  st.wSecond = static_cast<WORD>(second);
  *lpSystemTime = st;
  return TRUE;
}

INT TSLV_VARIANT_TIME_NAME(SystemTimeToVariantTime)(SYSTEMTIME* lpSystemTime, DATE* pvtime) {
  if (lpSystemTime == nullptr || pvtime == nullptr) return FALSE;
  const SYSTEMTIME& st = *lpSystemTime;
  // As the platform does: a month above 12 or a day above 31 is refused, whatever the month; a year
  // above 9999 too (a negative year's 16-bit pattern is one). Nothing else is.
  if (st.wYear > 9999 || st.wMonth > 12 || st.wDay > 31) return FALSE;
  // As Windows does, by its default two-digit-year window 1930-2029: years 0 to 29 are 2000 to 2029,
  // years 30 to 99 are 1930 to 1999. (Wine puts the pivot at 50.)
  std::int64_t year = st.wYear;
  if (year < 30) {
    year += 2000;
  } else if (year < 100) {
    year += 1900;
  }
  // As the platform does: month 0 is December of the year before.
  std::int64_t month = st.wMonth;
  if (month == 0) {
    month = 12;
    year -= 1;
  }
  // As the platform does: hours, minutes and seconds are signed 16-bit counts. They are carried
  // upward field by field with the quotient cut toward zero, each sum kept to 16 bits (65535 hours
  // is one hour before the day); then the day is brought into its month; only then does a field
  // left negative borrow one from the field above, and the day is brought into its month again.
  // So 2023-11-31 -01:00 is 2023-12-31 23:00 (the day first runs on into January), while
  // 2023-11-31 -25:00 is 2023-11-29 23:00. Milliseconds and the day of the week are not looked at.
  std::int64_t second = static_cast<std::int16_t>(st.wSecond);
  std::int64_t minute = static_cast<std::int16_t>(st.wMinute);
  std::int64_t hour = static_cast<std::int16_t>(st.wHour);
  std::int64_t day = st.wDay;
  minute = static_cast<std::int16_t>(minute + second / 60);
  second %= 60;
  hour = static_cast<std::int16_t>(hour + minute / 60);
  minute %= 60;
  day += hour / 24;
  hour %= 24;
  variantCarryDay(year, month, day);
  if (second < 0) {
    second += 60;
    minute -= 1;
  }
  if (minute < 0) {
    minute += 60;
    hour -= 1;
  }
  if (hour < 0) {
    hour += 24;
    day -= 1;
  }
  variantCarryDay(year, month, day);
  const std::int64_t days = variantDayFromCivil(year, month, day);
  // As the platform does: hours, minutes and seconds are added to the day one after another, each as
  // its own fraction of a day (subtracted before 1899-12-30), which fixes the last bit of the DATE.
  const double sign = days < 0 ? -1.0 : 1.0;
  double date = static_cast<double>(days);
  date += sign * (static_cast<double>(hour) / 24.0);
  date += sign * (static_cast<double>(minute) / 1440.0);
  date += sign * (static_cast<double>(second) / 86400.0);
  *pvtime = date;
  return TRUE;
}
