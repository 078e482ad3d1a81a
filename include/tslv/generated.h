// SPDX-License-Identifier: MIT
// What the headers that `tslv gen cpp` writes stand on: the value types that have no standard C++
// counterpart (dates, times, twip groups, records of types a schema does not name) and the few
// helpers their decoders share. The format itself is written once, in tslv/codec.h; nothing here
// reads or writes a byte of it. docs/codegen.md maps every kind of a schema to its type.
//
//   tslv::gen::Date d = tslv::gen::Date::fromCivil(2024, 2, 29);   // d.dayNumber == 2460369
//   std::int64_t year; unsigned month, day;
//   d.toCivil(year, month, day);                                     // 2024, 2, 29
//
// C++17, no exceptions of its own, no platform headers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "codec.h"
#include "format/calendar.h"

namespace tslv::gen {

// A date as the stream holds it: the day number, the Julian Day Number less 1 (2024-02-29 is
// 2460369). toCivil and fromCivil use the format's calendar, as the tool, the Python package and the
// serializer do: Gregorian from 1582-10-15 on, Julian before it (day number 2268923 is 1499-12-23).
// Years are numbered as ISO 8601 and the tool's dumps number them: 0 is 1 BC, -1 is 2 BC. The
// proleptic Gregorian calendar, also before 1582, is there by its own name.
struct Date {
  std::int32_t dayNumber = 0;

  // The day number of 1970-01-01.
  static constexpr std::int32_t kUnixEpoch = 2440587;
  // The day number of 1899-12-30, day 0 of an OLE Automation DATE.
  static constexpr std::int32_t kOleEpoch = 2415018;
  // The day numbers whose civil dates toCivil and fromCivil turn into each other exactly: -4715-03-01
  // (4716 BC) to 32767-12-31.
  static constexpr std::int32_t kFirstCivilDayNumber = format::kFirstExactDayNumber;
  static constexpr std::int32_t kLastCivilDayNumber = format::kLastExactDayNumber;

  static constexpr Date fromDaysSinceUnixEpoch(std::int64_t days) noexcept {
    return Date{static_cast<std::int32_t>(days + kUnixEpoch)};
  }
  constexpr std::int64_t daysSinceUnixEpoch() const noexcept { return std::int64_t{dayNumber} - kUnixEpoch; }

  // year -32767 to 32767, month 1 to 12, day 1 to 31, in the format's calendar. A day past the end of
  // its month counts on into the next; one of the ten days dropped in October 1582 is taken as a
  // Julian date (1582-10-10 is 1582-10-20). Outside those years the year wraps at 16 bits, as the
  // serializer stores a SYSTEMTIME's.
  static constexpr Date fromCivil(std::int64_t year, unsigned month, unsigned day) noexcept {
    const std::int64_t calendarYear = year <= 0 ? year - 1 : year;  // the calendar has no year 0
    return Date{format::dateToDayNumber(static_cast<std::int16_t>(static_cast<std::uint16_t>(calendarYear & 0xFFFF)),
                                        static_cast<std::uint16_t>(month), static_cast<std::uint16_t>(day))};
  }
  // The civil date in the format's calendar. False, with the fields the formulas give, for a day
  // number outside kFirstCivilDayNumber to kLastCivilDayNumber: the tool shows such a day by its
  // number only.
  constexpr bool toCivil(std::int64_t& year, unsigned& month, unsigned& day) const noexcept {
    const format::CalendarDate date = format::dayNumberToDate(dayNumber);
    year = date.year < 0 ? std::int64_t{date.year} + 1 : std::int64_t{date.year};
    month = date.month;
    day = date.day;
    return dayNumber >= kFirstCivilDayNumber && dayNumber <= kLastCivilDayNumber;
  }

  // The proleptic Gregorian calendar for every day, also before 1582 (days from civil: eras of 400
  // years of 146097 days), with no range limit; year 0 is 1 BC. The same as toCivil and fromCivil
  // from 1582-10-15 on; before it a date differs by the Julian calendar's drift (10 days in 1582).
  static constexpr Date fromProlepticGregorian(std::int64_t year, unsigned month, unsigned day) noexcept {
    year -= month <= 2 ? 1 : 0;
    const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    const auto yearOfEra = static_cast<unsigned>(year - era * 400);
    const unsigned dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return fromDaysSinceUnixEpoch(era * 146097 + static_cast<std::int64_t>(dayOfEra) - 719468);
  }
  constexpr void toProlepticGregorian(std::int64_t& year, unsigned& month, unsigned& day) const noexcept {
    const std::int64_t z = daysSinceUnixEpoch() + 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto dayOfEra = static_cast<unsigned>(z - era * 146097);
    const unsigned yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const unsigned mp = (5 * dayOfYear + 2) / 153;
    day = dayOfYear - (153 * mp + 2) / 5 + 1;
    month = mp < 10 ? mp + 3 : mp - 9;
    year = static_cast<std::int64_t>(yearOfEra) + era * 400 + (month <= 2 ? 1 : 0);
  }
  // The OLE Automation DATE of the civil date (whole days since 1899-12-30 of the proleptic
  // Gregorian calendar, as a DATE counts), the DATE the object's loadDate gives for the same bytes:
  // before 1582-10-15 that of the Julian-calendar date toCivil names (day 2268923, 1499-12-23, is
  // -146104, not the -146095 of a plain count of days). Outside kFirstCivilDayNumber to
  // kLastCivilDayNumber the plain count.
  constexpr double toOleDate() const noexcept {
    std::int64_t year = 0;
    unsigned month = 0, day = 0;
    if (dayNumber >= 2299160 || !toCivil(year, month, day)) {
      return static_cast<double>(std::int64_t{dayNumber} - kOleEpoch);
    }
    return static_cast<double>(std::int64_t{fromProlepticGregorian(year, month, day).dayNumber} - kOleEpoch);
  }

  friend constexpr bool operator==(const Date& a, const Date& b) noexcept { return a.dayNumber == b.dayNumber; }
  friend constexpr bool operator!=(const Date& a, const Date& b) noexcept { return !(a == b); }
};

// A time of day as the stream holds it: seconds since midnight. Nothing limits it to one day.
struct Time {
  std::uint32_t seconds = 0;

  static constexpr Time fromHms(unsigned hours, unsigned minutes, unsigned seconds) noexcept {
    return Time{hours * 3600u + minutes * 60u + seconds};
  }
  constexpr unsigned hours() const noexcept { return seconds / 3600u; }
  constexpr unsigned minutes() const noexcept { return seconds / 60u % 60u; }
  constexpr unsigned secondsOfMinute() const noexcept { return seconds % 60u; }

  friend constexpr bool operator==(const Time& a, const Time& b) noexcept { return a.seconds == b.seconds; }
  friend constexpr bool operator!=(const Time& a, const Time& b) noexcept { return !(a == b); }
};

struct DateTime {
  Date date;
  Time time;
  friend constexpr bool operator==(const DateTime& a, const DateTime& b) noexcept {
    return a.date == b.date && a.time == b.time;
  }
  friend constexpr bool operator!=(const DateTime& a, const DateTime& b) noexcept { return !(a == b); }
};

// Twips in the 16/32 form: 0 to 2147483647 survive a write; larger ones are stored as 0.
struct TwipPoint {
  std::uint32_t x = 0, y = 0;
  friend constexpr bool operator==(const TwipPoint& a, const TwipPoint& b) noexcept { return a.x == b.x && a.y == b.y; }
  friend constexpr bool operator!=(const TwipPoint& a, const TwipPoint& b) noexcept { return !(a == b); }
};
struct TwipSize {
  std::uint32_t cx = 0, cy = 0;
  friend constexpr bool operator==(const TwipSize& a, const TwipSize& b) noexcept {
    return a.cx == b.cx && a.cy == b.cy;
  }
  friend constexpr bool operator!=(const TwipSize& a, const TwipSize& b) noexcept { return !(a == b); }
};
// In the order the stream holds them.
struct TwipRect {
  std::uint32_t left = 0, top = 0, right = 0, bottom = 0;
  friend constexpr bool operator==(const TwipRect& a, const TwipRect& b) noexcept {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
  }
  friend constexpr bool operator!=(const TwipRect& a, const TwipRect& b) noexcept { return !(a == b); }
};

// A record of a type (and schema) that the schema does not name: its contents as bytes.
struct RawRecord {
  std::uint16_t recordType = 0;
  std::uint16_t schema = 1360;
  std::vector<std::uint8_t> contents;
  friend bool operator==(const RawRecord& a, const RawRecord& b) {
    return a.recordType == b.recordType && a.schema == b.schema && a.contents == b.contents;
  }
  friend bool operator!=(const RawRecord& a, const RawRecord& b) { return !(a == b); }
};

// A value held on the heap, for a record that contains a record of its own type (directly or
// through others): copies copy the value, comparisons compare it. A Box made empty holds no memory
// and reads as a T made empty, so that making a record never makes the records it may contain.
template <class T>
class Box {
 public:
  Box() = default;
  // Converting, as the value would; a template, so that copying a Box never looks into T (which may
  // not be complete where the Box is declared).
  template <class U, std::enable_if_t<std::is_same_v<std::decay_t<U>, T>, int> = 0>
  Box(U&& value) : value_(std::make_unique<T>(std::forward<U>(value))) {}  // NOLINT
  Box(const Box& other) : value_(other.value_ ? std::make_unique<T>(*other.value_) : nullptr) {}
  Box(Box&& other) noexcept = default;
  Box& operator=(const Box& other) {
    if (this != &other) value_ = other.value_ ? std::make_unique<T>(*other.value_) : nullptr;
    return *this;
  }
  Box& operator=(Box&& other) noexcept = default;

  T& operator*() {
    if (!value_) value_ = std::make_unique<T>();
    return *value_;
  }
  const T& operator*() const { return value_ ? *value_ : empty(); }
  T* operator->() { return &**this; }
  const T* operator->() const { return &**this; }
  friend bool operator==(const Box& a, const Box& b) { return *a == *b; }
  friend bool operator!=(const Box& a, const Box& b) { return !(*a == *b); }

 private:
  static const T& empty() {
    static const T value{};
    return value;
  }
  std::unique_ptr<T> value_;
};

namespace detail {

// Equality of the values a record holds, as the generated operator== compares them: doubles by their
// 64 bits (a NaN equals itself, 0.0 and -0.0 differ), so that equal records are those that encode to
// the same bytes; vectors, optionals, variants and boxes element by element; anything else by ==.
inline bool same(double a, double b) noexcept;
template <class T>
bool same(const std::vector<T>& a, const std::vector<T>& b);
template <class T>
bool same(const std::optional<T>& a, const std::optional<T>& b);
template <class... T>
bool same(const std::variant<T...>& a, const std::variant<T...>& b);
template <class T>
bool same(const Box<T>& a, const Box<T>& b);
template <class T>
bool same(const T& a, const T& b) {
  return a == b;
}

inline bool same(double a, double b) noexcept {
  std::uint64_t x = 0, y = 0;
  std::memcpy(&x, &a, sizeof x);
  std::memcpy(&y, &b, sizeof y);
  return x == y;
}
template <class T>
bool same(const std::vector<T>& a, const std::vector<T>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!same(a[i], b[i])) return false;
  }
  return true;
}
template <class T>
bool same(const std::optional<T>& a, const std::optional<T>& b) {
  return a.has_value() == b.has_value() && (!a || same(*a, *b));
}
template <class... T>
bool same(const std::variant<T...>& a, const std::variant<T...>& b) {
  if (a.index() != b.index()) return false;
  return std::visit(
      [&b](const auto& x) {
        using X = std::decay_t<decltype(x)>;
        return same(x, std::get<X>(b));
      },
      a);
}
template <class T>
bool same(const Box<T>& a, const Box<T>& b) {
  return same(*a, *b);
}

// The reasons a record does not match its schema entry, beyond what the codec's reader finds in the
// bytes themselves. The reader is marked failed with badLength for each, as for any record whose
// contents do not add up.
template <class R>
inline void mismatch(R& r) noexcept {
  r.fail(codec::Error::badLength);
}

// count bytes of the reader into bytes; false (and the reader failed) when fewer remain.
inline bool readBytes(codec::Reader& r, std::size_t count, std::vector<std::uint8_t>& bytes) {
  const std::string_view in = r.readBlock(count);
  if (!r.ok()) return false;
  bytes.assign(reinterpret_cast<const std::uint8_t*>(in.data()),
               reinterpret_cast<const std::uint8_t*>(in.data()) + in.size());
  return true;
}

// A count read from a value: negative is a mismatch, more than the bytes left (when every repetition
// takes a byte) is a cut.
template <class R>
inline bool countOf(R& r, std::int64_t value, bool eachTakesBytes, std::size_t& count) {
  if (value < 0) {
    mismatch(r);
    return false;
  }
  if (eachTakesBytes && static_cast<std::uint64_t>(value) > r.remaining()) {
    r.fail(codec::Error::cut);
    return false;
  }
  count = static_cast<std::size_t>(value);
  return true;
}

// What encode writes for a count that a vector gives: its size, or the largest the kind holds.
inline std::int64_t clampCount(std::size_t size, std::int64_t largest) noexcept {
  return size > static_cast<std::uint64_t>(largest) ? largest : static_cast<std::int64_t>(size);
}

template <class W>
inline void writeBytes(W& w, const std::vector<std::uint8_t>& bytes, std::size_t count) {
  const std::size_t have = bytes.size() < count ? bytes.size() : count;
  if (have != 0) w.writeBlock(bytes.data(), have);
  static const std::uint8_t zeros[64] = {};
  for (std::size_t left = count - have; left != 0;) {
    const std::size_t step = left < sizeof zeros ? left : sizeof zeros;
    w.writeBlock(zeros, step);
    left -= step;
  }
}

}  // namespace detail
}  // namespace tslv::gen
