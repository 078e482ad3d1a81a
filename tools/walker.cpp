// SPDX-License-Identifier: MIT
#include "walker.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "format/byte_order.h"
#include "format/utf_transcoding.h"
#include "format/value_encoding.h"

namespace tslv::tool {

namespace {

using format::loadBigEndian16;
using format::loadBigEndian32;

// The largest contents that a check reads in one piece, by fits(), before it reads them value by value.
constexpr std::uint64_t kQuickCheckLargest = 1 << 16;
// How far ahead a guess looks for the headers of the records it takes the contents for.
constexpr std::size_t kGuessWindow = 1 << 20;

enum class Read : std::uint8_t {
  Ok,
  Short,  // the value does not fit in what is left of its record: a mismatch, reported
  Ended,  // the input ends inside the value
};

std::string quoted(const Item& item) { return "\"" + item.name + "\" (" + kindName(item.kind) + ")"; }

// The slots of one record's counts: a window of the walker's stack of them, by index, so that a
// nested record growing the stack leaves it valid.
struct Slots {
  std::vector<std::int64_t>& stack;
  std::size_t base;
  std::int64_t& operator[](std::size_t slot) const { return stack[base + slot]; }
};

class Walker {
 public:
  Walker(ReadAheadBuffer& in, Sink& out, const WalkOptions& options)
      : in_(in),
        out_(out),
        options_(options),
        onlyMismatches_(out.onlyMismatches()),
        skipsValues_(!out.wantsValues()),
        quick_(onlyMismatches_ && options.schema != nullptr && options.maxDepth > 0),
        quickSlots_(countsOf(options.schema)) {}

  WalkResult run() {
    do {
      if (quick_ && !over_) checkAhead();
    } while (step());
    return result_;
  }

  // One outermost record, or the trailing bytes; false once there is nothing more to walk.
  bool step() {
    // Asked once every 256 outermost records, and between the pieces of long contents (bytes()): often
    // enough to end soon after the output fails, seldom enough to cost nothing per small record.
    if (over_ || ((polled_++ & 255) == 0 && stopped()) || in_.fill(1) == 0) return finish();
    HeaderView view;
    if (!header(std::numeric_limits<std::uint64_t>::max(), view)) {
      const std::size_t count = in_.available();
      out_.trailing(in_.offset(), in_.data(), count);
      damage(in_.offset(), std::to_string(count) + " byte(s) at the end, too few for a header");
      in_.consume(count);
      finish();
      return true;
    }
    if (record(view, 0)) {
      const std::uint64_t contents = view.offset + view.header.headerLength;
      damage(view.offset, "record of type " + std::to_string(view.header.recordType) + " announces " +
                              std::to_string(view.header.contentLength) + " content byte(s); the input ends after " +
                              std::to_string(in_.offset() - contents));
      finish();
    }
    return true;
  }

  const WalkResult& result() const noexcept { return result_; }

 private:
  // For a sink told of mismatches only: the outermost records already in the buffer that fit their
  // entries, one after another, as step() would walk them but with nothing to tell. It leaves every
  // other record to step(): one with no entry, one that is cut, long or does not fit, and every 256th,
  // whose turn it is to ask whether to stop.
  void checkAhead() {
    const Schema& schema = *options_.schema;
    std::int64_t* const counts = quickSlots_.data();
    while ((polled_ & 255) != 0) {
      const std::size_t visible = in_.available();
      if (visible < format::kLargestHeaderSize) return;
      const std::uint8_t* at = in_.data();
      const format::RecordHeader header = format::decodeRecordHeaderFrom10(at);
      const std::size_t total = header.headerLength + std::size_t{header.contentLength};
      if (total > visible || header.contentLength > kQuickCheckLargest) return;
      const RecordEntry* entry = schema.find(header.recordType, header.schema);
      if (entry == nullptr) return;
      if (fits(header.stringMode, entry->steps, at + header.headerLength, at + total, counts) != at + total) return;
      in_.consume(total);
      ++result_.records;
      ++polled_;
    }
  }

  // Room for the counts of a record that fits() reads, as many as the schema's entries have at most.
  // They are not cleared between records: fits() keeps each count before a later value reads it, as
  // a schema names only values that come earlier.
  static std::vector<std::int64_t> countsOf(const Schema* schema) {
    std::size_t most = 0;
    if (schema != nullptr) {
      for (const auto& entry : schema->entries()) most = std::max(most, entry->slots);
    }
    return std::vector<std::int64_t>(most, 0);
  }

  bool stopped() const { return options_.stop && options_.stop(); }

  bool finish() {
    over_ = true;
    result_.readFailed = in_.failed();
    return false;
  }

  void damage(std::uint64_t offset, std::string what) {
    result_.damaged = true;
    result_.damageOffset = offset;
    result_.damage = std::move(what);
  }

  void mismatch(const HeaderView& record, const std::string& what, int depth) {
    ++result_.mismatches;
    out_.mismatch(record, in_.offset(), what, depth);
  }

  // Decodes the header at the input's position from at most limit bytes, without consuming it.
  bool header(std::uint64_t limit, HeaderView& view) {
    const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(limit, format::kLargestHeaderSize));
    const std::size_t seen = std::min(in_.fill(wanted), wanted);
    if (seen == format::kLargestHeaderSize) {
      // Room for the largest header: decoded without a branch on its shape, to the same result.
      view.header = format::decodeRecordHeaderFrom10(in_.data());
    } else if (!format::decodeRecordHeader(in_.data(), seen, view.header)) {
      return false;
    }
    view.offset = in_.offset();
    // A sink told of mismatches only never looks at the header's bytes and shape.
    if (!onlyMismatches_) {
      std::memcpy(view.bytes, in_.data(), view.header.headerLength);
      view.shape = format::headerShapeOf(in_.data());
    }
    view.entry = nullptr;
    view.guessed = false;
    return true;
  }

  // Consumes a record whose header has just been decoded; true when the input ends inside it.
  bool record(HeaderView& view, int depth) {
    in_.consume(view.header.headerLength);
    ++result_.records;
    const bool decoded = depth < options_.maxDepth;
    if (decoded && options_.schema != nullptr) {
      view.entry = options_.schema->find(view.header.recordType, view.header.schema);
    }
    // A sink told of mismatches only ignores the rest: the calls are left out where they are many.
    if (!onlyMismatches_) out_.beginRecord(view, depth);
    std::uint64_t remaining = view.header.contentLength;
    bool ended = false;
    if (view.entry != nullptr) {
      ended = values(view, depth, remaining);
    } else {
      if (decoded && options_.schema != nullptr && options_.schema->closed()) {
        mismatch(view, "record type " + std::to_string(view.header.recordType) + " is not in the schema", depth + 1);
      }
      if (decoded && options_.guess && looksLikeRecords(remaining)) {
        ended = guessed(depth, remaining);
      } else {
        ended = !bytes(BytesRole::Contents, nullptr, remaining, depth + 1);
      }
    }
    if (!onlyMismatches_) out_.endRecord(view, depth, ended);
    return ended;
  }

  // Shows count bytes as they are; false when the input ends first.
  bool bytes(BytesRole role, const Item* item, std::uint64_t& count, int depth) {
    out_.beginBytes(role, item, in_.offset(), depth);
    while (count != 0 && !stopped()) {
      const std::size_t visible = in_.fill(1);
      if (visible == 0) break;
      const auto taken = static_cast<std::size_t>(std::min<std::uint64_t>(visible, count));
      out_.bytes(in_.data(), taken, in_.offset(), depth);
      in_.consume(taken);
      count -= taken;
    }
    out_.endBytes(role, depth);
    return count == 0;
  }

  // The record's values by its schema entry, then whatever is left as bytes; true when the input ends.
  // The record's counts live in slots of its own, on top of those of the records that hold it: a
  // nested record decoded in between neither sees nor moves them.
  bool values(const HeaderView& view, int depth, std::uint64_t& remaining) {
    const RecordEntry& entry = *view.entry;
    if (skipsValues_ && remaining <= kQuickCheckLargest && in_.fill(remaining) >= remaining) {
      std::int64_t* counts = quickSlots_.data();
      const std::uint8_t* end = in_.data() + remaining;
      if (fits(view.header.stringMode, entry.steps, in_.data(), end, counts) == end) {
        in_.consume(static_cast<std::size_t>(remaining));
        remaining = 0;
        return false;
      }
    }
    const Slots slots{slots_, slots_.size()};
    slots_.resize(slots.base + entry.slots, 0);
    const Read read = items(view, view.entry->items, depth + 1, remaining, slots);
    slots_.resize(slots.base);
    if (read == Read::Ended) {
      bytes(BytesRole::Rest, nullptr, remaining, depth + 1);
      return true;
    }
    if (remaining == 0) return false;
    if (read == Read::Ok) mismatch(view, std::to_string(remaining) + " byte(s) left over after the values", depth + 1);
    return !bytes(BytesRole::Rest, nullptr, remaining, depth + 1);
  }

  // Where the values of steps end when they fit the bytes from at to end with no mismatch, as items()
  // would read them; nullptr when they may not (a value that does not fit, a negative count, a nested
  // record), and items() is then asked, to say what. Counts are kept in slots.
  static const std::uint8_t* fits(bool stringMode, const std::vector<Step>& steps, const std::uint8_t* at,
                                  const std::uint8_t* end, std::int64_t* slots) {
    for (const Step& step : steps) {
      const auto left = static_cast<std::size_t>(end - at);
      switch (step.op) {
        case Step::Op::Skip:
          if (left < step.size) return nullptr;
          at += step.size;
          break;
        case Step::Op::Optional:
          if (at == end) return at;
          break;
        case Step::Op::Unsigned8:
          if (left < 1) return nullptr;
          slots[step.slot] = at[0];
          at += 1;
          break;
        case Step::Op::Signed8:
          if (left < 1) return nullptr;
          slots[step.slot] = std::int64_t{at[0] ^ 0x80} - 0x80;  // two's complement
          at += 1;
          break;
        case Step::Op::Unsigned16:
          if (left < 2) return nullptr;
          slots[step.slot] = loadBigEndian16(at);
          at += 2;
          break;
        case Step::Op::Signed16:
          if (left < 2) return nullptr;
          slots[step.slot] = static_cast<std::int16_t>(loadBigEndian16(at));
          at += 2;
          break;
        case Step::Op::Unsigned32:
          if (left < 4) return nullptr;
          slots[step.slot] = loadBigEndian32(at);
          at += 4;
          break;
        case Step::Op::Signed32:
          if (left < 4) return nullptr;
          slots[step.slot] = static_cast<std::int32_t>(loadBigEndian32(at));
          at += 4;
          break;
        case Step::Op::Form8_16: {
          if (left < 1) return nullptr;
          std::int64_t number = at[0];
          if (!format::form8_16HasSecondByte(at[0])) {
            at += 1;
          } else {
            if (left < 2) return nullptr;
            number = format::form8_16Combine(at[0], at[1]);
            at += 2;
          }
          if (step.slot >= 0) slots[step.slot] = number;
          break;
        }
        case Step::Op::Form16_32: {
          std::int64_t number = 0;
          for (int i = 0; i < step.members; ++i) {
            if (static_cast<std::size_t>(end - at) < 2) return nullptr;
            if (!format::form16_32HasSecondUnit(loadBigEndian16(at))) {
              if (i == 0) number = loadBigEndian16(at);
              at += 2;
            } else {
              if (static_cast<std::size_t>(end - at) < 4) return nullptr;
              if (i == 0) number = format::form16_32Combine(loadBigEndian16(at), loadBigEndian16(at + 2));
              at += 4;
            }
          }
          if (step.slot >= 0) slots[step.slot] = number;
          break;
        }
        case Step::Op::String:
          if (stringMode) {
            if (left < 4 || loadBigEndian32(at) > left - 4) return nullptr;
            at += 4 + std::size_t{loadBigEndian32(at)};
          } else {
            const auto* zero = static_cast<const std::uint8_t*>(std::memchr(at, 0, left));
            if (zero == nullptr) return nullptr;
            at = zero + 1;
          }
          break;
        case Step::Op::Block: {
          std::uint64_t size = step.count.fixed;
          if (step.count.by == Count::By::Rest) size = left;
          if (step.count.by == Count::By::Value) {
            if (slots[step.count.valueSlot] < 0) return nullptr;
            size = static_cast<std::uint64_t>(slots[step.count.valueSlot]);
          }
          if (size > left) return nullptr;
          at += size;
          break;
        }
        case Step::Op::Group:
          at = repeated(stringMode, step, at, end, slots);
          if (at == nullptr) return nullptr;
          break;
        case Step::Op::Record:
          return nullptr;
      }
    }
    return at;
  }

  // Where the repetitions of a group's steps end, as fits() says.
  static const std::uint8_t* repeated(bool stringMode, const Step& group, const std::uint8_t* at,
                                      const std::uint8_t* end, std::int64_t* slots) {
    std::uint64_t repetitions = group.count.fixed;
    if (group.count.by == Count::By::Value) {
      if (slots[group.count.valueSlot] < 0) return nullptr;
      repetitions = static_cast<std::uint64_t>(slots[group.count.valueSlot]);
    }
    const bool untilEnd = group.count.by == Count::By::Rest;
    for (std::uint64_t i = 0; untilEnd ? at != end : i < repetitions; ++i) {
      at = fits(stringMode, group.steps, at, end, slots);
      if (at == nullptr) return nullptr;
    }
    return at;
  }

  Read items(const HeaderView& view, const std::vector<Item>& list, int depth, std::uint64_t& remaining,
             const Slots& slots) {
    for (const Item& item : list) {
      if (item.optional && remaining == 0) return Read::Ok;  // it and the optional values after it are absent
      const Read read = one(view, item, depth, remaining, slots);
      if (read != Read::Ok) return read;
    }
    return Read::Ok;
  }

  // Makes the next count bytes of the record visible.
  Read need(const HeaderView& view, const Item& item, std::size_t count, std::uint64_t remaining, int depth) {
    if (count > remaining) {
      mismatch(view,
               "value " + quoted(item) + " cut short: " + std::to_string(remaining) + " byte(s) left in the record",
               depth);
      return Read::Short;
    }
    return in_.fill(count) >= count ? Read::Ok : Read::Ended;
  }

  // The 8/16 form (wide16 false) or the 16/32 form at offset at of the visible bytes.
  Read variable(const HeaderView& view, const Item& item, bool wide16, std::size_t at, std::uint64_t remaining,
                int depth, std::int64_t& value, bool& wide, std::size_t& end) {
    const std::size_t unit = wide16 ? 2 : 1;
    if (const Read read = need(view, item, at + unit, remaining, depth); read != Read::Ok) return read;
    const std::uint8_t* p = in_.data() + at;
    const bool second = wide16 ? format::form16_32HasSecondUnit(loadBigEndian16(p)) : format::form8_16HasSecondByte(*p);
    if (!second) {
      value = wide16 ? loadBigEndian16(p) : *p;
      wide = false;
      end = at + unit;
      return Read::Ok;
    }
    if (const Read read = need(view, item, at + 2 * unit, remaining, depth); read != Read::Ok) return read;
    p = in_.data() + at;
    value = wide16 ? format::form16_32Combine(loadBigEndian16(p), loadBigEndian16(p + 2))
                   : format::form8_16Combine(p[0], p[1]);
    wide = value <= (wide16 ? 0x7FFF : 0x7F);
    end = at + 2 * unit;
    return Read::Ok;
  }

  Read fixed(const HeaderView& view, const Item& item, std::size_t size, std::uint64_t remaining, int depth) {
    return need(view, item, size, remaining, depth);
  }

  Read one(const HeaderView& view, const Item& item, int depth, std::uint64_t& remaining, const Slots& slots) {
    ValueView value{};
    value.item = &item;
    value.offset = in_.offset();
    std::size_t size = 0;
    switch (item.kind) {
      case Kind::Byte:
      case Kind::Char:
      case Kind::SignedChar:
        size = 1;
        break;
      case Kind::Short:
      case Kind::UnsignedShort:
        size = 2;
        break;
      case Kind::Long:
      case Kind::UnsignedLong:
      case Kind::Date:
      case Kind::Time:
        size = 4;
        break;
      case Kind::Double:
      case Kind::DateTime:
        size = 8;
        break;
      case Kind::Form8_16:
      case Kind::Enum:
      case Kind::Form16_32:
      case Kind::Twip:
      case Kind::TwipPoint:
      case Kind::TwipSize:
      case Kind::TwipRect: {
        const bool wide16 = item.kind != Kind::Form8_16 && item.kind != Kind::Enum;
        const int members = item.kind == Kind::TwipRect                                     ? 4
                            : (item.kind == Kind::TwipPoint || item.kind == Kind::TwipSize) ? 2
                                                                                            : 1;
        for (int i = 0; i < members; ++i) {
          if (const Read read =
                  variable(view, item, wide16, size, remaining, depth, value.number[i], value.wide[i], size);
              read != Read::Ok) {
            return read;
          }
        }
        break;
      }
      case Kind::String:
        return string(view, item, depth, remaining, value);
      case Kind::Block:
        return block(view, item, depth, remaining, slots);
      case Kind::Record:
        return nested(view, item, depth, remaining);
      case Kind::Group:
        return group(view, item, depth, remaining, slots);
    }
    if (size != 0 && item.kind != Kind::Form8_16 && item.kind != Kind::Enum && item.kind != Kind::Form16_32 &&
        item.kind != Kind::Twip && item.kind != Kind::TwipPoint && item.kind != Kind::TwipSize &&
        item.kind != Kind::TwipRect) {
      if (const Read read = fixed(view, item, size, remaining, depth); read != Read::Ok) return read;
      decodeFixed(in_.data(), value);
    }
    out_.value(value, depth);
    if (item.slot >= 0) slots[static_cast<std::size_t>(item.slot)] = value.number[0];
    in_.consume(size);
    remaining -= size;
    return Read::Ok;
  }

  static void decodeFixed(const std::uint8_t* p, ValueView& value) {
    switch (value.item->kind) {
      case Kind::Byte:
      case Kind::Char:
        value.number[0] = p[0];
        break;
      case Kind::SignedChar:
        value.number[0] = p[0] < 0x80 ? p[0] : p[0] - 256;  // two's complement
        break;
      case Kind::Short:
        value.number[0] = static_cast<std::int16_t>(loadBigEndian16(p));
        break;
      case Kind::UnsignedShort:
        value.number[0] = loadBigEndian16(p);
        break;
      case Kind::Long:
      case Kind::Date:
      case Kind::Time:
        value.number[0] = static_cast<std::int32_t>(loadBigEndian32(p));
        break;
      case Kind::UnsignedLong:
        value.number[0] = loadBigEndian32(p);
        break;
      case Kind::DateTime:
        value.number[0] = static_cast<std::int32_t>(loadBigEndian32(p));
        value.number[1] = static_cast<std::int32_t>(loadBigEndian32(p + 4));
        break;
      case Kind::Double:
        value.real = format::doubleFromBits(format::loadBigEndian64(p));
        value.number[0] = static_cast<std::int64_t>(format::loadBigEndian64(p));
        break;
      default:
        break;
    }
  }

  Read string(const HeaderView& view, const Item& item, int depth, std::uint64_t& remaining, ValueView& value) {
    std::size_t size = 0;
    if (view.header.stringMode) {
      // A count of 4 bytes, then that many bytes.
      if (const Read read = need(view, item, 4, remaining, depth); read != Read::Ok) return read;
      const std::uint32_t count = loadBigEndian32(in_.data());
      if (count > remaining - 4) {
        mismatch(view,
                 "string " + quoted(item) + " of " + std::to_string(count) +
                     " byte(s) cut short: " + std::to_string(remaining - 4) + " left in the record",
                 depth);
        return Read::Short;
      }
      size = 4 + std::size_t{count};
      if (in_.fill(size) < size) return Read::Ended;
      value.bytes = in_.data() + 4;
      value.size = count;
      value.noText = count == 0;
      // A reader's text is the bytes before the first 0 among them; a count of 1 is the empty text.
      const void* zero = count == 1 ? value.bytes : std::memchr(value.bytes, 0, count);
      value.textSize =
          zero != nullptr ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(zero) - value.bytes) : count;
      value.text = count != 0 && isPlainText(value.bytes, value.textSize);
    } else {
      // Up to and including the first 0 byte.
      const std::uint8_t* zero = nullptr;
      std::size_t searched = 0;
      for (;;) {
        const auto visible = static_cast<std::size_t>(std::min<std::uint64_t>(in_.available(), remaining));
        zero = static_cast<const std::uint8_t*>(std::memchr(in_.data() + searched, 0, visible - searched));
        if (zero != nullptr) break;
        searched = visible;
        if (visible == remaining) {
          mismatch(view, "string " + quoted(item) + " has no terminator before the record's end", depth);
          return Read::Short;
        }
        if (in_.ended()) return Read::Ended;
        in_.fill(in_.available() * 2 + 1);
      }
      value.bytes = in_.data();
      value.size = static_cast<std::size_t>(zero - in_.data());
      value.textSize = value.size;
      value.text = isPlainText(value.bytes, value.size);
      size = value.size + 1;
    }
    out_.value(value, depth);
    in_.consume(size);
    remaining -= size;
    return Read::Ok;
  }

  bool count(const HeaderView& view, const Item& item, const Slots& slots, std::uint64_t remaining, int depth,
             std::uint64_t& result) {
    switch (item.count.by) {
      case Count::By::Fixed:
        result = item.count.fixed;
        return true;
      case Count::By::Rest:
        result = remaining;
        return true;
      case Count::By::Value:
        break;
    }
    const std::int64_t value = slots[item.count.valueSlot];
    if (value < 0) {
      mismatch(view, "count of " + quoted(item) + " is negative: " + std::to_string(value), depth);
      return false;
    }
    result = static_cast<std::uint64_t>(value);
    return true;
  }

  Read block(const HeaderView& view, const Item& item, int depth, std::uint64_t& remaining, const Slots& slots) {
    std::uint64_t size = 0;
    if (!count(view, item, slots, remaining, depth, size)) return Read::Short;
    if (size > remaining) {
      mismatch(view,
               "value " + quoted(item) + " of " + std::to_string(size) +
                   " byte(s) cut short: " + std::to_string(remaining) + " left in the record",
               depth);
      return Read::Short;
    }
    std::uint64_t left = size;
    const bool whole = bytes(BytesRole::Block, &item, left, depth);
    remaining -= size - left;
    return whole ? Read::Ok : Read::Ended;
  }

  Read nested(const HeaderView& view, const Item& item, int depth, std::uint64_t& remaining) {
    HeaderView inner;
    if (!header(remaining, inner)) {
      if (in_.available() < remaining && in_.ended()) return Read::Ended;
      mismatch(
          view,
          "nested record " + quoted(item) + ": no whole header in the " + std::to_string(remaining) + " byte(s) left",
          depth);
      return Read::Short;
    }
    const std::uint64_t total = inner.header.headerLength + std::uint64_t{inner.header.contentLength};
    if (total > remaining) {
      mismatch(view,
               "nested record " + quoted(item) + " of " + std::to_string(total) + " byte(s) does not fit in the " +
                   std::to_string(remaining) + " left",
               depth);
      return Read::Short;
    }
    if (!item.types.empty() &&
        std::find(item.types.begin(), item.types.end(), inner.header.recordType) == item.types.end()) {
      mismatch(view,
               "nested record " + quoted(item) + " of type " + std::to_string(inner.header.recordType) +
                   ", which the schema does not allow there",
               depth);
    }
    out_.beginNested(&item, depth);
    const bool ended = record(inner, depth);
    out_.endNested(depth);
    remaining -= total;
    return ended ? Read::Ended : Read::Ok;
  }

  Read group(const HeaderView& view, const Item& item, int depth, std::uint64_t& remaining, const Slots& slots) {
    std::uint64_t repetitions = 0;
    if (!count(view, item, slots, remaining, depth, repetitions)) return Read::Short;
    const bool untilEnd = item.count.by == Count::By::Rest;
    out_.beginGroup(&item, untilEnd ? 0 : repetitions, depth);
    Read read = Read::Ok;
    for (std::uint64_t i = 0; untilEnd ? remaining != 0 : i < repetitions; ++i) {
      out_.beginRepetition(depth + 1);
      read = items(view, item.items, depth + 1, remaining, slots);
      out_.endRepetition(depth + 1);
      if (read != Read::Ok) break;
    }
    out_.endGroup(depth);
    return read;
  }

  // Whether contents that nothing describes are a sequence of whole records, as far as the headers
  // within the guess window show: the last hop may leave the window only to land on the contents' end.
  bool looksLikeRecords(std::uint64_t size) {
    if (size == 0) return false;
    // What is visible already is used first: a chain's header needs no new read.
    bool filled = false;
    std::uint64_t at = 0;
    while (at < size) {
      auto visible = static_cast<std::size_t>(std::min<std::uint64_t>(in_.available(), size));
      if (visible - std::min<std::uint64_t>(visible, at) <
              std::min<std::uint64_t>(size - at, format::kLargestHeaderSize) &&
          !filled) {
        in_.fill(static_cast<std::size_t>(std::min<std::uint64_t>(size, kGuessWindow)));
        filled = true;
        visible = static_cast<std::size_t>(std::min<std::uint64_t>(in_.available(), size));
      }
      if (at >= visible) return false;
      format::RecordHeader inner;
      const auto seen = static_cast<std::size_t>(std::min<std::uint64_t>(visible - at, size - at));
      if (!format::decodeRecordHeader(in_.data() + at, seen, inner)) return false;
      const std::uint64_t total = inner.headerLength + std::uint64_t{inner.contentLength};
      if (total > size - at) return false;
      at += total;
    }
    return true;
  }

  bool guessed(int depth, std::uint64_t& remaining) {
    out_.beginGuess(depth + 1);
    bool ended = false;
    while (remaining != 0 && !ended) {
      HeaderView inner;
      if (!header(remaining, inner)) {
        ended = true;
        break;
      }
      inner.guessed = true;
      const std::uint64_t total = inner.header.headerLength + std::uint64_t{inner.header.contentLength};
      ended = record(inner, depth + 1);
      remaining -= total;
    }
    out_.endGuess(depth + 1);
    return ended;
  }

  ReadAheadBuffer& in_;
  Sink& out_;
  const WalkOptions& options_;
  const bool onlyMismatches_;
  const bool skipsValues_;  // a record that fits() its entry may be taken without its values
  const bool quick_;        // checkAhead() may take records
  WalkResult result_;
  bool over_ = false;
  std::uint32_t polled_ = 0;
  // The slots of the records being decoded, outermost first.
  std::vector<std::int64_t> slots_;
  // Those of a record that fits() reads (countsOf()).
  std::vector<std::int64_t> quickSlots_;
};

}  // namespace

struct Walk::State {
  State(ReadAheadBuffer& source, Sink& sink, const WalkOptions& options) : walker(source, sink, options) {}
  Walker walker;
};

Walk::Walk(ReadAheadBuffer& source, Sink& sink, const WalkOptions& options)
    : state_(std::make_unique<State>(source, sink, options)) {}
Walk::~Walk() = default;
bool Walk::step() { return state_->walker.step(); }
const WalkResult& Walk::result() const noexcept { return state_->walker.result(); }

WalkResult walk(ReadAheadBuffer& source, Sink& sink, const WalkOptions& options) {
  return Walker(source, sink, options).run();
}

bool isPlainText(const std::uint8_t* bytes, std::size_t size) noexcept {
  std::size_t i = 0;
  while (i < size && bytes[i] - 1u < 0x7Fu) ++i;  // ASCII other than 0
  if (i == size) return true;
  for (std::size_t j = i; j < size; ++j) {
    if (bytes[j] == 0) return false;
    if (bytes[j] == 0xED && j + 1 < size && bytes[j + 1] >= 0xA0) return false;  // an encoded surrogate
  }
  const std::uint8_t* cursor = bytes + i;
  char16_t units[512];
  for (;;) {
    char16_t* target = units;
    const format::TranscodeResult result = format::convertUtf8ToUtf16(cursor, bytes + size, target, units + 512);
    if (result == format::TranscodeResult::Ok) return true;
    if (result != format::TranscodeResult::TargetExhausted) return false;
  }
}

}  // namespace tslv::tool
