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

// The functions of a group's repetition are kept out of line: inlined into each other, groups nested
// a hundred deep make one function whose register allocation costs compilers time that grows faster
// than the schema. So are the reports of decode errors, which no record that decodes runs.
#if defined(_MSC_VER)
#define TSLV_GEN_OUT_OF_LINE __declspec(noinline)
#elif defined(__GNUC__)
#define TSLV_GEN_OUT_OF_LINE [[gnu::noinline]]
#else
#define TSLV_GEN_OUT_OF_LINE
#endif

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

// A time of day as the stream holds it: seconds since midnight, signed as the format stores them (-1
// is -1). Nothing limits it to one day; the parts are those of the division cutting toward zero, so a
// negative count has parts of 0 or below.
struct Time {
  std::int32_t seconds = 0;

  static constexpr Time fromHms(unsigned hours, unsigned minutes, unsigned seconds) noexcept {
    return Time{static_cast<std::int32_t>(hours * 3600u + minutes * 60u + seconds)};
  }
  constexpr int hours() const noexcept { return seconds / 3600; }
  constexpr int minutes() const noexcept { return seconds / 60 % 60; }
  constexpr int secondsOfMinute() const noexcept { return seconds % 60; }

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

// The kind of a value, as its schema names it (docs/schema.md); kindName gives that name.
enum class Kind : std::uint8_t {
  Byte,
  Char,
  SignedChar,
  Short,
  UnsignedShort,
  Long,
  UnsignedLong,
  Double,
  Form8_16,
  Form16_32,
  Enum,
  Twip,
  TwipPoint,
  TwipSize,
  TwipRect,
  Date,
  Time,
  DateTime,
  String,
  Block,
  Record,
  Group,
};

namespace detail {
// The schema's name of each kind, in the order of Kind.
inline constexpr const char* kKindNames[] = {
    "byte",     "char",      "signedChar", "short", "unsignedShort", "long",     "unsignedLong", "double",
    "form8_16", "form16_32", "enum",       "twip",  "twipPoint",     "twipSize", "twipRect",     "date",
    "time",     "dateTime",  "string",     "block", "record",        "group"};
inline constexpr std::size_t kKindCount = sizeof kKindNames / sizeof kKindNames[0];
}  // namespace detail

inline const char* kindName(Kind kind) noexcept {
  const auto at = static_cast<std::size_t>(kind);
  return at < detail::kKindCount ? detail::kKindNames[at] : "";
}

// What the generated forEachValue tells of each value beside the member: the value's name in the
// schema, its kind, whether it is optional (the member is then a std::optional), and for a group of
// one value, that value (the vector holds its type); nullptr for every other value.
struct ValueInfo {
  const char* name;
  Kind kind;
  bool optional;
  const ValueInfo* element;
};

// Why a record did not decode (docs/codegen.md, "Decode errors"). The first nine are the mismatches
// of docs/schema.md, as `tslv check` names them.
enum class DecodeReason : std::uint8_t {
  none,
  cut,             // a value cut short: fewer bytes left in the record than it needs
  leftover,        // bytes left over after the last value
  noTerminator,    // a legacy string with no 0 byte before the record's end
  stringCut,       // a length-prefixed string whose count exceeds the record
  noHeader,        // a nested record whose header does not fit in what is left
  tooLong,         // a record whose length does not fit in what is left
  typeNotAllowed,  // a nested record of a type its value does not allow
  negative,        // a negative count or size
  notInSchema,     // in a closed schema, a record type no entry names
  otherType,       // decode(reader, T&) met a record of another type (or schema number) than T's
  tooDeep,         // records nested deeper than kDeepestRecords
  headerCut,       // the range ends inside an outermost record's header
  objectFailed,    // through the object: a call failed (DecodeError::result)
};

inline const char* reasonName(DecodeReason reason) noexcept {
  static const char* const names[] = {"none",      "cut",     "leftover",       "noTerminator", "stringCut",
                                      "noHeader",  "tooLong", "typeNotAllowed", "negative",     "notInSchema",
                                      "otherType", "tooDeep", "headerCut",      "objectFailed"};
  const auto at = static_cast<std::size_t>(reason);
  return at < sizeof names / sizeof names[0] ? names[at] : "";
}

// How deep records may nest for decode and load: a record that may hold itself is read by
// recursion, and input chosen to nest deeper would otherwise exhaust the stack.
constexpr int kDeepestRecords = 1000;

// The report of a decode or load that failed. Offsets count from the start of the reader's range;
// through the object they are kUnknown.
struct DecodeError {
  static constexpr std::size_t kUnknown = static_cast<std::size_t>(-1);
  DecodeReason reason = DecodeReason::none;
  // The record the error belongs to: the innermost one being read by its entry (for notInSchema,
  // the nested record of that type), where its header starts, its type and schema number.
  std::size_t recordOffset = kUnknown;
  std::uint16_t recordType = 0;
  std::uint16_t recordSchema = 0;
  // Where reading stood: the first byte of the value that does not fit (of a nested record, its
  // header), of the bytes left over, or of the contents of a record no entry names.
  std::size_t offset = kUnknown;
  // The value, from the outermost struct: "order.items[3].sku"; the entry's name alone for an error
  // that belongs to no value (bytes left over, a record of another type).
  std::string path;
  // One line for people: "record type 5 at 0: value \"order.items[3].sku\" (long) cut short: ...".
  std::string text;
  // objectFailed: the failed call's HRESULT (as a 32-bit number).
  std::int32_t result = 0;

  explicit operator bool() const noexcept { return reason != DecodeReason::none; }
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
// Generated structs compare through their static equal_: == on them would be found by looking
// through the friends of every struct of the namespace, at a cost that grows with the schema.
template <class T, class = void>
struct HasEqual : std::false_type {};
template <class T>
struct HasEqual<T, std::void_t<decltype(&T::equal_)>> : std::true_type {};
template <class T>
bool same(const T& a, const T& b) {
  if constexpr (HasEqual<T>::value) {
    return T::equal_(a, b);
  } else {
    return a == b;
  }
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

// Makes a value empty where it stands, keeping the room of strings and vectors, as protobuf's Clear
// does: decode starts from it, so that decoding into the same struct again allocates nothing more.
template <class T, class = void>
struct HasClear : std::false_type {};
template <class T>
struct HasClear<T, std::void_t<decltype(&T::clear_)>> : std::true_type {};
template <class T>
void clear(T& value) {
  if constexpr (HasClear<T>::value) {
    T::clear_(value);
  } else {
    value = T{};
  }
}
inline void clear(std::string& value) noexcept { value.clear(); }
template <class T>
void clear(std::vector<T>& value) noexcept {
  value.clear();
}
template <class T>
void clear(std::optional<T>& value) noexcept {
  value.reset();
}
inline void clear(RawRecord& value) noexcept {
  value.recordType = 0;
  value.schema = 1360;
  value.contents.clear();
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

// A T made empty, for the elements a fixed or named count writes past the end of a vector.
template <class T>
const T& emptyOf() {
  static const T value{};
  return value;
}

// Room for count elements, but never more than the bytes left could fill (each takes one at least).
template <class V>
void reserveFor(V& vector, std::size_t count, std::size_t left) {
  vector.reserve(count < left ? count : left);
}

// One decode or load: where its report goes (nullptr: none wanted) and how deep records nest.
struct Decoding {
  DecodeError* error = nullptr;
  int depth = 0;
};

inline std::size_t addOffsets(std::size_t a, std::size_t b) noexcept {
  return a == DecodeError::kUnknown || b == DecodeError::kUnknown ? DecodeError::kUnknown : a + b;
}

// The record being read by its entry: where its header and contents start, its length and type. A
// failure inside it fills the report once (the innermost record's), and each enclosing value adds
// its part of the path on the way out. Every call returns false, for `return f.fail(...)`.
class Frame {
 public:
  // header must outlive the frame: it is read only when an error is reported (a copy of it, loaded
  // wide right after the reader stored its fields one by one, would stall each record's decode).
  Frame(Decoding& decoding, std::size_t start, const codec::Header& header) noexcept
      : decoding_(decoding), start_(start), header_(&header) {
    ++decoding_.depth;
  }
  Frame(const Frame&) = delete;
  Frame& operator=(const Frame&) = delete;
  ~Frame() { --decoding_.depth; }

  Decoding& decoding() noexcept { return decoding_; }
  // The offset of position at of the contents in the whole range.
  std::size_t where(std::size_t at) const noexcept { return addOffsets(base(), at); }
  std::uint16_t schema() const noexcept { return header_->schema; }
  const codec::Header& header() const noexcept { return *header_; }
  bool tooDeep() const noexcept { return decoding_.depth > kDeepestRecords; }

  // A value whose read failed the reader r, read from position at of r (the contents' own count).
  template <class R>
  TSLV_GEN_OUT_OF_LINE bool value(R& r, std::size_t at, const char* name, Kind kind) {
    DecodeReason reason = DecodeReason::cut;
    if (r.error() == codec::Error::noTerminator) reason = DecodeReason::noTerminator;
    // A length-prefixed string whose count came whole but exceeds the record; a count cut is a cut.
    const std::size_t length = header_->contentLength;
    if (kind == Kind::String && reason == DecodeReason::cut && r.stringMode() &&
        (at == DecodeError::kUnknown || (at <= length && length - at >= 4)))
      reason = DecodeReason::stringCut;
    return fail(reason, at, name, kind);
  }
  // A mismatch at position at of the contents; number is the negative count or the nested record's
  // length or type, where the reason has one.
  TSLV_GEN_OUT_OF_LINE bool fail(DecodeReason reason, std::size_t at, const char* name, Kind kind,
                                 std::int64_t number = 0) {
    DecodeError* e = decoding_.error;
    if (e == nullptr || e->reason != DecodeReason::none) return false;
    const std::size_t length_ = header_->contentLength;
    const std::uint16_t type_ = header_->recordType;
    e->reason = reason;
    e->recordOffset = start_;
    e->recordType = type_;
    e->recordSchema = header_->schema;
    e->offset = addOffsets(base(), at);
    e->path = name;
    const std::string left =
        at == DecodeError::kUnknown || at > length_ ? std::string("?") : std::to_string(length_ - at);
    const std::string value = std::string(" \"\x01\" (") + kindName(kind) + ")";
    switch (reason) {
      case DecodeReason::cut:
        e->text = "value" + value + " cut short: " + left + " byte(s) left in the record";
        break;
      case DecodeReason::noTerminator:
        e->text = "string" + value + " has no terminator before the record's end";
        break;
      case DecodeReason::stringCut:
        e->text = "string" + value + " cut short: its count exceeds the " + left + " byte(s) left in the record";
        break;
      case DecodeReason::leftover:
        e->text = left + " byte(s) left over after the values";
        break;
      case DecodeReason::noHeader:
        e->text = "nested record" + value + ": no whole header in the " + left + " byte(s) left";
        break;
      case DecodeReason::tooLong:
        e->text = "nested record" + value + " of " + std::to_string(number) + " byte(s) does not fit in the " + left +
                  " left";
        break;
      case DecodeReason::typeNotAllowed:
        e->text =
            "nested record" + value + " of type " + std::to_string(number) + ", which the schema does not allow there";
        break;
      case DecodeReason::negative:
        e->text = "count of" + value + " is negative: " + std::to_string(number);
        break;
      case DecodeReason::notInSchema:
        e->text = "record type " + std::to_string(type_) + " is not in the schema";
        break;
      case DecodeReason::tooDeep:
        e->text = "records nested deeper than " + std::to_string(kDeepestRecords);
        break;
      default:
        e->text = reasonName(reason);
        break;
    }
    return false;
  }
  // Element index of the group (or nested vector) name: "name[index]" before the path so far.
  TSLV_GEN_OUT_OF_LINE bool element(const char* name, std::size_t index) {
    if (DecodeError* e = decoding_.error) {
      const bool joined = e->path.empty() || e->path[0] == '[';
      e->path = std::string(name) + "[" + std::to_string(index) + "]" + (joined ? "" : ".") + e->path;
    }
    return false;
  }
  // The member name (a nested record) before the path so far.
  TSLV_GEN_OUT_OF_LINE bool member(const char* name) {
    if (DecodeError* e = decoding_.error) e->path = std::string(name) + (e->path.empty() ? "" : ".") + e->path;
    return false;
  }

 private:
  std::size_t base() const noexcept { return addOffsets(start_, header_->headerLength); }

  Decoding& decoding_;
  std::size_t start_;
  const codec::Header* header_;
};

// The outermost record's part: its entry's name before the path, and the text made whole.
TSLV_GEN_OUT_OF_LINE inline void finish(Decoding& decoding, const char* entry) {
  DecodeError* e = decoding.error;
  if (e == nullptr || e->reason == DecodeReason::none) return;
  e->path = std::string(entry) + (e->path.empty() || e->path[0] == '[' ? "" : ".") + e->path;
  const std::size_t mark = e->text.find('\x01');
  if (mark != std::string::npos) e->text.replace(mark, 1, e->path);
  const std::string where = e->recordOffset == DecodeError::kUnknown ? "?" : std::to_string(e->recordOffset);
  e->text = "record type " + std::to_string(e->recordType) + " at " + where + ": " + e->text;
}

// A report of an outermost record that failed before its contents: a header cut short, a length
// that does not fit, a record of another type than the struct's.
TSLV_GEN_OUT_OF_LINE inline void failRecord(Decoding& decoding, DecodeReason reason, std::size_t start,
                                            const codec::Header& header, const std::string& text) {
  DecodeError* e = decoding.error;
  if (e == nullptr || e->reason != DecodeReason::none) return;
  e->reason = reason;
  e->recordOffset = start;
  e->recordType = header.recordType;
  e->recordSchema = header.schema;
  e->offset = start;
  e->path.clear();
  const std::string where = start == DecodeError::kUnknown ? "?" : std::to_string(start);
  e->text = (reason == DecodeReason::headerCut
                 ? "the range ends inside the header at " + where
                 : "record type " + std::to_string(header.recordType) + " at " + where + ": " + text);
}

// The place an outermost record starts, to go back to when it fails: the codec's reader is a value
// and goes back; the object's reader cannot.
template <class R>
struct Rewind {
  explicit Rewind(const R&) noexcept {}
  void back(R& r, codec::Error e) const noexcept { r.fail(e); }
};
template <>
struct Rewind<codec::Reader> {
  explicit Rewind(const codec::Reader& r) noexcept : saved(r) {}
  void back(codec::Reader& r, codec::Error e) const noexcept {
    if (r.ok() && e == codec::Error::none) return;
    const codec::Error first = r.ok() ? e : r.error();
    r = saved;
    r.fail(first);
  }
  codec::Reader saved;
};

// One outermost record: its header (of type type and, unless schema is negative, that schema number),
// its contents read by contents(reader, frame); on failure the report made whole, and the codec's
// reader back at the record's start. what says what the record should have been, for otherType.
template <class R, class Contents>
bool readOne(R& r, Decoding& x, int type, int schema, const char* entry, const char* what, Contents&& contents) {
  const Rewind<R> back(r);
  const std::size_t at = r.position();
  codec::Header h{};
  if (!r.readHeader(h)) {
    if (!r.ok()) failRecord(x, DecodeReason::headerCut, at, h, "");
    return false;
  }
  if (type >= 0 && (h.recordType != type || (schema >= 0 && h.schema != schema))) {
    failRecord(x, DecodeReason::otherType, at, h, what);
    back.back(r, codec::Error::badLength);
    return false;
  }
  const std::size_t left = r.remaining();
  auto c = r.contents(h);
  if (!r.ok()) {
    failRecord(x, DecodeReason::tooLong, at, h,
               "its length " + std::to_string(h.contentLength) + " does not fit in the " + std::to_string(left) +
                   " byte(s) left");
    back.back(r, codec::Error::badLength);
    return false;
  }
  Frame f(x, at, h);
  const char* name = entry;
  if (!contents(c, f, name)) {
    finish(x, name);
    back.back(r, c.error());
    return false;
  }
  return true;
}

// What the generated AnyRecord holds: one record of any struct of its schema, on the heap, with the
// struct's number and the three things done to it without knowing its type.
struct HeldOps {
  void (*destroy)(void*) noexcept;
  void* (*copy)(const void*);
};
template <class T>
struct HeldOpsOf {
  static void destroy(void* p) noexcept { delete static_cast<T*>(p); }
  static void* copy(const void* p) { return new T(*static_cast<const T*>(p)); }
  static constexpr HeldOps kOps{&destroy, &copy};
};

class Held {
 public:
  Held() noexcept = default;
  Held(const Held& other)
      : value_(other.value_ ? other.ops_->copy(other.value_) : nullptr), index_(other.index_), ops_(other.ops_) {}
  Held(Held&& other) noexcept : value_(other.value_), index_(other.index_), ops_(other.ops_) { other.value_ = nullptr; }
  Held& operator=(const Held& other) {
    if (this != &other) {
      Held copy(other);
      *this = std::move(copy);
    }
    return *this;
  }
  Held& operator=(Held&& other) noexcept {
    if (this != &other) {
      reset();
      value_ = other.value_;
      index_ = other.index_;
      ops_ = other.ops_;
      other.value_ = nullptr;
    }
    return *this;
  }
  ~Held() { reset(); }

  // nullptr when nothing is held.
  const void* value() const noexcept { return value_; }
  void* value() noexcept { return value_; }
  std::size_t index() const noexcept { return index_; }
  template <class T>
  T& emplace(std::size_t index) {
    T* made = new T();
    reset();
    value_ = made;
    index_ = index;
    ops_ = &HeldOpsOf<T>::kOps;
    return *made;
  }
  void reset() noexcept {
    if (value_ != nullptr) ops_->destroy(value_);
    value_ = nullptr;
  }

 private:
  void* value_ = nullptr;
  std::size_t index_ = 0;
  const HeldOps* ops_ = nullptr;
};

}  // namespace detail
}  // namespace tslv::gen
