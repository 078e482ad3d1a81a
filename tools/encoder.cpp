// SPDX-License-Identifier: MIT
#include "encoder.h"

#include <bit>
#include <cstring>
#include <string_view>
#include <vector>

#include "com/com_ptr.h"
#include "format/calendar.h"
#include "format/header_shape.h"
#include "format/record_header.h"
#include "format/utf_transcoding.h"
#include "hex.h"
#include "iso_dates.h"
#include "json_lines.h"
#include "schema.h"

namespace tslv::tool {

namespace {

using Json = rapidjson::Value;

// Records nest at most this deep in the JSON, as in a dump's deepest --max-depth.
constexpr int kDeepest = 1000;
// The writer's output is taken and written out once it holds this much.
constexpr ULONG kFlushSize = 1 << 20;

[[noreturn]] void fail(std::string message) { failLine(std::move(message)); }

void check(HRESULT hr, const char* what) {
  if (SUCCEEDED(hr)) return;
  char code[24];
  std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(hr));
  fail(std::string(what) + " failed (HRESULT " + code + ")");
}

const Json* member(const Json& object, const char* name) {
  const auto found = object.FindMember(name);
  return found == object.MemberEnd() ? nullptr : &found->value;
}

// The members of a record object that encode looks at, found in one pass over its members.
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

  explicit RecordKeys(const Json& object) {
    struct Slot {
      std::string_view key;
      const Json* RecordKeys::*slot;
    };
    static constexpr Slot kSlots[] = {
        {"type", &RecordKeys::type},       {"schema", &RecordKeys::schema},
        {"strings", &RecordKeys::strings}, {"lengthField", &RecordKeys::lengthField},
        {"schemaField", &RecordKeys::schemaField}, {"form", &RecordKeys::form},
        {"cut", &RecordKeys::cut},         {"length", &RecordKeys::length},
        {"hex", &RecordKeys::hex},         {"values", &RecordKeys::values},
        {"records", &RecordKeys::records}, {"rest", &RecordKeys::rest},
        {"trailing", &RecordKeys::trailing},
    };
    for (const auto& entry : object.GetObject()) {
      const std::string_view key(entry.name.GetString(), entry.name.GetStringLength());
      for (const Slot& slot : kSlots) {
        if (slot.key.size() == key.size() && slot.key == key) {
          this->*slot.slot = &entry.value;
          break;
        }
      }
    }
  }
};

std::int64_t integer(const Json& value, std::int64_t lowest, std::int64_t highest, const char* what) {
  if (!value.IsInt64() || value.GetInt64() < lowest || value.GetInt64() > highest) {
    fail(std::string(what) + " is not a whole number from " + std::to_string(lowest) + " to " + std::to_string(highest));
  }
  return value.GetInt64();
}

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

std::int64_t secondsFromIso(const Json& value, std::size_t skip) {
  std::int64_t seconds = 0;
  if (!value.IsString() || value.GetStringLength() < skip || !tool::secondsFromIso(value.GetString() + skip, seconds)) {
    fail("a time is neither a second count nor an ISO 8601 time");
  }
  return seconds;
}

// The DATE whose saving stores exactly this day number and second count, when there is one: the
// platform's conversion takes years 100 to 9999 and whole seconds, and the calendar's labels of
// 1582-10-05 to 14 come back as other days.
bool dateFor(std::int64_t day, std::int64_t seconds, bool withDate, DATE& date) {
  SYSTEMTIME fields{};
  if (withDate) {
    if (day < format::kFirstExactDayNumber || day > format::kLastExactDayNumber) return false;
    const format::CalendarDate calendar = format::dayNumberToDate(static_cast<std::int32_t>(day));
    fields.wYear = static_cast<WORD>(calendar.year);
    fields.wMonth = calendar.month;
    fields.wDay = calendar.day;
  } else {
    fields.wYear = 1899;
    fields.wMonth = 12;
    fields.wDay = 30;
  }
  if (seconds < 0 || seconds >= 86400) return false;
  const format::TimeOfDay time = format::secondsToTime(static_cast<std::int32_t>(seconds));
  fields.wHour = static_cast<WORD>(time.hour);
  fields.wMinute = static_cast<WORD>(time.minute);
  fields.wSecond = static_cast<WORD>(time.second);
  if (SystemTimeToVariantTime(&fields, &date) == 0) return false;
  SYSTEMTIME back{};
  if (VariantTimeToSystemTime(date, &back) == 0) return false;
  if (withDate && format::dateToDayNumber(static_cast<std::int16_t>(back.wYear), back.wMonth, back.wDay) != day) {
    return false;
  }
  return format::timeToSeconds(back.wHour, back.wMinute, back.wSecond) == seconds;
}

// Where the values of one record go.
struct Target {
  ISTSLV3* writer;
  bool stringMode;
  int depth;
};

class Encoder {
 public:
  Encoder(Output& out, SerializerMaker make) : out_(out), make_(make) {}

  void line(const Json& object) {
    if (!object.IsObject()) fail("not a JSON object");
    const RecordKeys keys(object);
    if (const Json* trailing = keys.trailing) {
      const std::vector<BYTE> bytes = fromHex(*trailing, "\"trailing\"");
      direct(bytes.data(), bytes.size());
      return;
    }
    record(keys, nullptr, 0);
    if (mainHolds_) {
      ULONG size = 0;
      check(main_->get_Size(&size), "get_Size");
      if (size >= kFlushSize) flushMain();
    }
  }

  void finish() { flushMain(); }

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
    if (header.lengthField) shape.lengthFieldSize = static_cast<std::uint32_t>(integer(*header.lengthField, 0, 4, "\"lengthField\""));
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
  void record(const Json& object, ISTSLV3* parent, int depth) {
    if (!object.IsObject()) fail("a record is not a JSON object");
    record(RecordKeys(object), parent, depth);
  }

  void record(const RecordKeys& keys, ISTSLV3* parent, int depth) {
    if (depth > kDeepest) fail("records nest deeper than " + std::to_string(kDeepest));
    const Header header = Encoder::header(keys);
    if (const Json* hex = keys.hex) {
      // Contents that nothing described: copied as they are.
      const std::vector<BYTE> contents = fromHex(*hex, "\"hex\"");
      const format::EncodedHeader bytes = bytesOf(header, contents.size());
      place(parent, bytes.bytes, bytes.size, contents);
      return;
    }
    if (!header.shaped) {
      ISTSLV3* writer = parent != nullptr ? parent : main();
      check(writer->startRecord(header.type, header.schema), "startRecord");
      contents(keys, Target{writer, false, depth});
      check(writer->endRecord(), "endRecord");
      return;
    }
    // A header the writer does not make: the contents are written through a serializer of their own,
    // inside a record whose header is then replaced.
    ISTSLV3* scratch = this->scratch(depth);
    check(scratch->initWrite(), "initWrite");
    check(scratch->startRecord(0, format::kDefaultSchema), "startRecord");
    contents(keys, Target{scratch, header.stringMode, depth});
    check(scratch->endRecord(), "endRecord");
    BYTE* written = nullptr;
    ULONG size = 0;
    const HRESULT hr = scratch->getWriteBuf(&written, &size);
    std::vector<BYTE> contents;
    format::RecordHeader own{};
    if (SUCCEEDED(hr) && format::decodeRecordHeader(written, size, own)) contents.assign(written + own.headerLength, written + size);
    CoTaskMemFree(written);
    check(hr, "getWriteBuf");
    const format::EncodedHeader bytes = bytesOf(header, contents.size());
    place(parent, bytes.bytes, bytes.size, contents);
  }

  void place(ISTSLV3* parent, const std::uint8_t* header, std::size_t headerSize, std::vector<BYTE> contents) {
    if (parent == nullptr) {
      direct(header, headerSize);
      direct(contents.data(), contents.size());
      return;
    }
    contents.insert(contents.begin(), header, header + headerSize);
    check(parent->saveBlock(contents.data(), static_cast<ULONG>(contents.size())), "saveBlock");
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
    if (const Json* rest = keys.rest) block(target, fromHex(*rest, "\"rest\""));
  }

  static void block(const Target& target, std::vector<BYTE> bytes) {
    if (bytes.empty()) return;
    check(target.writer->saveBlock(bytes.data(), static_cast<ULONG>(bytes.size())), "saveBlock");
  }

  void value(const Json& value, const Target& target) {
    if (!value.IsObject()) fail("a value is not a JSON object");
    for (const auto& entry : value.GetObject()) {
      const std::string_view key(entry.name.GetString(), entry.name.GetStringLength());
      if (key == "name" || key == "wide" || key == "day" || key == "seconds" || key == "bits") continue;
      if (key == "stringBytes") {
        stringBytes(target, fromHex(entry.value, "\"stringBytes\""));
        return;
      }
      Kind kind;
      if (!kindFromName(key.data(), key.size(), kind)) fail("a value of kind \"" + std::string(key) + "\", which is no kind");
      typed(kind, entry.value, value, target);
      return;
    }
    fail("a value has no kind");
  }

  static bool wide(const Json& value) {
    const Json* wide = member(value, "wide");
    return wide != nullptr && wide->IsBool() && wide->GetBool();
  }

  void typed(Kind kind, const Json& v, const Json& value, const Target& target) {
    ISTSLV3* w = target.writer;
    switch (kind) {
      case Kind::Byte:
        return check(w->saveByte(static_cast<BYTE>(integer(v, 0, 255, "a byte"))), "saveByte");
      case Kind::Char:
        return check(w->saveChar(static_cast<BYTE>(integer(v, 0, 255, "a char"))), "saveChar");
      case Kind::SignedChar:
        return check(w->saveSChar(static_cast<signed char>(integer(v, -128, 127, "a signed char"))), "saveSChar");
      case Kind::Short:
        return check(w->saveShort(static_cast<short>(integer(v, -32768, 32767, "a short"))), "saveShort");
      case Kind::UnsignedShort:
        return check(w->saveUShort(static_cast<unsigned short>(integer(v, 0, 65535, "an unsigned short"))), "saveUShort");
      case Kind::Long:
        return check(w->saveLong(static_cast<LONG>(integer(v, -2147483648LL, 2147483647LL, "a long"))), "saveLong");
      case Kind::UnsignedLong:
        return check(w->saveULong(static_cast<ULONG>(integer(v, 0, 4294967295LL, "an unsigned long"))), "saveULong");
      case Kind::Double:
        return saveDouble(v, value, w);
      case Kind::Form8_16:
      case Kind::Enum:
        return form8_16(kind, integer(v, 0, 32767, kind == Kind::Enum ? "an enum" : "a form8_16 value"), wide(value), w);
      case Kind::Form16_32:
      case Kind::Twip:
        return form16_32(kind == Kind::Twip, integer(v, 0, 2147483647LL, "a 16/32 value"), wide(value), w);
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
        return block(target, fromHex(v, "\"block\""));
      case Kind::Record:
        return record(v, w, target.depth + 1);
      case Kind::Group:
        if (!v.IsArray()) fail("\"group\" is not an array");
        for (const Json& repetition : v.GetArray()) {
          if (!repetition.IsArray()) fail("a repetition of a group is not an array");
          for (const Json& inner : repetition.GetArray()) this->value(inner, target);
        }
        return;
    }
  }

  static void saveDouble(const Json& v, const Json& value, ISTSLV3* w) {
    if (v.IsNumber()) return check(w->saveDouble(v.GetDouble()), "saveDouble");
    const Json* bits = member(value, "bits");
    if (!v.IsNull() || bits == nullptr) fail("a double is neither a number nor null with \"bits\"");
    const std::vector<BYTE> bytes = fromHex(*bits, "\"bits\"");
    if (bytes.size() != 8) fail("\"bits\" of a double is not 8 bytes");
    std::uint64_t pattern = 0;
    for (BYTE byte : bytes) pattern = pattern << 8 | byte;
    check(w->saveDouble(std::bit_cast<double>(pattern)), "saveDouble");
  }

  // A long form of a value that fits the short one is stored as the plain 16 or 32 bits it is.
  static void form8_16(Kind kind, std::int64_t v, bool wide, ISTSLV3* w) {
    if (wide) return check(w->saveUShort(static_cast<unsigned short>(0x8000 | v)), "saveUShort");
    if (kind == Kind::Enum) return check(w->saveEnum(static_cast<int>(v)), "saveEnum");
    check(w->save16_8(static_cast<short>(v)), "save16_8");
  }

  static void form16_32(bool twip, std::int64_t v, bool wide, ISTSLV3* w) {
    if (wide) return check(w->saveULong(static_cast<ULONG>(0x80000000u | static_cast<ULONG>(v))), "saveULong");
    if (twip) return check(w->saveTwip(static_cast<LONG>(v)), "saveTwip");
    check(w->save32_16(static_cast<LONG>(v)), "save32_16");
  }

  static void twips(Kind kind, const Json& v, const Json& value, ISTSLV3* w) {
    static const char* const kNames[][4] = {{"x", "y"}, {"cx", "cy"}, {"left", "top", "right", "bottom"}};
    const auto& names = kNames[kind == Kind::TwipPoint ? 0 : kind == Kind::TwipSize ? 1 : 2];
    const int members = kind == Kind::TwipRect ? 4 : 2;
    if (!v.IsObject()) fail(std::string("a ") + kindName(kind) + " is not an object");
    LONG twip[4] = {};
    bool wide[4] = {};
    bool anyWide = false;
    const Json* wideList = member(value, "wide");
    for (int i = 0; i < members; ++i) {
      const Json* field = member(v, names[i]);
      if (field == nullptr) fail(std::string("a ") + kindName(kind) + " has no \"" + names[i] + "\"");
      twip[i] = static_cast<LONG>(integer(*field, 0, 2147483647LL, "a twip"));
      if (wideList != nullptr && wideList->IsArray()) {
        for (const Json& name : wideList->GetArray()) wide[i] = wide[i] || (name.IsString() && std::strcmp(name.GetString(), names[i]) == 0);
      }
      anyWide = anyWide || wide[i];
    }
    if (anyWide) {
      for (int i = 0; i < members; ++i) form16_32(true, twip[i], wide[i], w);
      return;
    }
    if (kind == Kind::TwipPoint) return check(w->saveTwipPoint(twip[0], twip[1]), "saveTwipPoint");
    if (kind == Kind::TwipSize) return check(w->saveTwipSize(twip[0], twip[1]), "saveTwipSize");
    check(w->saveTwipRect(twip[1], twip[3], twip[0], twip[2]), "saveTwipRect");
  }

  // Dates go through the date saves when a DATE stores exactly the stated numbers, and as the plain
  // 32-bit numbers they are stored as otherwise (days the platform's DATE cannot hold, times beyond one
  // day).
  static void dates(Kind kind, const Json& v, const Json& value, ISTSLV3* w) {
    std::int64_t day = 0;
    std::int64_t seconds = 0;
    if (kind != Kind::Time) {
      const Json* stated = member(value, "day");
      day = stated != nullptr ? integer(*stated, -2147483648LL, 2147483647LL, "\"day\"") : dayFromIso(v);
    }
    if (kind != Kind::Date) {
      const Json* stated = member(value, "seconds");
      seconds = stated != nullptr ? integer(*stated, -2147483648LL, 2147483647LL, "\"seconds\"")
                                  : secondsFromIso(v, kind == Kind::DateTime ? 11 : 0);
    }
    DATE date = 0;
    if (dateFor(day, seconds, kind != Kind::Time, date)) {
      if (kind == Kind::Date) return check(w->saveDate(date), "saveDate");
      if (kind == Kind::Time) return check(w->saveTime(date), "saveTime");
      return check(w->saveDateTime(date), "saveDateTime");
    }
    if (kind != Kind::Time) check(w->saveLong(static_cast<LONG>(day)), "saveLong");
    if (kind != Kind::Date) check(w->saveLong(static_cast<LONG>(seconds)), "saveLong");
  }

  static void string(const Json& v, const Target& target) {
    ISTSLV3* w = target.writer;
    if (v.IsNull()) {
      if (!target.stringMode) fail("a legacy string cannot be absent (null)");
      return check(w->saveULong(0), "saveULong");
    }
    if (!v.IsString()) fail("a string is neither a string nor null");
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(v.GetString());
    const std::size_t size = v.GetStringLength();
    if (target.stringMode) {
      check(w->saveULong(static_cast<ULONG>(size)), "saveULong");
      return block(target, std::vector<BYTE>(bytes, bytes + size));
    }
    if (std::memchr(bytes, 0, size) != nullptr) fail("a legacy string cannot hold U+0000");
    std::vector<char16_t> units(size + 1);
    const std::uint8_t* source = bytes;
    char16_t* unit = units.data();
    if (format::convertUtf8ToUtf16(source, bytes + size, unit, units.data() + units.size()) != format::TranscodeResult::Ok) {
      fail("a string is not UTF-8");
    }
    BSTR text = SysAllocStringLen(reinterpret_cast<const OLECHAR*>(units.data()), static_cast<UINT>(unit - units.data()));
    if (text == nullptr) fail("out of memory for a string");
    const HRESULT hr = w->saveBSTR(text);
    SysFreeString(text);
    check(hr, "saveBSTR");
  }

  static void stringBytes(const Target& target, std::vector<BYTE> bytes) {
    if (target.stringMode) {
      check(target.writer->saveULong(static_cast<ULONG>(bytes.size())), "saveULong");
      return block(target, std::move(bytes));
    }
    block(target, std::move(bytes));
    check(target.writer->saveByte(0), "saveByte");
  }

  ISTSLV3* make() {
    ISTSLV3* raw = nullptr;
    check(make_(&raw), "creating a serializer");
    return raw;
  }

  ISTSLV3* main() {
    if (!main_) main_ = ComPtr<ISTSLV3>::adopt(make());
    if (!mainHolds_) check(main_->initWrite(), "initWrite");
    mainHolds_ = true;
    return main_.get();
  }

  ISTSLV3* scratch(int depth) {
    if (scratch_.size() <= static_cast<std::size_t>(depth)) scratch_.resize(static_cast<std::size_t>(depth) + 1);
    ComPtr<ISTSLV3>& object = scratch_[static_cast<std::size_t>(depth)];
    if (!object) object = ComPtr<ISTSLV3>::adopt(make());
    return object.get();
  }

  void flushMain() {
    if (!mainHolds_) return;
    mainHolds_ = false;
    BYTE* bytes = nullptr;
    ULONG size = 0;
    const HRESULT hr = main_->getWriteBuf(&bytes, &size);
    if (SUCCEEDED(hr)) out_.write(bytes, size);
    CoTaskMemFree(bytes);
    check(hr, "getWriteBuf");
  }

  void direct(const void* bytes, std::size_t size) {
    flushMain();
    out_.write(bytes, size);
  }

  Output& out_;
  SerializerMaker make_;
  ComPtr<ISTSLV3> main_;
  bool mainHolds_ = false;
  std::vector<ComPtr<ISTSLV3>> scratch_;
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

// Encodes every line; afterLine, when given, runs once each line's output has been written out.
EncodeResult encodeLines(JsonLines& lines, Encoder& encoder, const std::function<void()>& afterLine) {
  for (;;) {
    try {
      const Json* document = lines.next();
      if (document == nullptr) break;
      encoder.line(*document);
    } catch (const LineError& error) {
      // What the lines before wrote stays written: the serializer may still hold their records. The
      // failing line's own record is still open, and getWriteBuf leaves it out.
      finish(encoder);
      return EncodeResult{false, "line " + std::to_string(lines.number()) + ": " + error.message};
    }
    if (afterLine) {
      EncodeResult result = finish(encoder);
      if (!result.ok) return result;
      afterLine();
    }
  }
  if (lines.failed()) return EncodeResult{false, "cannot read the input"};
  return finish(encoder);
}

}  // namespace

EncodeResult encodeText(const char* text, std::size_t size, Output& out, SerializerMaker make) {
  Encoder encoder(out, make);
  JsonLines lines(text, size, kDeepestJson);
  return encodeLines(lines, encoder, {});
}

EncodeResult encodeStream(std::FILE* in, Output& out, SerializerMaker make, const LineCheck& check) {
  JsonLines lines(in, kDeepestJson);
  if (!check) {
    Encoder encoder(out, make);
    return encodeLines(lines, encoder, {});
  }
  // Each line's bytes are collected, shown to the check, and then written out.
  Output staged(nullptr);
  std::uint64_t offset = 0;
  Encoder encoder(staged, make);
  return encodeLines(lines, encoder, [&] {
    check(reinterpret_cast<const std::uint8_t*>(staged.collected().data()), staged.size(), offset);
    out.write(staged.collected().data(), staged.size());
    offset += staged.size();
    staged.clear();
  });
}

}  // namespace tslv::tool
