// SPDX-License-Identifier: MIT
#include <cmath>
#include <string>
#include <vector>

#include <rapidjson/writer.h>

#include "iso_dates.h"
#include "printers.h"

namespace tslv::tool {

namespace {

constexpr char kHex[] = "0123456789ABCDEF";

const char* const kMemberNames[][4] = {
    {"x", "y", nullptr, nullptr},
    {"cx", "cy", nullptr, nullptr},
    {"left", "top", "right", "bottom"},
};

// NDJSON: each outermost record, or the trailing bytes, is one object on one line. Objects and
// strings go through RapidJSON's writer; hex strings of contents are streamed into it in pieces.
class JsonPrinter final : public Sink {
 public:
  explicit JsonPrinter(Output& out) : out_(out), writer_(out) {}

  void beginRecord(const HeaderView& record, int) override {
    writer_.StartObject();
    key("offset");
    writer_.Uint64(record.offset);
    key("type");
    writer_.Uint(record.header.recordType);
    if (record.entry != nullptr && !record.entry->name.empty()) {
      key("name");
      writer_.String(record.entry->name.data(), static_cast<rapidjson::SizeType>(record.entry->name.size()));
    }
    key("schema");
    writer_.Uint(record.header.schema);
    key("length");
    writer_.Uint(record.header.contentLength);
    key("hdr");
    writer_.Uint(record.header.headerLength);
    key("strings");
    writer_.String(record.header.stringMode ? "length-prefixed" : "legacy");
    const format::HeaderShape written =
        format::writtenShape(record.header.recordType, record.header.schema, record.header.contentLength);
    if (record.shape.lengthFieldSize != written.lengthFieldSize) {
      key("lengthField");
      writer_.Uint(record.shape.lengthFieldSize);
    }
    if (record.shape.schemaField != written.schemaField) {
      key("schemaField");
      writer_.Bool(record.shape.schemaField);
    }
    if (record.shape.extended != written.extended) {
      key("form");
      writer_.String(record.shape.extended ? "extended" : "compact");
    }
    if (record.guessed) {
      key("guess");
      writer_.Bool(true);
    }
    frames_.push_back(Frame{});
    if (record.entry != nullptr) {
      key("values");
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

  void value(const ValueView& value, int) override {
    writer_.StartObject();
    name(value.item);
    const Kind kind = value.item->kind;
    switch (kind) {
      case Kind::Double:
        key("double");
        if (std::isfinite(value.real)) {
          writer_.Double(value.real);
        } else {
          writer_.Null();
          key("bits");
          hexString(value.number[0]);
        }
        break;
      case Kind::TwipPoint:
      case Kind::TwipSize:
      case Kind::TwipRect:
        twips(value);
        break;
      case Kind::Date:
      case Kind::Time:
      case Kind::DateTime:
        dates(value);
        break;
      case Kind::String:
        if (value.noText) {
          key("string");
          writer_.Null();
        } else if (value.text) {
          key("string");
          writer_.String(reinterpret_cast<const char*>(value.bytes), static_cast<rapidjson::SizeType>(value.size));
        } else {
          key("stringBytes");
          openHex();
          hex(value.bytes, value.size);
          closeHex();
        }
        break;
      default:
        key(kindName(kind));
        writer_.Int64(value.number[0]);
        if (value.wide[0]) {
          key("wide");
          writer_.Bool(true);
        }
        break;
    }
    writer_.EndObject();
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
      case BytesRole::Block:
        writer_.StartObject();
        name(item);
        key("block");
        break;
      case BytesRole::StringBytes:
        break;
    }
    openHex();
  }

  void bytes(const std::uint8_t* bytes, std::size_t count, std::uint64_t, int) override { hex(bytes, count); }

  void endBytes(BytesRole role, int) override {
    closeHex();
    if (role == BytesRole::Block) writer_.EndObject();
  }

  void beginNested(const Item* item, int) override {
    writer_.StartObject();
    name(item);
    key("record");
  }
  void endNested(int) override { writer_.EndObject(); }

  void beginGroup(const Item* item, std::uint64_t, int) override {
    writer_.StartObject();
    name(item);
    key("group");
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

  void name(const Item* item) {
    key("name");
    writer_.String(item->name.data(), static_cast<rapidjson::SizeType>(item->name.size()));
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

  void hexString(std::int64_t bits) {
    std::uint8_t bytes[8];
    for (int i = 0; i < 8; ++i) bytes[i] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(bits) >> (56 - 8 * i));
    openHex();
    hex(bytes, 8);
    closeHex();
  }

  void twips(const ValueView& value) {
    const Kind kind = value.item->kind;
    const auto& names = kMemberNames[kind == Kind::TwipPoint ? 0 : kind == Kind::TwipSize ? 1 : 2];
    const int members = kind == Kind::TwipRect ? 4 : 2;
    key(kindName(kind));
    writer_.StartObject();
    bool anyWide = false;
    for (int i = 0; i < members; ++i) {
      key(names[i]);
      writer_.Int64(value.number[i]);
      anyWide = anyWide || value.wide[i];
    }
    writer_.EndObject();
    if (!anyWide) return;
    key("wide");
    writer_.StartArray();
    for (int i = 0; i < members; ++i) {
      if (value.wide[i]) writer_.String(names[i]);
    }
    writer_.EndArray();
  }

  void dates(const ValueView& value) {
    const Kind kind = value.item->kind;
    char date[24];
    char time[24];
    key(kindName(kind));
    if (kind == Kind::Date) {
      isoDate(value.number[0], date) ? writer_.String(date) : writer_.Null();
    } else if (kind == Kind::Time) {
      isoTime(value.number[0], time) ? writer_.String(time) : writer_.Null();
    } else if (isoDate(value.number[0], date) && isoTime(value.number[1], time)) {
      const std::string both = std::string(date) + "T" + time;
      writer_.String(both.data(), static_cast<rapidjson::SizeType>(both.size()));
    } else {
      writer_.Null();
    }
    if (kind != Kind::Time) {
      key("day");
      writer_.Int64(value.number[0]);
    }
    if (kind != Kind::Date) {
      key("seconds");
      writer_.Int64(value.number[kind == Kind::DateTime ? 1 : 0]);
    }
  }

  Output& out_;
  rapidjson::Writer<Output> writer_;
  std::vector<Frame> frames_;
};

}  // namespace

std::unique_ptr<Sink> makeJsonPrinter(Output& out) { return std::make_unique<JsonPrinter>(out); }

}  // namespace tslv::tool
