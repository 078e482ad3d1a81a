// SPDX-License-Identifier: MIT
#include "fuzz_model.h"

namespace tslv::fuzz {

namespace {

// The length of the well-formed sequence at bytes, or 0 when none starts there or the end cuts it.
std::size_t wellFormedLength(const std::uint8_t* bytes, std::size_t left) {
  const std::uint8_t first = bytes[0];
  std::size_t length = 0;
  std::uint8_t secondLow = 0x80, secondHigh = 0xBF;
  if (first <= 0x7F) return 1;
  if (first >= 0xC2 && first <= 0xDF) {
    length = 2;
  } else if (first >= 0xE0 && first <= 0xEF) {
    length = 3;
    if (first == 0xE0) secondLow = 0xA0;  // ED: no upper limit, the leniency for surrogates
  } else if (first >= 0xF0 && first <= 0xF4) {
    length = 4;
    if (first == 0xF0) secondLow = 0x90;
    if (first == 0xF4) secondHigh = 0x8F;
  } else {
    return 0;  // a continuation byte, C0, C1, F5 to FF
  }
  if (left < length) return 0;
  if (bytes[1] < secondLow || bytes[1] > secondHigh) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (bytes[i] < 0x80 || bytes[i] > 0xBF) return 0;
  }
  return length;
}

void appendUtf8(std::vector<std::uint8_t>& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<std::uint8_t>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<std::uint8_t>(0xC0 | (c >> 6)));
    out.push_back(static_cast<std::uint8_t>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<std::uint8_t>(0xE0 | (c >> 12)));
    out.push_back(static_cast<std::uint8_t>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<std::uint8_t>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<std::uint8_t>(0xF0 | (c >> 18)));
    out.push_back(static_cast<std::uint8_t>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<std::uint8_t>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<std::uint8_t>(0x80 | (c & 0x3F)));
  }
}

std::int64_t floorDiv(std::int64_t a, std::int64_t b) { return a / b - ((a % b != 0 && (a < 0) != (b < 0)) ? 1 : 0); }

// Both calendars counted in years that begin on March 1, so that a leap day ends its year: a
// Julian era is 4 such years (1461 days), a Gregorian one 400 (146097 days). Day 0 is March 1 of
// year 0, Julian Day Number 1721118 in the Julian calendar and 1721120 in the Gregorian one.
constexpr std::int64_t kJulianMarch0 = 1721118;
constexpr std::int64_t kGregorianMarch0 = 1721120;
constexpr std::int64_t kFirstGregorianJdn = 2299161;
// 1 AD January 1, and the length of the astronomical year 0 that the count before it leaves out.
constexpr std::int64_t kFirstCommonEraJdn = 1721424;
constexpr std::int64_t kYearZeroLength = 366;

// Day of the March-based year of a month and day, and back.
std::int64_t dayOfMarchYear(std::int64_t month, std::int64_t day) {
  return (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
}

CivilDate fromMarchYear(std::int64_t year, std::int64_t dayOfYear) {
  const std::int64_t shifted = (5 * dayOfYear + 2) / 153;  // 0 is March
  const std::int64_t day = dayOfYear - (153 * shifted + 2) / 5 + 1;
  const std::int64_t month = shifted < 10 ? shifted + 3 : shifted - 9;
  return CivilDate{static_cast<std::int32_t>(year + (month <= 2 ? 1 : 0)), static_cast<std::int32_t>(month),
                   static_cast<std::int32_t>(day)};
}

}  // namespace

std::u16string textOfValue(const std::uint8_t* bytes, std::size_t count) {
  std::u16string text;
  std::size_t at = 0;
  while (at < count) {
    const std::size_t length = wellFormedLength(bytes + at, count - at);
    if (length == 0) break;
    char32_t c = length == 1 ? bytes[at] : bytes[at] & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i) c = (c << 6) | (bytes[at + i] & 0x3F);
    at += length;
    if (c == 0) break;
    if (c < 0x10000) {
      text.push_back(static_cast<char16_t>(c));
    } else {
      text.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
      text.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
    }
  }
  return text;
}

std::vector<std::uint8_t> storedText(const char16_t* units, std::size_t count) {
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i < count; ++i) {
    const char16_t unit = units[i];
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < count && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
      appendUtf8(out, 0x10000 + ((char32_t{unit} - 0xD800) << 10) + (units[i + 1] - 0xDC00));
      ++i;
    } else {
      appendUtf8(out, unit);
    }
  }
  out.push_back(0);
  return out;
}

CivilDate dateOfDayNumber(std::int32_t dayNumber) {
  const std::int64_t jdn = std::int64_t{dayNumber} + 1;
  CivilDate date{};
  if (jdn >= kFirstGregorianJdn) {
    const std::int64_t z = jdn - kGregorianMarch0;
    const std::int64_t era = floorDiv(z, 146097);
    const std::int64_t dayOfEra = z - era * 146097;
    const std::int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    date = fromMarchYear(era * 400 + yearOfEra, dayOfYear);
  } else {
    const std::int64_t z = jdn - kJulianMarch0 - (jdn < kFirstCommonEraJdn ? kYearZeroLength : 0);
    const std::int64_t era = floorDiv(z, 1461);
    const std::int64_t dayOfEra = z - era * 1461;
    const std::int64_t yearOfEra = (dayOfEra - dayOfEra / 1460) / 365;
    date = fromMarchYear(era * 4 + yearOfEra, dayOfEra - 365 * yearOfEra);
  }
  return date;
}

std::int32_t dayNumberOfDate(const CivilDate& date) {
  const bool julian =
      date.year < 1582 || (date.year == 1582 && (date.month < 10 || (date.month == 10 && date.day < 15)));
  const std::int64_t year = std::int64_t{date.year} - (date.month <= 2 ? 1 : 0);
  const std::int64_t dayOfYear = dayOfMarchYear(date.month, date.day);
  std::int64_t jdn = 0;
  if (julian) {
    const std::int64_t era = floorDiv(year, 4);
    jdn = kJulianMarch0 + era * 1461 + (year - era * 4) * 365 + dayOfYear + (date.year < 0 ? kYearZeroLength : 0);
  } else {
    const std::int64_t era = floorDiv(year, 400);
    const std::int64_t yearOfEra = year - era * 400;
    jdn = kGregorianMarch0 + era * 146097 + yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  }
  return static_cast<std::int32_t>(jdn - 1);
}

}  // namespace tslv::fuzz
