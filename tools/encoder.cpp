// SPDX-License-Identifier: MIT
#include "encoder.h"

#include <algorithm>
#include <bit>
#include <cctype>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "format/header_shape.h"
#include "format/record_header.h"
#include "hex.h"
#include "iso_dates.h"
#include "json_lines.h"
#include "schema.h"
#include "tslv/codec.h"
#include "tslv/platform.h"
#include "walker.h"

namespace tslv::tool {

namespace {

using Json = rapidjson::Value;

// Records nest at most this deep in the JSON, as in a dump's deepest --max-depth.
constexpr int kDeepest = 1000;
// The writer's output is written out once it holds this much.
constexpr std::size_t kFlushSize = 1 << 20;
// A writer's buffer larger than this is given back once written out.
constexpr std::size_t kKeptBuffer = 4 << 20;
// A line this long has its outermost record written a run at a time (Encoder::outermostInSegments).
constexpr std::size_t kLongLine = 1 << 20;
// With a check, the lines' output is shown to it once it holds this much (encodeLines).
constexpr std::size_t kHandOffSize = 1 << 16;

[[noreturn]] void fail(std::string message) { failLine(std::move(message)); }

const Json* member(const Json& object, const char* name) {
  const auto found = object.FindMember(name);
  return found == object.MemberEnd() ? nullptr : &found->value;
}

// kindFromName without measuring every kind's name again on each value: the names by length, so
// that a name is compared with the few of its own length only.
bool kindOf(std::string_view name, Kind& kind) {
  struct Known {
    std::string_view name;
    Kind kind;
  };
  constexpr std::size_t kLongest = 32;
  static const std::vector<std::vector<Known>> byLength = [] {
    std::vector<std::vector<Known>> all(kLongest);
    for (std::size_t i = 0; i < gen::detail::kKindCount; ++i) {
      const std::string_view view(gen::detail::kKindNames[i]);
      if (view.size() < kLongest) all[view.size()].push_back(Known{view, static_cast<Kind>(i)});
    }
    return all;
  }();
  if (name.size() >= kLongest) return false;
  for (const Known& known : byLength[name.size()]) {
    if (known.name[0] == name[0] && std::memcmp(known.name.data(), name.data(), name.size()) == 0) {
      kind = known.kind;
      return true;
    }
  }
  return false;
}

// Keys are short: compared here rather than by a call of memcmp each.
bool same(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

// One member of a JSON object that encode knows, and where its value goes.
template <typename Keys>
struct Slot {
  std::string_view key;
  const Json* Keys::*slot;
};

// Finds an object's members in one pass. A member given twice, or one that is none of slots (nor,
// where other is given, one that other takes), is refused by name: a misspelt member would otherwise
// be dropped without a word.
template <typename Keys, std::size_t N, typename Other>
void collect(const Json& object, Keys& keys, const Slot<Keys> (&slots)[N], Other other) {
  // Keys come mostly in the order a dump writes them, which is the order of slots: the search starts
  // at the slot after the last one found.
  std::size_t start = 0;
  // MemberBegin and MemberEnd rather than GetObject, which <windows.h> defines as a macro.
  for (auto member = object.MemberBegin(); member != object.MemberEnd(); ++member) {
    const auto& entry = *member;
    const std::string_view key(entry.name.GetString(), entry.name.GetStringLength());
    const Json** found = nullptr;
    for (std::size_t i = 0; i < N; ++i) {
      const std::size_t at = start + i < N ? start + i : start + i - N;
      if (same(slots[at].key, key)) {
        found = &(keys.*slots[at].slot);
        start = at + 1 < N ? at + 1 : 0;
        break;
      }
    }
    if (found == nullptr && !other(key, entry.value)) fail("unknown member \"" + std::string(key) + "\"");
    if (found == nullptr) continue;
    if (*found != nullptr) fail("duplicate key \"" + std::string(key) + "\"");
    *found = &entry.value;
  }
}

// The members of a record object (or of a line of trailing bytes).
struct RecordKeys {
  const Json* type = nullptr;
  const Json* schema = nullptr;
  const Json* strings = nullptr;
  const Json* lengthField = nullptr;
  const Json* schemaField = nullptr;
  const Json* form = nullptr;
  const Json* cut = nullptr;
  const Json* length = nullptr;
  const Json* hex = nullptr;
  const Json* values = nullptr;
  const Json* records = nullptr;
  const Json* rest = nullptr;
  const Json* trailing = nullptr;
  // Shown by a dump, not needed to write the record.
  const Json* offset = nullptr;
  const Json* name = nullptr;
  const Json* hdr = nullptr;
  const Json* guess = nullptr;
  const Json* mismatch = nullptr;
  const Json* file = nullptr;

  explicit RecordKeys(const Json& object) {
    // In the order a dump writes them.
    static constexpr Slot<RecordKeys> kSlots[] = {
        {"file", &RecordKeys::file},
        {"offset", &RecordKeys::offset},
        {"type", &RecordKeys::type},
        {"name", &RecordKeys::name},
        {"schema", &RecordKeys::schema},
        {"length", &RecordKeys::length},
        {"hdr", &RecordKeys::hdr},
        {"strings", &RecordKeys::strings},
        {"lengthField", &RecordKeys::lengthField},
        {"schemaField", &RecordKeys::schemaField},
        {"form", &RecordKeys::form},
        {"guess", &RecordKeys::guess},
        {"values", &RecordKeys::values},
        {"hex", &RecordKeys::hex},
        {"records", &RecordKeys::records},
        {"rest", &RecordKeys::rest},
        {"mismatch", &RecordKeys::mismatch},
        {"cut", &RecordKeys::cut},
        {"trailing", &RecordKeys::trailing},
    };
    collect(object, *this, kSlots, [](std::string_view, const Json&) { return false; });
  }
};

// The members of a value: {"name", "kind", "value"} and what exactness adds. The form before "kind"
// ({"name": "id", "long": 5}, the kind's name as the key of the value) is read too.
struct ValueKeys {
  const Json* name = nullptr;
  const Json* kind = nullptr;
  const Json* value = nullptr;
  const Json* wide = nullptr;
  const Json* day = nullptr;
  const Json* seconds = nullptr;
  const Json* bits = nullptr;
  const Json* stringBytes = nullptr;
  Kind oldKind{};
  const Json* oldValue = nullptr;

  explicit ValueKeys(const Json& object) {
    // In the order a dump writes them.
    static constexpr Slot<ValueKeys> kSlots[] = {
        {"name", &ValueKeys::name},   {"kind", &ValueKeys::kind},
        {"value", &ValueKeys::value}, {"bits", &ValueKeys::bits},
        {"day", &ValueKeys::day},     {"seconds", &ValueKeys::seconds},
        {"wide", &ValueKeys::wide},   {"stringBytes", &ValueKeys::stringBytes},
    };
    collect(object, *this, kSlots, [this](std::string_view key, const Json& value) {
      Kind kind{};
      if (!kindOf(key, kind)) return false;
      if (oldValue != nullptr)
        fail("a value of two kinds, \"" + std::string(kindName(oldKind)) + "\" and \"" + std::string(key) + "\"");
      oldKind = kind;
      oldValue = &value;
      return true;
    });
  }
};

[[noreturn]] void notInRange(const Json& value, std::int64_t lowest, std::int64_t highest, const char* what) {
  const std::string range = " from " + std::to_string(lowest) + " to " + std::to_string(highest);
  if (!value.IsNumber()) fail(std::string(what) + " is not a number: a whole number" + range + " is needed");
  // 1e30 and 5.5 are numbers, though no whole number in range.
  const bool whole =
      value.IsUint64() || value.IsInt64() || (value.IsDouble() && std::trunc(value.GetDouble()) == value.GetDouble());
  fail(std::string(what) + (whole ? " is out of range" : " is not a whole number") + ": a whole number" + range +
       " is needed");
}

std::int64_t integer(const Json& value, std::int64_t lowest, std::int64_t highest, const char* what) {
  if (value.IsInt64() && value.GetInt64() >= lowest && value.GetInt64() <= highest) return value.GetInt64();
  if (value.IsDouble() && value.GetDouble() >= static_cast<double>(lowest) &&
      value.GetDouble() <= static_cast<double>(highest) && std::trunc(value.GetDouble()) == value.GetDouble()) {
    return static_cast<std::int64_t>(value.GetDouble());  // 5.0, 1e3
  }
  notInRange(value, lowest, highest, what);
}

// Hex text of any size, checked whole before a byte of it is written, then decoded a piece at a time
// into put(bytes, count): a record of 1 GB given as hex is never held as bytes as well.
class HexText {
 public:
  HexText(const Json& value, const char* what) {
    if (!value.IsString() || value.GetStringLength() % 2 != 0)
      fail(std::string(what) + " is not a string of hex digit pairs");
    text_ = value.GetString();
    length_ = value.GetStringLength();
    for (std::size_t i = 0; i < length_; ++i) {
      if (!std::isxdigit(static_cast<unsigned char>(text_[i])))
        fail(std::string(what) + " holds a character that is no hex digit");
    }
  }
  std::size_t bytes() const noexcept { return length_ / 2; }

  template <typename Put>
  void decode(Put put) const {
    constexpr std::size_t kPiece = 1 << 14;
    BYTE piece[kPiece];
    for (std::size_t at = 0; at < length_; at += 2 * kPiece) {
      const std::size_t digits = std::min(2 * kPiece, length_ - at);
      bytesFromHex(text_ + at, digits, piece);
      put(piece, digits / 2);
    }
  }

  // Whether the text is large enough to be decoded where it stands in the reader's buffer.
  bool large() const noexcept { return length_ > kLargeHex; }
  // Decoded where it stands, over its first half.
  const std::uint8_t* decodeInPlace() const {
    BYTE* bytes = reinterpret_cast<BYTE*>(const_cast<char*>(text_));
    bytesFromHex(text_, length_, bytes);
    return bytes;
  }

  // Into a record. Text that lies in the reader's own buffer (inPlace) is decoded where it stands
  // when it is large, and written with one call, so that the writer's buffer grows once to the size
  // it needs rather than by doublings, each of which holds the old bytes beside the new.
  void writeTo(codec::Writer& writer, bool inPlace) const {
    if (inPlace && large()) return writer.writeBlock(decodeInPlace(), length_ / 2);
    decode([&writer](const BYTE* piece, std::size_t count) { writer.writeBlock(piece, count); });
  }

 private:
  static constexpr std::size_t kLargeHex = 1 << 16;
  const char* text_ = nullptr;
  std::size_t length_ = 0;
};

std::vector<BYTE> fromHex(const Json& value, const char* what) {
  std::vector<BYTE> bytes;
  const HexResult result =
      value.IsString() ? bytesFromHex(value.GetString(), value.GetStringLength(), bytes) : HexResult::OddLength;
  if (result == HexResult::OddLength) fail(std::string(what) + " is not a string of hex digit pairs");
  if (result == HexResult::NotHexDigit) fail(std::string(what) + " holds a character that is no hex digit");
  return bytes;
}

// "2000-01-01" (ISO 8601: year 0 is 1 BC, a sign for years outside 0 to 9999) to a day number.
std::int64_t dayFromIso(const Json& value) {
  std::int64_t day = 0;
  if (!value.IsString() || !tool::dayFromIso(value.GetString(), day)) {
    fail("a date is neither a day number nor an ISO 8601 date");
  }
  return day;
}

// "13:45:30", or of a date-time the part after the "T" ("+10000-01-01T13:45:30": a signed year makes
// the date part longer than ten characters).
std::int64_t secondsFromIso(const Json& value, bool dateTime) {
  std::int64_t seconds = 0;
  const char* text = value.IsString() ? value.GetString() : nullptr;
  if (text != nullptr && dateTime) text = std::strchr(text, 'T');
  if (text == nullptr || !tool::secondsFromIso(text + (dateTime ? 1 : 0), seconds)) {
    fail(dateTime ? "a date-time is neither day and second counts nor an ISO 8601 date-time"
                  : "a time is neither a second count nor an ISO 8601 time");
  }
  return seconds;
}

// The contents of an outermost record of a long line, as runs of the writer's bytes between large
// values that stay where they are in the line's text: such a record is written out with its header
// and never held whole, so that its memory is the line's.
struct Segments {
  struct Outside {
    std::size_t at;  // in bytes
    const std::uint8_t* data;
    std::size_t size;
  };
  codec::Writer* writer;  // the run being written, inside a record of its own whose header is dropped
  std::vector<std::uint8_t> bytes;
  std::vector<Outside> outside;
  std::size_t outsideSize = 0;
};

// Where the values of one record go.
struct Target {
  codec::Writer* writer;
  bool stringMode;
  int depth;
  Segments* segments = nullptr;  // the record's own large values may stay outside the writer
};

// The values are written with the native codec's Writer (tslv/codec.h), which gives the bytes the
// serializer object gives for the same saves, straight into its buffer: no call through the
// interface a value, no DATE or BSTR made of what is stored as numbers and UTF-8.
class Encoder {
 public:
  // inPlace: the JSON's strings lie in the reader's buffer, which the encoder may write over.
  Encoder(Output& out, bool inPlace) : out_(out), inPlace_(inPlace) {}

  // longLine: the object is a long line's, whose large values may be written out from where they
  // stand in its text rather than through the writer.
  void line(const Json& object, bool longLine = false) {
    if (!object.IsObject()) fail("not a JSON object");
    const RecordKeys keys(object);
    if (const Json* trailing = keys.trailing) {
      const HexText bytes(*trailing, "\"trailing\"");
      flushMain();
      bytes.decode([this](const BYTE* piece, std::size_t count) { out_.write(piece, count); });
      delimited_ = false;
      return;
    }
    try {
      if (longLine && inPlace_ && keys.hex == nullptr) return outermostInSegments(keys);
      record(keys, nullptr, 0);
    } catch (const LineError&) {
      // The refused line's record is still open: what the lines before wrote stays, the open
      // record goes.
      flushMain();
      throw;
    }
  }

  // Whether the output since the last call ends where a record does, and ends every record it
  // starts: then a walk of it finds what walks of each line's output would. A cut outermost record
  // and trailing bytes do not.
  bool delimited() noexcept { return std::exchange(delimited_, true); }

  // Writes out what the writer holds once it is large. Called once the line's text is given back,
  // so that a large record is never beside a large line longer than it takes to write it.
  void flushLarge() {
    if (main_.size() >= kFlushSize) flushMain();
  }

  void finish() { flushMain(); }
  // The bytes of whole records the writer holds.
  std::size_t held() const noexcept { return main_.size(); }

 private:
  struct Header {
    std::uint16_t type = 0;
    std::uint16_t schema = format::kDefaultSchema;
    bool stringMode = false;
    bool shaped = false;  // a shape other than the writer's, or a stated length
    bool cut = false;
    std::uint32_t statedLength = 0;
    const Json* lengthField = nullptr;
    const Json* schemaField = nullptr;
    const Json* form = nullptr;
  };

  static Header header(const RecordKeys& keys) {
    Header header;
    const Json* type = keys.type;
    if (type == nullptr) fail("a record has no \"type\"");
    header.type = static_cast<std::uint16_t>(integer(*type, 0, 0xFFFF, "\"type\""));
    if (const Json* schema = keys.schema) {
      header.schema = static_cast<std::uint16_t>(integer(*schema, 0, 0xFFFF, "\"schema\""));
    }
    if (const Json* strings = keys.strings) {
      if (!strings->IsString()) fail("\"strings\" is not a string");
      const std::string_view mode(strings->GetString(), strings->GetStringLength());
      if (mode != "legacy" && mode != "length-prefixed") fail("\"strings\" is neither legacy nor length-prefixed");
      header.stringMode = mode == "length-prefixed";
    }
    header.lengthField = keys.lengthField;
    header.schemaField = keys.schemaField;
    header.form = keys.form;
    if (const Json* cut = keys.cut) header.cut = cut->IsBool() && cut->GetBool();
    if (header.cut) {
      const Json* length = keys.length;
      if (length == nullptr) fail("a cut record has no \"length\"");
      header.statedLength = static_cast<std::uint32_t>(integer(*length, 0, 0xFFFFFFFF, "\"length\""));
    }
    header.shaped = header.stringMode || header.cut || header.lengthField || header.schemaField || header.form;
    return header;
  }

  // The header's bytes for contents of the given size, in the shape the JSON states.
  static format::EncodedHeader bytesOf(const Header& header, std::size_t contentSize) {
    if (!header.cut && contentSize > 0xFFFFFFFFu) fail("a record's contents exceed 4 GiB");
    const auto length = header.cut ? header.statedLength : static_cast<std::uint32_t>(contentSize);
    format::HeaderShape shape = format::writtenShape(header.type, header.schema, length);
    shape.stringMode = header.stringMode;
    if (header.lengthField)
      shape.lengthFieldSize = static_cast<std::uint32_t>(integer(*header.lengthField, 0, 4, "\"lengthField\""));
    if (header.schemaField) {
      if (!header.schemaField->IsBool()) fail("\"schemaField\" is not true or false");
      shape.schemaField = header.schemaField->GetBool();
    }
    if (header.form) {
      if (!header.form->IsString()) fail("\"form\" is not a string");
      const std::string_view form(header.form->GetString(), header.form->GetStringLength());
      if (form != "compact" && form != "extended") fail("\"form\" is neither compact nor extended");
      shape.extended = form == "extended";
    }
    format::EncodedHeader bytes{};
    switch (format::encodeShapedHeader(header.type, header.schema, length, shape, bytes)) {
      case format::ShapeResult::Ok:
        return bytes;
      case format::ShapeResult::LengthDoesNotFit:
        fail("the length " + std::to_string(length) + " does not fit the stated \"lengthField\"");
      case format::ShapeResult::SchemaNeedsField:
        fail("schema " + std::to_string(header.schema) + " needs a schema field");
      case format::ShapeResult::TypeNeedsExtended:
        fail("record type " + std::to_string(header.type) + " needs the extended form");
      case format::ShapeResult::BadLengthFieldSize:
        break;
    }
    fail("\"lengthField\" is not 0, 1, 2 or 4");
  }

  // Writes a record into parent's open record, or, without one, as an outermost record.
  void record(const Json& object, codec::Writer* parent, int depth) {
    if (!object.IsObject()) fail("a record is not a JSON object");
    record(RecordKeys(object), parent, depth);
  }

  void record(const RecordKeys& keys, codec::Writer* parent, int depth) {
    if (depth > kDeepest) fail("records nest deeper than " + std::to_string(kDeepest));
    const Header header = Encoder::header(keys);
    if (parent == nullptr && header.cut) delimited_ = false;
    if (const Json* hex = keys.hex) {
      // Contents that nothing described: copied as they are.
      const HexText contents(*hex, "\"hex\"");
      format::EncodedHeader bytes = bytesOf(header, contents.bytes());
      if (parent == nullptr) {
        direct(bytes.bytes, bytes.size);
        contents.decode([this](const BYTE* piece, std::size_t count) { out_.write(piece, count); });
      } else {
        parent->writeBlock(bytes.bytes, bytes.size);
        contents.writeTo(*parent, inPlace_);
      }
      return;
    }
    if (!header.shaped) {
      codec::Writer& writer = parent != nullptr ? *parent : main_;
      writer.startRecord(header.type, header.schema);
      contents(keys, Target{&writer, false, depth});
      endRecord(writer);
      return;
    }
    // A header the writer does not make: the contents are written by a writer of their own, inside a
    // record whose header is then replaced.
    codec::Writer& scratch = this->scratch(depth);
    scratch.clear();
    scratch.startRecord(0, format::kDefaultSchema);
    contents(keys, Target{&scratch, header.stringMode, depth});
    endRecord(scratch);
    format::RecordHeader own{};
    if (!format::decodeRecordHeader(scratch.data(), scratch.size(), own)) fail("a record's own header is unreadable");
    const std::uint8_t* contents = scratch.data() + own.headerLength;
    const std::size_t size = scratch.size() - own.headerLength;
    const format::EncodedHeader bytes = bytesOf(header, size);
    if (parent == nullptr) {
      direct(bytes.bytes, bytes.size);
      out_.write(contents, size);
    } else {
      parent->writeBlock(bytes.bytes, bytes.size);
      parent->writeBlock(contents, size);
    }
  }

  // An outermost record whose own large values (strings, blocks, rest) stay in the line's text: the
  // runs of the writer's bytes between them are kept, the header made for the whole length, and the
  // record written out a piece at a time. Its bytes are those of record().
  void outermostInSegments(const RecordKeys& keys) {
    const Header header = Encoder::header(keys);
    if (header.cut) delimited_ = false;
    Segments segments;
    codec::Writer& writer = scratch(0);
    segments.writer = &writer;
    writer.clear();
    writer.startRecord(0, format::kDefaultSchema);
    contents(keys, Target{&writer, header.stringMode, 0, &segments});
    closeSegment(segments);
    const format::EncodedHeader bytes = bytesOf(header, segments.bytes.size() + segments.outsideSize);
    direct(bytes.bytes, bytes.size);
    std::size_t at = 0;
    for (const Segments::Outside& outside : segments.outside) {
      out_.write(segments.bytes.data() + at, outside.at - at);
      out_.write(outside.data, outside.size);
      at = outside.at;
    }
    out_.write(segments.bytes.data() + at, segments.bytes.size() - at);
  }

  // Ends the run the segments' writer holds, and keeps its bytes.
  static void closeSegment(Segments& segments) {
    codec::Writer& writer = *segments.writer;
    endRecord(writer);
    format::RecordHeader own{};
    if (!format::decodeRecordHeader(writer.data(), writer.size(), own)) fail("a record's own header is unreadable");
    segments.bytes.insert(segments.bytes.end(), writer.data() + own.headerLength, writer.data() + writer.size());
  }

  // size bytes of the line's text, written where the target's record has reached: left where they
  // are when the record is kept in segments and they are large, else through the writer.
  static void writeBytes(const Target& target, const std::uint8_t* data, std::size_t size) {
    constexpr std::size_t kOutside = 1 << 16;
    Segments* segments = target.segments;
    if (segments == nullptr || size < kOutside) return target.writer->writeBlock(data, size);
    closeSegment(*segments);
    segments->outside.push_back(Segments::Outside{segments->bytes.size(), data, size});
    segments->outsideSize += size;
    if (segments->bytes.size() + segments->outsideSize > 0xFFFFFFFFu) fail("a record's contents exceed 4 GiB");
    segments->writer->clear();
    segments->writer->startRecord(0, format::kDefaultSchema);
  }

  void writeHex(const HexText& hex, const Target& target) const {
    if (target.segments != nullptr && hex.large()) return writeBytes(target, hex.decodeInPlace(), hex.bytes());
    hex.writeTo(*target.writer, inPlace_);
  }

  static void endRecord(codec::Writer& writer) {
    writer.endRecord();
    if (!writer.ok()) fail("a record's contents exceed 4 GiB");
  }

  void contents(const RecordKeys& keys, const Target& target) {
    if (const Json* values = keys.values) {
      if (!values->IsArray()) fail("\"values\" is not an array");
      for (const Json& value : values->GetArray()) this->value(value, target);
    }
    if (const Json* records = keys.records) {
      if (!records->IsArray()) fail("\"records\" is not an array");
      for (const Json& child : records->GetArray()) record(child, target.writer, target.depth + 1);
    }
    if (const Json* rest = keys.rest) writeHex(HexText(*rest, "\"rest\""), target);
  }

  void value(const Json& value, const Target& target) {
    if (!value.IsObject()) fail("a value is not a JSON object");
    const ValueKeys keys(value);
    Kind kind{};
    const Json* v = nullptr;
    if (keys.kind != nullptr) {
      if (keys.oldValue != nullptr)
        fail("a value with both \"kind\" and \"" + std::string(kindName(keys.oldKind)) + "\"");
      if (!keys.kind->IsString() ||
          !kindOf(std::string_view(keys.kind->GetString(), keys.kind->GetStringLength()), kind)) {
        fail("\"kind\" is no kind");
      }
      v = keys.value;
    } else {
      kind = keys.oldKind;
      v = keys.oldValue;
    }
    if (keys.stringBytes != nullptr) {
      // The stored bytes, exactly; the text beside them is what a reader makes of them.
      if ((keys.kind != nullptr || keys.oldValue != nullptr) && kind != Kind::String)
        fail("\"stringBytes\" of a value that is no string");
      const std::vector<BYTE> bytes = fromHex(*keys.stringBytes, "\"stringBytes\"");
      if (v != nullptr) sameText(*v, bytes, target.stringMode);
      return stringBytes(target, bytes);
    }
    if (keys.kind == nullptr && keys.oldValue == nullptr) fail("a value has no kind");
    if (v == nullptr) fail("a value of kind \"" + std::string(kindName(kind)) + "\" has no \"value\"");
    typed(kind, *v, keys, target);
  }

  static bool wide(const ValueKeys& keys) {
    return keys.wide != nullptr && keys.wide->IsBool() && keys.wide->GetBool();
  }

  void typed(Kind kind, const Json& v, const ValueKeys& value, const Target& target) {
    codec::Writer& w = *target.writer;
    switch (kind) {
      case Kind::Byte:
        return w.writeByte(static_cast<BYTE>(integer(v, 0, 255, "a byte")));
      case Kind::Char:
        return w.writeByte(static_cast<BYTE>(integer(v, 0, 255, "a char")));
      case Kind::SignedChar:
        return w.writeSignedChar(static_cast<std::int8_t>(integer(v, -128, 127, "a signed char")));
      case Kind::Short:
        return w.writeShort(static_cast<std::int16_t>(integer(v, -32768, 32767, "a short")));
      case Kind::UnsignedShort:
        return w.writeUnsignedShort(static_cast<std::uint16_t>(integer(v, 0, 65535, "an unsigned short")));
      case Kind::Long:
        return w.writeLong(static_cast<std::int32_t>(integer(v, -2147483648LL, 2147483647LL, "a long")));
      case Kind::UnsignedLong:
        return w.writeUnsignedLong(static_cast<std::uint32_t>(integer(v, 0, 4294967295LL, "an unsigned long")));
      case Kind::Double:
        return saveDouble(v, value, w);
      case Kind::Form8_16:
      case Kind::Enum:
        return form8_16(integer(v, 0, 32767, kind == Kind::Enum ? "an enum" : "a form8_16 value"), wide(value), w);
      case Kind::Form16_32:
      case Kind::Twip:
        return form16_32(integer(v, 0, 2147483647LL, "a 16/32 value"), wide(value), w);
      case Kind::TwipPoint:
      case Kind::TwipSize:
      case Kind::TwipRect:
        return twips(kind, v, value, w);
      case Kind::Date:
      case Kind::Time:
      case Kind::DateTime:
        return dates(kind, v, value, w);
      case Kind::String:
        return string(v, target);
      case Kind::Block:
        return writeHex(HexText(v, "\"block\""), target);
      case Kind::Record:
        return record(v, &w, target.depth + 1);
      case Kind::Group:
        if (!v.IsArray()) fail("\"group\" is not an array");
        for (const Json& repetition : v.GetArray()) {
          if (!repetition.IsArray()) fail("a repetition of a group is not an array");
          for (const Json& inner : repetition.GetArray()) this->value(inner, target);
        }
        return;
    }
  }

  static void saveDouble(const Json& v, const ValueKeys& value, codec::Writer& w) {
    if (v.IsNumber()) return w.writeDouble(v.GetDouble());
    const Json* bits = value.bits;
    if (!v.IsNull() || bits == nullptr) fail("a double is neither a number nor null with \"bits\"");
    const std::vector<BYTE> bytes = fromHex(*bits, "\"bits\"");
    if (bytes.size() != 8) fail("\"bits\" of a double is not 8 bytes");
    std::uint64_t pattern = 0;
    for (BYTE byte : bytes) pattern = pattern << 8 | byte;
    w.writeDouble(std::bit_cast<double>(pattern));
  }

  // A long form of a value that fits the short one is stored as the plain 16 or 32 bits it is. An
  // enum of 0 to 32767 is stored as the 8/16 form of the same number.
  static void form8_16(std::int64_t v, bool wide, codec::Writer& w) {
    if (wide) return w.writeUnsignedShort(static_cast<std::uint16_t>(0x8000 | v));
    w.write8_16(static_cast<std::int16_t>(v));
  }

  // A twip is stored as a 16/32 value.
  static void form16_32(std::int64_t v, bool wide, codec::Writer& w) {
    if (wide) return w.writeUnsignedLong(0x80000000u | static_cast<std::uint32_t>(v));
    w.write16_32(static_cast<std::int32_t>(v));
  }

  // The members of a twip point, size or rect, each a 16/32 value, in the order named here.
  static void twips(Kind kind, const Json& v, const ValueKeys& value, codec::Writer& w) {
    static const char* const kNames[][4] = {{"x", "y"}, {"cx", "cy"}, {"left", "top", "right", "bottom"}};
    const auto& names = kNames[kind == Kind::TwipPoint ? 0 : kind == Kind::TwipSize ? 1 : 2];
    const int members = kind == Kind::TwipRect ? 4 : 2;
    if (!v.IsObject()) fail(std::string("a ") + kindName(kind) + " is not an object");
    std::int64_t twip[4] = {};
    bool wide[4] = {};
    const Json* wideList = value.wide;
    for (int i = 0; i < members; ++i) {
      const Json* field = member(v, names[i]);
      if (field == nullptr) fail(std::string("a ") + kindName(kind) + " has no \"" + names[i] + "\"");
      twip[i] = integer(*field, 0, 2147483647LL, "a twip");
      if (wideList != nullptr && wideList->IsArray()) {
        for (const Json& name : wideList->GetArray())
          wide[i] = wide[i] || (name.IsString() && std::strcmp(name.GetString(), names[i]) == 0);
      }
    }
    for (int i = 0; i < members; ++i) form16_32(twip[i], wide[i], w);
  }

  // A date is stored as its day number, a time as its seconds, a date-time as both, 4 bytes each:
  // the stated numbers are written as they are, whether or not a DATE could hold them.
  static void dates(Kind kind, const Json& v, const ValueKeys& value, codec::Writer& w) {
    if (kind != Kind::Time) {
      const Json* stated = value.day;
      const std::int64_t day =
          stated != nullptr ? integer(*stated, -2147483648LL, 2147483647LL, "\"day\"") : dayFromIso(v);
      w.writeDate(static_cast<std::int32_t>(day));
    }
    if (kind != Kind::Date) {
      const Json* stated = value.seconds;
      const std::int64_t seconds = stated != nullptr ? integer(*stated, -2147483648LL, 2147483647LL, "\"seconds\"")
                                                     : secondsFromIso(v, kind == Kind::DateTime);
      w.writeTime(static_cast<std::uint32_t>(seconds));
    }
  }

  // Text goes in as the text it is: bytes that are not plain UTF-8 text (a lone surrogate escape such
  // as \udc00, U+0000, raw bytes that are no UTF-8) are refused, as a dump shows such bytes as
  // "stringBytes" and never as text.
  static void plainText(const std::uint8_t* bytes, std::size_t size) {
    if (isPlainText(bytes, size)) return;
    const char* what =
        std::memchr(bytes, 0, size) != nullptr ? "U+0000" : "a lone surrogate or bytes that are no UTF-8";
    for (std::size_t i = 0; i + 1 < size; ++i) {
      if (bytes[i] == 0xED && bytes[i + 1] >= 0xA0) what = "a lone surrogate";
    }
    fail(std::string("a string holds ") + what + ", which text cannot: give its bytes as \"stringBytes\"");
  }

  // Plain text is stored as its UTF-8: in the legacy layout followed by a 0, length-prefixed after
  // its length (the bytes the object's saveBSTR gives for it, and what its loads give back).
  static void string(const Json& v, const Target& target) {
    codec::Writer& w = *target.writer;
    if (v.IsNull()) {
      if (!target.stringMode) fail("a legacy string cannot be absent (null)");
      return w.writeUnsignedLong(0);
    }
    if (!v.IsString()) fail("a string is neither a string nor null");
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(v.GetString());
    const std::size_t size = v.GetStringLength();
    plainText(bytes, size);
    if (target.stringMode) {
      w.writeUnsignedLong(static_cast<std::uint32_t>(size));
      return writeBytes(target, bytes, size);
    }
    if (target.segments == nullptr) return w.writeString(std::string_view(v.GetString(), size));
    // The bytes, then the terminator (what writeString writes; the empty text is the terminator).
    writeBytes(target, bytes, size);
    target.writer->writeByte(0);
  }

  // The text a reader takes from a string's stored bytes must be the text shown beside them: an
  // edited text with its old bytes left beside it would otherwise be dropped without a word.
  static void sameText(const Json& v, const std::vector<BYTE>& bytes, bool stringMode) {
    if (!v.IsString()) return;
    std::size_t textSize = bytes.size();
    if (stringMode) {
      const void* zero = bytes.size() == 1 ? bytes.data() : std::memchr(bytes.data(), 0, bytes.size());
      if (zero != nullptr) textSize = static_cast<std::size_t>(static_cast<const BYTE*>(zero) - bytes.data());
    }
    if (v.GetStringLength() != textSize || std::memcmp(v.GetString(), bytes.data(), textSize) != 0) {
      fail("a string's \"value\" is not the text of its \"stringBytes\": change both, or leave out \"stringBytes\"");
    }
  }

  // A legacy string ends at its first 0 byte for every reader: stored bytes holding one would be read
  // back as other values, so they are refused (a dump never shows such bytes in the legacy layout).
  static void stringBytes(const Target& target, const std::vector<BYTE>& bytes) {
    if (target.stringMode) {
      target.writer->writeUnsignedLong(static_cast<std::uint32_t>(bytes.size()));
      return target.writer->writeBlock(bytes.data(), bytes.size());
    }
    if (!bytes.empty() && std::memchr(bytes.data(), 0, bytes.size()) != nullptr) {
      fail("a legacy string's \"stringBytes\" hold a 0 byte, which ends the string for every reader");
    }
    target.writer->writeBlock(bytes.data(), bytes.size());
    target.writer->writeByte(0);
  }

  codec::Writer& scratch(int depth) {
    if (scratch_.size() <= static_cast<std::size_t>(depth)) scratch_.resize(static_cast<std::size_t>(depth) + 1);
    std::unique_ptr<codec::Writer>& writer = scratch_[static_cast<std::size_t>(depth)];
    if (!writer) writer = std::make_unique<codec::Writer>();
    return *writer;
  }

  // Writes out the whole outermost records; a record still open (of a refused line) is dropped.
  void flushMain() {
    if (main_.size() != 0) out_.write(main_.data(), main_.size());
    // A buffer a large record grew is given back rather than kept for the small ones after it.
    if (main_.size() > kKeptBuffer) {
      main_.take();
    } else {
      main_.clear();
    }
  }

  void direct(const void* bytes, std::size_t size) {
    flushMain();
    out_.write(bytes, size);
  }

  Output& out_;
  bool inPlace_;
  codec::Writer main_;
  bool delimited_ = true;
  // By depth; each stays where it is while the deeper ones are made.
  std::vector<std::unique_ptr<codec::Writer>> scratch_;
};

// Three JSON levels per record level, and some room.
constexpr int kDeepestJson = 3 * kDeepest + 16;

EncodeResult finish(Encoder& encoder) {
  try {
    encoder.finish();
  } catch (const LineError& error) {
    return EncodeResult{false, error.message};
  }
  return EncodeResult{};
}

// The line refused, and why, for a caller that numbers the lines itself.
struct Refusal {
  std::uint64_t line = 0;  // counted from 1 in the lines read
  std::string message;
};

// Encodes every line. handOff, when given, is called with what the lines wrote once it is written
// out of the encoder: after a run of lines that holds kHandOffSize bytes or more, after a line whose
// output does not end where its records do (a cut record, trailing bytes), after the last line, and
// after the lines before a refused one.
EncodeResult encodeLines(JsonLines& lines, Encoder& encoder, const std::function<void()>& handOff,
                         const std::function<std::size_t()>& held = {},
                         const std::function<void(std::uint64_t)>& progress = {}, Refusal* refusal = nullptr) {
  auto handOn = [&]() {
    EncodeResult result = finish(encoder);
    if (handOff) handOff();
    return result;
  };
  for (;;) {
    try {
      const Json* document = lines.next();
      if (document == nullptr) break;
      // Without a check, a long line's record is written out as it is made, never held whole.
      encoder.line(*document, !handOff && lines.lineSize() >= kLongLine);
      lines.release();
      encoder.flushLarge();
    } catch (const LineError& error) {
      // What the lines before wrote stays written; the refused line's own record was dropped.
      handOn();
      if (refusal != nullptr) *refusal = Refusal{lines.number(), error.message};
      return EncodeResult{false, "line " + std::to_string(lines.number()) + ": " + error.message};
    }
    if (progress) progress(lines.bytesRead());
    if (handOff && (!encoder.delimited() || held() >= kHandOffSize)) {
      EncodeResult result = handOn();
      if (!result.ok) return result;
    }
  }
  if (lines.failed()) {
    handOn();
    return EncodeResult{false, "cannot read the input"};
  }
  return handOn();
}

}  // namespace

struct ObjectEncoder::State {
  explicit State(Output& out) : encoder(out, false) {}
  Encoder encoder;
};

ObjectEncoder::ObjectEncoder(Output& out) : state_(std::make_unique<State>(out)) {}
ObjectEncoder::~ObjectEncoder() = default;

bool ObjectEncoder::encode(const rapidjson::Value& object, std::string& error) {
  try {
    state_->encoder.line(object);
  } catch (const LineError& failure) {
    error = failure.message;
    return false;
  }
  return true;
}

bool ObjectEncoder::finish(std::string& error) {
  const EncodeResult result = tslv::tool::finish(state_->encoder);
  if (!result.ok) error = result.error;
  return result.ok;
}

EncodeResult encodeText(const char* text, std::size_t size, Output& out) {
  Encoder encoder(out, true);
  JsonLines lines(text, size, kDeepestJson);
  return encodeLines(lines, encoder, {});
}

namespace {

// Encodes lines on this thread: without a check straight into out. With one, the lines' bytes are
// collected, shown to the check a run of lines at a time, at offset in the output, and then written
// out. The runs end where a line's own output would end its walk (encodeLines), so the check finds in
// a run what it would find in each of its lines alone, at the same offsets.
EncodeResult encodeAlone(JsonLines& lines, Output& out, const LineCheck& check, std::uint64_t& offset,
                         const std::function<void(std::uint64_t)>& progress) {
  if (!check) {
    Encoder encoder(out, true);
    return encodeLines(lines, encoder, {}, {}, progress);
  }
  Output staged(nullptr);
  Encoder encoder(staged, true);
  return encodeLines(
      lines, encoder,
      [&] {
        if (staged.size() == 0) return;
        check(reinterpret_cast<const std::uint8_t*>(staged.collected().data()), staged.size(), offset, true);
        out.write(staged.collected().data(), staged.size());
        offset += staged.size();
        staged.clear();
      },
      [&] { return staged.size() + encoder.held(); }, progress);
}

// Encodes one text of whole lines where it stands, into staged. With a check, the runs it is to be
// shown in (encodeLines) go into runs, each read back by the check unreported: the reading thread
// reports only the runs with mismatches, at their offsets in the output.
struct Run {
  std::size_t end;  // in the piece's output
  bool mismatched;
};

// Its lines are counted from 1: lines is told how many it held, refusal which one was refused.
EncodeResult encodePiece(char* text, std::size_t size, const LineCheck& check, Output& staged, std::vector<Run>& runs,
                         std::uint64_t& lineCount, Refusal& refusal) {
  JsonLines lines(text, size, kDeepestJson, 0);
  Encoder encoder(staged, true);
  std::size_t lastEnd = staged.size();
  auto handOff = [&] {
    if (staged.size() == lastEnd) return;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(staged.collected().data());
    runs.push_back(Run{staged.size(), check(bytes + lastEnd, staged.size() - lastEnd, 0, false) != 0});
    lastEnd = staged.size();
  };
  EncodeResult result = encodeLines(
      lines, encoder, check ? std::function<void()>(handOff) : std::function<void()>(),
      [&] { return staged.size() - lastEnd + encoder.held(); }, {}, &refusal);
  lineCount = lines.number();
  return result;
}

// The input read a piece of whole lines at a time, the pieces encoded side by side by worker threads
// and written out, and shown to the check, in their order: what is written, what the check is shown
// (at the same offsets) and the first refused line are those of encoding the lines one after the
// other. A piece whose line is too long for the pieces is encoded by the reading thread once the
// pieces before it are written, as a single thread encodes: its memory is that of the line and its
// record, as alone.
class Pipeline {
 public:
  Pipeline(std::FILE* in, Output& out, const LineCheck& check, const std::function<void(std::uint64_t)>& progress,
           unsigned workers)
      : in_(in), out_(out), check_(check), progress_(progress), pieces_(std::size_t{2} * workers) {
    for (unsigned i = 0; i < workers; ++i) threads_.emplace_back([this] { work(); });
  }
  ~Pipeline() {
    {
      // Pieces not begun are not encoded: after a refused line nothing more is written.
      const std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
      queue_.clear();
    }
    toWork_.notify_all();
    for (std::thread& thread : threads_) thread.join();
  }
  Pipeline(const Pipeline&) = delete;
  Pipeline& operator=(const Pipeline&) = delete;

  EncodeResult run() {
    std::size_t next = 0;    // the piece read next, by number
    std::size_t oldest = 0;  // the piece written out next
    bool ended = false;
    for (;;) {
      while (!ended && next - oldest < pieces_.size()) {
        Piece& piece = pieces_[next % pieces_.size()];
        ended = !read(piece);
        if (piece.size == 0) break;
        // A large piece is written by this thread once the pieces before it are, with no staging of its
        // output.
        piece.large = piece.size > kLargePiece;
        if (!piece.large) {
          {
            const std::lock_guard<std::mutex> lock(mutex_);
            piece.done = false;
            queue_.push_back(&piece);
          }
          toWork_.notify_one();
        }
        ++next;
      }
      if (oldest == next) break;
      Piece& piece = pieces_[oldest % pieces_.size()];
      EncodeResult result = writeOut(piece);
      ++oldest;
      if (!result.ok) return result;
    }
    if (std::ferror(in_) != 0) return EncodeResult{false, "cannot read the input"};
    return EncodeResult{};
  }

 private:
  // The pieces are of about this many bytes, and one larger than kLargePiece (a long line) is not
  // given to a worker.
  static constexpr std::size_t kPiece = 1 << 18;
  static constexpr std::size_t kLargePiece = 4 * kPiece;

  struct Piece {
    TextBuffer text;
    std::size_t size = 0;
    std::uint64_t lines = 0;  // that it holds, once encoded
    Refusal refusal;
    std::uint64_t readAtEnd = 0;  // of the input, for the progress line
    Output staged{nullptr};
    std::vector<Run> runs;
    EncodeResult result;
    std::exception_ptr thrown;
    bool done = false;   // encoded by a worker; under the pipeline's mutex
    bool large = false;  // the reading thread's only
  };

  // Fills piece with the next whole lines (and the last line, at the end); false at the end of the
  // input, with piece empty or holding the last lines.
  bool read(Piece& piece) {
    piece.size = 0;
    // Room for the carried start of a line and as much again to read.
    const std::size_t room = std::max(kPiece, 2 * carryUsed_ + 2);
    if (piece.text.size < room) piece.text.resize(room);
    if (carryUsed_ != 0) std::memcpy(piece.text.data(), carry_.data(), carryUsed_);
    std::size_t used = carryUsed_;
    std::size_t searched = 0;
    carryUsed_ = 0;
    bool more = true;
    for (;;) {
      const std::size_t got = more ? std::fread(piece.text.data() + used, 1, piece.text.size - used - 1, in_) : 0;
      read_ += got;
      used += got;
      more = got != 0;
      // The last newline read ends the piece.
      std::size_t end = used;
      while (end > searched && piece.text.data()[end - 1] != '\n') --end;
      if (end > searched || !more) {
        if (!more) end = used;
        carryUsed_ = used - end;
        if (carryUsed_ != 0) {
          if (carry_.size < carryUsed_) carry_.resize(std::max(carryUsed_, kPiece));
          std::memcpy(carry_.data(), piece.text.data() + end, carryUsed_);
        }
        piece.size = end;
        piece.text.data()[end] = '\0';
        break;
      }
      // A line longer than the room: the room grows until its end is read.
      searched = used;
      if (used + 1 >= piece.text.size) piece.text.resize(piece.text.size / 2 * 3);
    }
    piece.readAtEnd = read_ - carryUsed_;
    return more;
  }

  void work() {
    for (;;) {
      Piece* piece = nullptr;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        toWork_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        if (queue_.empty()) return;
        piece = queue_.front();
        queue_.pop_front();
      }
      piece->staged.clear();
      piece->runs.clear();
      piece->thrown = nullptr;
      try {
        piece->result = encodePiece(piece->text.data(), piece->size, check_, piece->staged, piece->runs, piece->lines,
                                    piece->refusal);
      } catch (...) {
        piece->thrown = std::current_exception();
      }
      {
        const std::lock_guard<std::mutex> lock(mutex_);
        piece->done = true;
      }
      done_.notify_all();
    }
  }

  EncodeResult writeOut(Piece& piece) {
    EncodeResult result;
    if (piece.large) {
      result = encodeLarge(piece);
    } else {
      {
        std::unique_lock<std::mutex> lock(mutex_);
        done_.wait(lock, [&piece] { return piece.done; });
      }
      if (piece.thrown) std::rethrow_exception(piece.thrown);
      const char* bytes = piece.staged.collected().data();
      std::size_t start = 0;
      for (const Run& run : piece.runs) {
        if (run.mismatched)
          check_(reinterpret_cast<const std::uint8_t*>(bytes) + start, run.end - start, offset_ + start, true);
        start = run.end;
      }
      out_.write(bytes, piece.staged.size());
      offset_ += piece.staged.size();
      result = piece.result;
      if (!result.ok && piece.refusal.line != 0) {
        result.error = "line " + std::to_string(lines_ + piece.refusal.line) + ": " + piece.refusal.message;
      }
      lines_ += piece.lines;
    }
    // A piece a long line grew is given back rather than kept for the small ones after it.
    if (piece.text.size > kLargePiece) piece.text.free();
    if (piece.staged.collected().size() > kLargePiece) piece.staged = Output(nullptr);
    if (progress_) progress_(piece.readAtEnd);
    return result;
  }

  // As encodeStream encodes with one thread: without a check straight into the output.
  EncodeResult encodeLarge(Piece& piece) {
    JsonLines lines(piece.text.data(), piece.size, kDeepestJson, lines_);
    EncodeResult result = encodeAlone(lines, out_, check_, offset_, {});
    lines_ = lines.number();
    return result;
  }

  std::FILE* in_;
  Output& out_;
  const LineCheck& check_;
  const std::function<void(std::uint64_t)>& progress_;
  std::vector<Piece> pieces_;
  TextBuffer carry_;  // the start of a line that the last piece read did not end
  std::size_t carryUsed_ = 0;
  std::uint64_t read_ = 0;
  std::uint64_t lines_ = 0;   // in the pieces written out
  std::uint64_t offset_ = 0;  // of the next byte written out

  std::mutex mutex_;
  std::condition_variable toWork_;
  std::condition_variable done_;
  std::deque<Piece*> queue_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace

unsigned defaultEncodeThreads() noexcept {
  const unsigned cores = std::thread::hardware_concurrency();
  return std::clamp(cores, 1u, 8u);
}

EncodeResult encodeStream(std::FILE* in, Output& out, const LineCheck& check,
                          const std::function<void(std::uint64_t)>& progress, unsigned threads) {
  if (threads == 0) threads = defaultEncodeThreads();
  if (threads > 1) return Pipeline(in, out, check, progress, threads).run();
  JsonLines lines(in, kDeepestJson);
  std::uint64_t offset = 0;
  return encodeAlone(lines, out, check, offset, progress);
}

}  // namespace tslv::tool
