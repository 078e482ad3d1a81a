// SPDX-License-Identifier: MIT
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include <rapidjson/writer.h>

#include "iso_dates.h"
#include "print_chars.h"
#include "printers.h"

namespace rapidjson {

// RapidJSON's writer asks for room once and then puts characters unchecked, where the stream lets it.
template <>
inline void PutReserve(tslv::tool::Output& stream, size_t count) {
  stream.reserve(count);
}
template <>
inline void PutUnsafe(tslv::tool::Output& stream, char c) {
  stream.putReserved(c);
}

}  // namespace rapidjson

namespace tslv::tool {

namespace {

constexpr char kHex[] = "0123456789ABCDEF";

const char* const kMemberNames[][4] = {
    {"x", "y", nullptr, nullptr},
    {"cx", "cy", nullptr, nullptr},
    {"left", "top", "right", "bottom"},
};

// JSON text written straight into the output, as RapidJSON's writer writes it: strings with its
// escapes (\" \\ \b \f \n \r \t, \u00XX for other control characters, everything else as it is),
// doubles by the text form's shortest digits (with ".0" after a whole number, so that a reader
// takes it as a double), integers in decimal.
// Words of the program by copies of known size, names by a loop of their own (print_chars.h).
using chars::word;
char* put(char* at, std::string_view text) { return chars::name(at, text); }
char* put(char* at, std::int64_t value) { return chars::decimal(at, value); }
char* put(char* at, std::uint64_t value) { return chars::decimal(at, value); }

// At most 6 characters a byte, and 2.
char* putString(char* at, const char* text, std::size_t size) {
  *at++ = '"';
  for (std::size_t i = 0; i < size; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\') {
      *at++ = static_cast<char>(c);
      continue;
    }
    *at++ = '\\';
    switch (c) {
      case '"':
        *at++ = '"';
        break;
      case '\\':
        *at++ = '\\';
        break;
      case '\b':
        *at++ = 'b';
        break;
      case '\f':
        *at++ = 'f';
        break;
      case '\n':
        *at++ = 'n';
        break;
      case '\r':
        *at++ = 'r';
        break;
      case '\t':
        *at++ = 't';
        break;
      default:
        at = word(at, "u00");
        *at++ = kHex[c >> 4];
        *at++ = kHex[c & 15];
    }
  }
  *at++ = '"';
  return at;
}
char* putString(char* at, std::string_view text) { return putString(at, text.data(), text.size()); }

char* putHex(char* at, const std::uint8_t* bytes, std::size_t count) {
  *at++ = '"';
  for (std::size_t i = 0; i < count; ++i) {
    *at++ = kHex[bytes[i] >> 4];
    *at++ = kHex[bytes[i] & 15];
  }
  *at++ = '"';
  return at;
}

// NDJSON: each outermost record, or the trailing bytes, is one object on one line. The nesting of
// objects goes through RapidJSON's writer, which keeps the commas; the members of a record's header
// and each value are written straight into the output after it; hex strings of contents are streamed
// in pieces.
class JsonPrinter final : public Sink {
 public:
  JsonPrinter(Output& out, const PrintOptions& options) : out_(out), writer_(out), file_(options.file) {}

  void beginRecord(const HeaderView& record, int depth) override {
    writer_.StartObject();
    if (depth == 0) fileKey();
    // The writer is told of one member, "offset" and the ':' after it, for the commas of those after
    // these; its value and the header's other members are written straight into the output.
    writer_.RawValue("", 0, rapidjson::kStringType);
    out_.write("\"offset\"", 8);
    writer_.RawValue("", 0, rapidjson::kNumberType);
    const std::string_view name = record.entry != nullptr ? std::string_view(record.entry->name) : std::string_view();
    char* const start = out_.reserve(6 * name.size() + 256);
    char* at = put(start, record.offset);
    if (record.entry != nullptr) {
      at = records_.put(at, record.entry, std::uint32_t{record.header.recordType} << 16 | record.header.schema, [&] {
        std::string text(6 * name.size() + 64, '\0');
        text.resize(static_cast<std::size_t>(typeAndSchema(text.data(), record, name) - text.data()));
        return text;
      });
    } else {
      at = typeAndSchema(at, record, name);
    }
    at = put(at, std::uint64_t{record.header.contentLength});
    at = word(at, ",\"hdr\":");
    at = put(at, std::uint64_t{record.header.headerLength});
    at = record.header.stringMode ? word(at, ",\"strings\":\"length-prefixed\"") : word(at, ",\"strings\":\"legacy\"");
    const format::HeaderShape written =
        format::writtenShape(record.header.recordType, record.header.schema, record.header.contentLength);
    if (record.shape.lengthFieldSize != written.lengthFieldSize) {
      at = word(at, ",\"lengthField\":");
      at = put(at, std::uint64_t{record.shape.lengthFieldSize});
    }
    if (record.shape.schemaField != written.schemaField) {
      at = record.shape.schemaField ? word(at, ",\"schemaField\":true") : word(at, ",\"schemaField\":false");
    }
    if (record.shape.extended != written.extended) {
      at = record.shape.extended ? word(at, ",\"form\":\"extended\"") : word(at, ",\"form\":\"compact\"");
    }
    if (record.guessed) at = word(at, ",\"guess\":true");
    out_.commit(static_cast<std::size_t>(at - start));
    frames_.push_back(Frame{});
    if (record.entry != nullptr) {
      writer_.RawValue("", 0, rapidjson::kStringType);
      out_.write("\"values\"", 8);
      writer_.StartArray();
      frames_.back().valuesOpen = true;
    }
  }

  void endRecord(const HeaderView&, int depth, bool cut) override {
    Frame& frame = frames_.back();
    closeValues(frame);
    if (!frame.mismatches.empty()) {
      key("mismatch");
      writer_.String(frame.mismatches.data(), static_cast<rapidjson::SizeType>(frame.mismatches.size()));
    }
    if (cut) {
      key("cut");
      writer_.Bool(true);
    }
    frames_.pop_back();
    writer_.EndObject();
    if (depth == 0) endLine();
  }

  // Every value is {"name", "kind", "value"}, plus what writing it back exactly needs: "wide" for a
  // long form, "bits" for a double that is no number, "day" and "seconds" for dates and times, and
  // "stringBytes" for a string whose bytes are more (or other) than its text. The writer is told of
  // one value, for its comma; the object is written straight into the output.
  void value(const ValueView& value, int) override {
    const Kind kind = value.item->kind;
    const std::string_view name = value.item->name;
    const std::size_t most = 6 * name.size() + 256 + (kind == Kind::String ? 6 * value.textSize + 2 * value.size : 0);
    writer_.RawValue("", 0, rapidjson::kObjectType);
    char* const start = out_.reserve(most);
    char* at = labels_.put(start, value.item, 0, [&value] {
      std::string label(6 * value.item->name.size() + 64, '\0');
      char* end = word(label.data(), "{\"name\":");
      end = putString(end, value.item->name);
      end = word(end, ",\"kind\":\"");
      end = put(end, kindNameView(value.item->kind));
      end = word(end, "\",\"value\":");
      label.resize(static_cast<std::size_t>(end - label.data()));
      return label;
    });
    switch (kind) {
      case Kind::Double:
        if (std::isfinite(value.real)) {
          char* const start = at;
          at = chars::shortestDouble(at, value.real);
          if (std::find_if(start, at, [](char c) { return c == '.' || c == 'e'; }) == at) at = word(at, ".0");
        } else {
          std::uint8_t bits[8];
          for (int i = 0; i < 8; ++i) {
            bits[i] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(value.number[0]) >> (56 - 8 * i));
          }
          at = word(at, "null,\"bits\":");
          at = putHex(at, bits, 8);
        }
        break;
      case Kind::TwipPoint:
      case Kind::TwipSize:
      case Kind::TwipRect:
        at = twips(at, value);
        break;
      case Kind::Date:
      case Kind::Time:
      case Kind::DateTime:
        at = dates(at, value);
        break;
      case Kind::String:
        at = value.text ? putString(at, reinterpret_cast<const char*>(value.bytes), value.textSize) : word(at, "null");
        if (!value.noText && !(value.text && value.textSize == value.size)) {
          at = word(at, ",\"stringBytes\":");
          at = putHex(at, value.bytes, value.size);
        }
        break;
      default:
        at = put(at, value.number[0]);
        if (value.wide[0]) at = word(at, ",\"wide\":true");
        break;
    }
    *at++ = '}';
    out_.commit(static_cast<std::size_t>(at - start));
  }

  void beginBytes(BytesRole role, const Item* item, std::uint64_t, int) override {
    switch (role) {
      case BytesRole::Contents:
        key("hex");
        break;
      case BytesRole::Rest:
        closeValues(frames_.back());
        key("rest");
        break;
      case BytesRole::Block: {
        // One raw value for the writer, as a value's object is; its hex follows in pieces.
        writer_.RawValue("", 0, rapidjson::kObjectType);
        char* const start = out_.reserve(6 * item->name.size() + 64);
        char* at = word(start, "{\"name\":");
        at = putString(at, item->name);
        at = word(at, ",\"kind\":\"block\",\"value\":\"");
        out_.commit(static_cast<std::size_t>(at - start));
        return;
      }
      case BytesRole::StringBytes:
        break;
    }
    openHex();
  }

  void bytes(const std::uint8_t* bytes, std::size_t count, std::uint64_t, int) override { hex(bytes, count); }

  void endBytes(BytesRole role, int) override {
    closeHex();
    if (role == BytesRole::Block) out_.Put('}');
  }

  void beginNested(const Item* item, int) override {
    writer_.StartObject();
    name(item);
    kindKey(Kind::Record);
    key("value");
  }
  void endNested(int) override { writer_.EndObject(); }

  void beginGroup(const Item* item, std::uint64_t, int) override {
    writer_.StartObject();
    name(item);
    kindKey(Kind::Group);
    key("value");
    writer_.StartArray();
  }
  void beginRepetition(int) override { writer_.StartArray(); }
  void endRepetition(int) override { writer_.EndArray(); }
  void endGroup(int) override {
    writer_.EndArray();
    writer_.EndObject();
  }

  void beginGuess(int) override {
    key("records");
    writer_.StartArray();
  }
  void endGuess(int) override { writer_.EndArray(); }

  void mismatch(const HeaderView&, std::uint64_t offset, const std::string& what, int) override {
    std::string& text = frames_.back().mismatches;
    if (!text.empty()) text += "; ";
    text += "at " + std::to_string(offset) + ": " + what;
  }

  void trailing(std::uint64_t offset, const std::uint8_t* bytes, std::size_t count) override {
    writer_.StartObject();
    fileKey();
    key("offset");
    writer_.Uint64(offset);
    key("trailing");
    openHex();
    hex(bytes, count);
    closeHex();
    writer_.EndObject();
    endLine();
  }

 private:
  struct Frame {
    bool valuesOpen = false;
    std::string mismatches;
  };

  void key(const char* text) { writer_.Key(text); }

  void fileKey() {
    if (file_.empty()) return;
    key("file");
    writer_.String(file_.data(), static_cast<rapidjson::SizeType>(file_.size()));
  }

  void name(const Item* item) {
    key("name");
    writer_.String(item->name.data(), static_cast<rapidjson::SizeType>(item->name.size()));
  }

  void kindKey(Kind kind) {
    key("kind");
    writer_.String(kindName(kind));
  }

  void closeValues(Frame& frame) {
    if (!frame.valuesOpen) return;
    writer_.EndArray();
    frame.valuesOpen = false;
  }

  void endLine() {
    out_.Put('\n');
    writer_.Reset(out_);
  }

  // A string value written in pieces: the writer sees one raw value, its opening quote; the hex digits
  // and the closing quote go straight to the output.
  void openHex() { writer_.RawValue("\"", 1, rapidjson::kStringType); }
  void closeHex() { out_.Put('"'); }

  void hex(const std::uint8_t* bytes, std::size_t count) {
    while (count != 0) {
      const std::size_t piece = count < 4096 ? count : 4096;
      char* at = out_.reserve(2 * piece);
      for (std::size_t i = 0; i < piece; ++i) {
        at[2 * i] = kHex[bytes[i] >> 4];
        at[2 * i + 1] = kHex[bytes[i] & 15];
      }
      out_.commit(2 * piece);
      bytes += piece;
      count -= piece;
    }
  }

  // ,"type":T,"name":N,"schema":S,"length": the same for every record of the type and schema.
  static char* typeAndSchema(char* at, const HeaderView& record, std::string_view name) {
    at = word(at, ",\"type\":");
    at = put(at, std::uint64_t{record.header.recordType});
    if (!name.empty()) {
      at = word(at, ",\"name\":");
      at = putString(at, name);
    }
    at = word(at, ",\"schema\":");
    at = put(at, std::uint64_t{record.header.schema});
    return word(at, ",\"length\":");
  }

  static char* twips(char* at, const ValueView& value) {
    const Kind kind = value.item->kind;
    const auto& names = kMemberNames[kind == Kind::TwipPoint ? 0 : kind == Kind::TwipSize ? 1 : 2];
    const int members = kind == Kind::TwipRect ? 4 : 2;
    bool anyWide = false;
    for (int i = 0; i < members; ++i) {
      *at++ = i == 0 ? '{' : ',';
      at = putString(at, names[i]);
      *at++ = ':';
      at = put(at, value.number[i]);
      anyWide = anyWide || value.wide[i];
    }
    *at++ = '}';
    if (!anyWide) return at;
    at = word(at, ",\"wide\":[");
    bool first = true;
    for (int i = 0; i < members; ++i) {
      if (!value.wide[i]) continue;
      if (!first) *at++ = ',';
      first = false;
      at = putString(at, names[i]);
    }
    *at++ = ']';
    return at;
  }

  static char* dates(char* at, const ValueView& value) {
    const Kind kind = value.item->kind;
    char date[24];
    char time[24];
    if (kind == Kind::Date) {
      at = isoDate(value.number[0], date) ? putString(at, date) : word(at, "null");
    } else if (kind == Kind::Time) {
      at = isoTime(value.number[0], time) ? putString(at, time) : word(at, "null");
    } else if (isoDate(value.number[0], date) && isoTime(value.number[1], time)) {
      *at++ = '"';
      at = put(at, date);
      *at++ = 'T';
      at = put(at, time);
      *at++ = '"';
    } else {
      at = word(at, "null");
    }
    if (kind != Kind::Time) {
      at = word(at, ",\"day\":");
      at = put(at, value.number[0]);
    }
    if (kind != Kind::Date) {
      at = word(at, ",\"seconds\":");
      at = put(at, value.number[kind == Kind::DateTime ? 1 : 0]);
    }
    return at;
  }

  Output& out_;
  rapidjson::Writer<Output> writer_;
  chars::TextCache<Item> labels_;          // each value's object up to its "value":
  chars::TextCache<RecordEntry> records_;  // each entry's members from "type" to "length"
  std::vector<Frame> frames_;
  std::string file_;
};

}  // namespace

std::unique_ptr<Sink> makeJsonPrinter(Output& out, const PrintOptions& options) {
  return std::make_unique<JsonPrinter>(out, options);
}

}  // namespace tslv::tool
