// SPDX-License-Identifier: MIT
#include <algorithm>
#include <charconv>
#include <cmath>
#include <initializer_list>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "iso_dates.h"
#include "print_chars.h"
#include "printers.h"

namespace tslv::tool {

namespace {

constexpr char kHex[] = "0123456789ABCDEF";
constexpr int kDeepestIndent = 6;

// xxd's offsets: lowercase hex, at least eight digits.
char* hexadecimal(char* at, std::uint64_t value) {
  int n = 8;
  while (n < 16 && (value >> (4 * n)) != 0) ++n;
  while (n != 0) *at++ = "0123456789abcdef"[(value >> (4 * --n)) & 15];
  return at;
}

// A line's parts written at a cursor into room the output reserved (print_chars.h): words of the
// program by copies of known size, names by a loop of their own, numbers without printf's parsing of
// a format, a double by its shortest digits, as JSON shows it too.
using chars::word;
char* put(char* at, std::string_view text) { return chars::name(at, text); }
char* put(char* at, std::int64_t value) { return chars::decimal(at, value); }
char* put(char* at, double value) { return chars::shortestDouble(at, value); }
char* putHexByte(char* at, std::uint8_t byte) {
  at[0] = ' ';
  at[1] = kHex[byte >> 4];
  at[2] = kHex[byte & 15];
  return at + 3;
}

// One line of the text form: offset, depth, the indentation of the depth, then the line's own text.
// Hex lines show 16 bytes with an ASCII column, as xxd does.
class TextPrinter final : public Sink {
 public:
  TextPrinter(Output& out, const PrintOptions& options) : out_(out), hexOffsets_(options.hexOffsets) {
    if (!options.file.empty()) {
      // As head and tail head each of several files.
      const std::string heading = "==> " + options.file + " <==\n";
      out_.write(heading.data(), heading.size());
    }
    out_.write("    offset depth\n");
  }

  void beginRecord(const HeaderView& record, int depth) override {
    const std::string_view name = record.entry != nullptr ? std::string_view(record.entry->name) : std::string_view();
    char* at = openLine(record.offset, depth,
                        pending_.size() + name.size() + 160 + std::size_t{3} * record.header.headerLength);
    if (!pending_.empty()) {
      at = put(at, pending_);
      at = word(at, ": ");
      pending_.clear();
    }
    if (record.guessed) at = word(at, "guess: ");
    if (record.entry != nullptr) {
      at = records_.put(at, record.entry, std::uint32_t{record.header.recordType} << 16 | record.header.schema, [&] {
        std::string text(name.size() + 64, '\0');
        text.resize(static_cast<std::size_t>(typeAndSchema(text.data(), record, name) - text.data()));
        return text;
      });
    } else {
      at = typeAndSchema(at, record, name);
    }
    at = put(at, std::int64_t{record.header.contentLength});
    at = word(at, " hdr ");
    at = put(at, std::int64_t{record.header.headerLength});
    at = record.header.stringMode ? word(at, " length-prefixed") : word(at, " legacy");
    const format::HeaderShape written =
        format::writtenShape(record.header.recordType, record.header.schema, record.header.contentLength);
    if (record.shape.lengthFieldSize != written.lengthFieldSize) {
      at = word(at, " lengthField ");
      at = put(at, std::int64_t{record.shape.lengthFieldSize});
    }
    if (record.shape.schemaField != written.schemaField)
      at = record.shape.schemaField ? word(at, " schemaField") : word(at, " noSchemaField");
    if (record.shape.extended != written.extended)
      at = record.shape.extended ? word(at, " extended") : word(at, " compact");
    if (record.guessed) {
      at = word(at, " bytes");
      for (std::uint32_t i = 0; i < record.header.headerLength; ++i) at = putHexByte(at, record.bytes[i]);
    }
    closeLine(at);
  }

  void endRecord(const HeaderView&, int, bool) override {}

  // Written straight into the output, at most as many characters as the line's bound.
  void value(const ValueView& value, int depth) override {
    const Kind kind = value.item->kind;
    const std::size_t most =
        value.item->name.size() + 256 + (kind == Kind::String ? 4 * value.textSize + 3 * value.size : 0);
    char* at = openLine(value.offset, depth, most);
    at = labels_.put(at, value.item, 0,
                     [&value] { return value.item->name + ": " + std::string(kindNameView(value.item->kind)) + " "; });
    switch (kind) {
      case Kind::Double:
        at = put(at, value.real);
        if (!std::isfinite(value.real)) {
          // A NaN's payload and sign, which "nan" does not show, as JSON's "bits" gives them.
          at = word(at, " (bits");
          for (int i = 0; i < 8; ++i) {
            at = putHexByte(at, static_cast<std::uint8_t>(static_cast<std::uint64_t>(value.number[0]) >> (56 - 8 * i)));
          }
          *at++ = ')';
        }
        break;
      case Kind::TwipPoint:
        at = members(at, value, {"x ", " y "});
        break;
      case Kind::TwipSize:
        at = members(at, value, {"cx ", " cy "});
        break;
      case Kind::TwipRect:
        at = members(at, value, {"left ", " top ", " right ", " bottom "});
        break;
      case Kind::Date:
        at = date(at, value.number[0]);
        break;
      case Kind::Time:
        at = time(at, value.number[0]);
        break;
      case Kind::DateTime:
        at = date(at, value.number[0]);
        *at++ = ' ';
        at = time(at, value.number[1]);
        break;
      case Kind::String:
        at = stringText(at, value);
        break;
      default:
        at = member(at, value, 0);
        break;
    }
    closeLine(at);
  }

  void beginBytes(BytesRole role, const Item* item, std::uint64_t offset, int depth) override {
    lineOffset_ = offset;
    filled_ = 0;
    if (role == BytesRole::Block) {
      char* at = openLine(offset, depth, item->name.size() + 8);
      at = put(at, item->name);
      closeLine(word(at, ": block"));
    }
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
  void beginGroup(const Item* item, std::uint64_t, int) override { groups_.push_back({item->name, 0}); }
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

  // "type T (name) schema S length ", the same for every record of the type and schema.
  static char* typeAndSchema(char* at, const HeaderView& record, std::string_view name) {
    at = word(at, "type ");
    at = put(at, std::int64_t{record.header.recordType});
    if (!name.empty()) {
      at = word(at, " (");
      at = put(at, name);
      *at++ = ')';
    }
    at = word(at, " schema ");
    at = put(at, std::int64_t{record.header.schema});
    return word(at, " length ");
  }

  static char* member(char* at, const ValueView& value, int i) {
    at = put(at, value.number[i]);
    return value.wide[i] ? word(at, " (long form)") : at;
  }

  static char* members(char* at, const ValueView& value, std::initializer_list<std::string_view> names) {
    int i = 0;
    for (const std::string_view name : names) {
      at = put(at, name);
      at = member(at, value, i++);
    }
    return at;
  }

  static char* date(char* at, std::int64_t day) {
    char iso[24];
    at = put(at, isoDate(day, iso) ? iso : "?");
    at = word(at, " (day ");
    at = put(at, day);
    *at++ = ')';
    return at;
  }

  static char* time(char* at, std::int64_t seconds) {
    char iso[24];
    at = put(at, isoTime(seconds, iso) ? iso : "?");
    at = word(at, " (");
    at = put(at, seconds);
    return word(at, " s)");
  }

  // At most 4 characters a byte of text and 3 a stored byte, and 16 more.
  static char* stringText(char* at, const ValueView& value) {
    if (value.noText) return word(at, "none");
    if (value.text) {
      // Control characters are escaped: a string never breaks a line or reaches a terminal as a command.
      *at++ = '"';
      for (std::size_t i = 0; i < value.textSize; ++i) {
        const std::uint8_t c = value.bytes[i];
        if (c < 0x20 || c == 0x7F || c == '"' || c == '\\') {
          *at++ = '\\';
          if (c == '"' || c == '\\') {
            *at++ = static_cast<char>(c);
          } else {
            *at++ = 'x';
            *at++ = kHex[c >> 4];
            *at++ = kHex[c & 15];
          }
        } else {
          *at++ = static_cast<char>(c);
        }
      }
      *at++ = '"';
      if (value.textSize == value.size) return at;
      // The stored bytes hold more than the text: a terminator, or bytes after it.
      at = word(at, " (");
    }
    at = word(at, "bytes");
    for (std::size_t i = 0; i < value.size; ++i) at = putHexByte(at, value.bytes[i]);
    if (value.text) *at++ = ')';
    return at;
  }

  // A line written in place: its prefix, then what the caller writes, then closeLine().
  char* openLine(std::uint64_t offset, int depth, std::size_t most) {
    if (repetitionStarted_) {
      repetitionStarted_ = false;
      line(offset, depth - 1, repetitionName_);
    }
    lineStart_ = out_.reserve(40 + 2 * kDeepestIndent + most + 1);
    return prefix(lineStart_, offset, depth);
  }
  void closeLine(char* at) {
    *at++ = '\n';
    out_.commit(static_cast<std::size_t>(at - lineStart_));
  }

  char* prefix(char* at, std::uint64_t offset, int depth) {
    if (hexOffsets_) {
      char digits[24];
      const int width = static_cast<int>(hexadecimal(digits, offset) - digits);
      for (int i = width; i < 10; ++i) *at++ = ' ';
      for (int i = 0; i < width; ++i) *at++ = digits[i];
    } else {
      at = chars::decimalColumn<10>(at, offset);
    }
    if (depth != depthPart_.depth) depthPart_.make(depth);
    std::memcpy(at, depthPart_.text, sizeof depthPart_.text);
    return at + depthPart_.size;
  }

  // " depth " and the indentation, the same on every line of a record's bytes: made once a depth,
  // and copied whole (its room is always reserved) rather than formatted on every line.
  struct DepthPart {
    int depth = -1;
    std::size_t size = 0;
    char text[24] = {};

    void make(int of) {
      char* at = text;
      *at++ = ' ';
      // Depths are at most a few thousand: five places hold them.
      at = chars::decimalColumn<5>(at, static_cast<std::uint64_t>(std::clamp(of, 0, 99999)));
      *at++ = ' ';
      // The indentation stops growing at kDeepestIndent: the depth column tells the rest, and lines
      // of a deep chain stay as long as those of a flat one.
      for (int i = 0; i < of && i < kDeepestIndent; ++i) {
        *at++ = ' ';
        *at++ = ' ';
      }
      depth = of;
      size = static_cast<std::size_t>(at - text);
    }
  };
  static_assert(1 + 5 + 1 + 2 * kDeepestIndent <= sizeof DepthPart::text);

  void line(std::uint64_t offset, int depth, std::string_view text) {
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
    for (std::size_t i = 0; i < count; ++i)
      *at++ = bytes[i] >= 0x20 && bytes[i] < 0x7F ? static_cast<char>(bytes[i]) : '.';
    *at++ = '\n';
    out_.commit(static_cast<std::size_t>(at - start));
  }

  Output& out_;
  bool hexOffsets_;
  chars::TextCache<Item> labels_;          // "name: kind " of each value
  chars::TextCache<RecordEntry> records_;  // "type T (name) schema S length " of each entry
  char* lineStart_ = nullptr;
  std::string pending_;
  std::vector<Group> groups_;
  std::string repetitionName_;
  bool repetitionStarted_ = false;
  std::uint64_t lineOffset_ = 0;
  DepthPart depthPart_;
  std::uint8_t partial_[16];
  std::size_t filled_ = 0;
};

class MismatchPrinter final : public PartialSink {
 public:
  MismatchPrinter(Output& out, const PrintOptions& options)
      : out_(out), prefix_(options.file.empty() ? std::string() : options.file + ": ") {}
  void mismatch(const HeaderView& record, std::uint64_t offset, const std::string& what, int) override {
    const std::string text = prefix_ + std::to_string(offset) + ": record type " +
                             std::to_string(record.header.recordType) + " at " + std::to_string(record.offset) + ": " +
                             what + "\n";
    out_.write(text.data(), text.size());
  }
  bool onlyMismatches() const noexcept override { return true; }

 private:
  Output& out_;
  std::string prefix_;  // the file's name, when a run checks several
};

}  // namespace

std::unique_ptr<Sink> makeTextPrinter(Output& out, const PrintOptions& options) {
  return std::make_unique<TextPrinter>(out, options);
}
std::unique_ptr<Sink> makeMismatchPrinter(Output& out, const PrintOptions& options) {
  return std::make_unique<MismatchPrinter>(out, options);
}

}  // namespace tslv::tool
