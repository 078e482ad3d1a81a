// SPDX-License-Identifier: MIT
#include <algorithm>
#include <cstring>
#include <vector>
#include <cstdio>
#include <string>

#include "iso_dates.h"
#include "printers.h"

namespace tslv::tool {

namespace {

constexpr char kHex[] = "0123456789ABCDEF";
constexpr int kDeepestIndent = 6;

char* decimal(char* at, std::uint64_t value) {
  char digits[20];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  while (n != 0) *at++ = digits[--n];
  return at;
}

// One line of the text form: offset, depth, the indentation of the depth, then the line's own text.
// Hex lines show 16 bytes with an ASCII column, as xxd does.
class TextPrinter final : public Sink {
 public:
  explicit TextPrinter(Output& out) : out_(out) {
    out_.write("    offset depth\n");
  }

  void beginRecord(const HeaderView& record, int depth) override {
    std::string text = pending_.empty() ? std::string() : pending_ + ": ";
    pending_.clear();
    if (record.guessed) text += "guess: ";
    text += "type " + std::to_string(record.header.recordType);
    if (record.entry != nullptr && !record.entry->name.empty()) text += " (" + record.entry->name + ")";
    text += " schema " + std::to_string(record.header.schema) + " length " + std::to_string(record.header.contentLength) +
            " hdr " + std::to_string(record.header.headerLength) +
            (record.header.stringMode ? " length-prefixed" : " legacy");
    const format::HeaderShape written =
        format::writtenShape(record.header.recordType, record.header.schema, record.header.contentLength);
    if (record.shape.lengthFieldSize != written.lengthFieldSize) {
      text += " lengthField " + std::to_string(record.shape.lengthFieldSize);
    }
    if (record.shape.schemaField != written.schemaField) text += record.shape.schemaField ? " schemaField" : " noSchemaField";
    if (record.shape.extended != written.extended) text += record.shape.extended ? " extended" : " compact";
    if (record.guessed) {
      text += " bytes";
      for (std::uint32_t i = 0; i < record.header.headerLength; ++i) {
        text += ' ';
        text += kHex[record.bytes[i] >> 4];
        text += kHex[record.bytes[i] & 15];
      }
    }
    line(record.offset, depth, text);
  }

  void endRecord(const HeaderView&, int, bool) override {}

  void value(const ValueView& value, int depth) override {
    std::string text = value.item->name + ": " + kindName(value.item->kind) + " ";
    char buffer[64];
    switch (value.item->kind) {
      case Kind::Double:
        std::snprintf(buffer, sizeof buffer, "%.17g", value.real);
        text += buffer;
        break;
      case Kind::TwipPoint:
        text += "x " + member(value, 0) + " y " + member(value, 1);
        break;
      case Kind::TwipSize:
        text += "cx " + member(value, 0) + " cy " + member(value, 1);
        break;
      case Kind::TwipRect:
        text += "left " + member(value, 0) + " top " + member(value, 1) + " right " + member(value, 2) + " bottom " +
                member(value, 3);
        break;
      case Kind::Date:
        text += date(value.number[0]);
        break;
      case Kind::Time:
        text += time(value.number[0]);
        break;
      case Kind::DateTime:
        text += date(value.number[0]) + " " + time(value.number[1]);
        break;
      case Kind::String:
        text += stringText(value);
        break;
      default:
        text += member(value, 0);
        break;
    }
    line(value.offset, depth, text);
  }

  void beginBytes(BytesRole role, const Item* item, std::uint64_t offset, int depth) override {
    lineOffset_ = offset;
    filled_ = 0;
    if (role == BytesRole::Block) line(offset, depth, item->name + ": block");
    if (role == BytesRole::Rest) line(offset, depth, "rest:");
  }

  void bytes(const std::uint8_t* bytes, std::size_t count, std::uint64_t, int depth) override {
    while (count != 0) {
      if (filled_ == 0 && count >= 16) {
        hexLine(lineOffset_, depth, bytes, 16);
        lineOffset_ += 16;
        bytes += 16;
        count -= 16;
        continue;
      }
      const std::size_t taken = std::min<std::size_t>(16 - filled_, count);
      std::memcpy(partial_ + filled_, bytes, taken);
      filled_ += taken;
      bytes += taken;
      count -= taken;
      if (filled_ == 16) {
        hexLine(lineOffset_, depth, partial_, 16);
        lineOffset_ += 16;
        filled_ = 0;
      }
    }
  }

  void endBytes(BytesRole, int depth) override {
    if (filled_ != 0) hexLine(lineOffset_, depth, partial_, filled_);
    filled_ = 0;
  }

  void beginNested(const Item* item, int) override { pending_ = item->name; }
  void endNested(int) override {}
  void beginGroup(const Item* item, std::uint64_t, int) override {
    groups_.push_back({item->name, 0});
  }
  void beginRepetition(int) override {
    Group& group = groups_.back();
    repetitionName_ = group.name + "[" + std::to_string(group.next++) + "]";
    repetitionStarted_ = true;
  }
  void endRepetition(int) override {}
  void endGroup(int) override { groups_.pop_back(); }
  void beginGuess(int) override {}
  void endGuess(int) override {}

  void mismatch(const HeaderView&, std::uint64_t offset, const std::string& what, int depth) override {
    line(offset, depth, "mismatch: " + what);
  }

  void trailing(std::uint64_t offset, const std::uint8_t* bytes, std::size_t count) override {
    std::string text = "trailing:";
    for (std::size_t i = 0; i < count; ++i) {
      text += ' ';
      text += kHex[bytes[i] >> 4];
      text += kHex[bytes[i] & 15];
    }
    line(offset, 0, text + " (too few for a header)");
  }

 private:
  struct Group {
    std::string name;
    std::uint64_t next;
  };

  static std::string member(const ValueView& value, int i) {
    return std::to_string(value.number[i]) + (value.wide[i] ? " (long form)" : "");
  }

  static std::string date(std::int64_t day) {
    char iso[24];
    return (isoDate(day, iso) ? std::string(iso) : std::string("?")) + " (day " + std::to_string(day) + ")";
  }

  static std::string time(std::int64_t seconds) {
    char iso[24];
    return (isoTime(seconds, iso) ? std::string(iso) : std::string("?")) + " (" + std::to_string(seconds) + " s)";
  }

  static std::string stringText(const ValueView& value) {
    if (value.noText) return "none";
    if (value.text) {
      // Control characters are escaped: a string never breaks a line or reaches a terminal as a command.
      std::string text = "\"";
      for (std::size_t i = 0; i < value.size; ++i) {
        const auto c = static_cast<char>(value.bytes[i]);
        if (value.bytes[i] < 0x20 || value.bytes[i] == 0x7F || c == '"' || c == '\\') {
          text += c == '"' || c == '\\' ? std::string{'\\', c} : std::string{'\\', 'x', kHex[value.bytes[i] >> 4], kHex[value.bytes[i] & 15]};
        } else {
          text += c;
        }
      }
      return text + "\"";
    }
    std::string text = "bytes";
    for (std::size_t i = 0; i < value.size; ++i) {
      text += ' ';
      text += kHex[value.bytes[i] >> 4];
      text += kHex[value.bytes[i] & 15];
    }
    return text;
  }

  char* prefix(char* at, std::uint64_t offset, int depth) {
    char digits[24];
    const int width = static_cast<int>(decimal(digits, offset) - digits);
    for (int i = width; i < 10; ++i) *at++ = ' ';
    std::memcpy(at, digits, static_cast<std::size_t>(width));
    at += width;
    *at++ = ' ';
    const int depthWidth = static_cast<int>(decimal(digits, static_cast<std::uint64_t>(depth)) - digits);
    for (int i = depthWidth; i < 5; ++i) *at++ = ' ';
    std::memcpy(at, digits, static_cast<std::size_t>(depthWidth));
    at += depthWidth;
    *at++ = ' ';
    // The indentation stops growing at kDeepestIndent: the depth column tells the rest, and lines of a
    // deep chain stay as long as those of a flat one.
    for (int i = 0; i < depth && i < kDeepestIndent; ++i) {
      *at++ = ' ';
      *at++ = ' ';
    }
    return at;
  }

  void line(std::uint64_t offset, int depth, const std::string& text) {
    if (repetitionStarted_) {
      repetitionStarted_ = false;
      line(offset, depth - 1, repetitionName_);
    }
    char* start = out_.reserve(40 + 2 * kDeepestIndent + text.size());
    char* at = prefix(start, offset, depth);
    at = std::copy(text.begin(), text.end(), at);
    *at++ = '\n';
    out_.commit(static_cast<std::size_t>(at - start));
  }

  void hexLine(std::uint64_t offset, int depth, const std::uint8_t* bytes, std::size_t count) {
    if (repetitionStarted_) {
      repetitionStarted_ = false;
      line(offset, depth - 1, repetitionName_);
    }
    char* start = out_.reserve(120 + 2 * kDeepestIndent);
    char* at = prefix(start, offset, depth);
    for (std::size_t i = 0; i < 16; ++i) {
      if (i < count) {
        at[0] = kHex[bytes[i] >> 4];
        at[1] = kHex[bytes[i] & 15];
      } else {
        at[0] = ' ';
        at[1] = ' ';
      }
      at[2] = ' ';
      at += 3;
    }
    *at++ = ' ';
    for (std::size_t i = 0; i < count; ++i) *at++ = bytes[i] >= 0x20 && bytes[i] < 0x7F ? static_cast<char>(bytes[i]) : '.';
    *at++ = '\n';
    out_.commit(static_cast<std::size_t>(at - start));
  }

  Output& out_;
  std::string pending_;
  std::vector<Group> groups_;
  std::string repetitionName_;
  bool repetitionStarted_ = false;
  std::uint64_t lineOffset_ = 0;
  std::uint8_t partial_[16];
  std::size_t filled_ = 0;
};

class MismatchPrinter final : public Sink {
 public:
  explicit MismatchPrinter(Output& out) : out_(out) {}
  void beginRecord(const HeaderView&, int) override {}
  void endRecord(const HeaderView&, int, bool) override {}
  void value(const ValueView&, int) override {}
  void beginBytes(BytesRole, const Item*, std::uint64_t, int) override {}
  void bytes(const std::uint8_t*, std::size_t, std::uint64_t, int) override {}
  void endBytes(BytesRole, int) override {}
  void beginNested(const Item*, int) override {}
  void endNested(int) override {}
  void beginGroup(const Item*, std::uint64_t, int) override {}
  void beginRepetition(int) override {}
  void endRepetition(int) override {}
  void endGroup(int) override {}
  void beginGuess(int) override {}
  void endGuess(int) override {}
  void mismatch(const HeaderView& record, std::uint64_t offset, const std::string& what, int) override {
    const std::string text = std::to_string(offset) + ": record type " + std::to_string(record.header.recordType) +
                             " at " + std::to_string(record.offset) + ": " + what + "\n";
    out_.write(text.data(), text.size());
  }
  void trailing(std::uint64_t, const std::uint8_t*, std::size_t) override {}

 private:
  Output& out_;
};

}  // namespace

std::unique_ptr<Sink> makeTextPrinter(Output& out) { return std::make_unique<TextPrinter>(out); }
std::unique_ptr<Sink> makeMismatchPrinter(Output& out) { return std::make_unique<MismatchPrinter>(out); }

}  // namespace tslv::tool
