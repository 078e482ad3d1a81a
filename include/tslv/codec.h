// SPDX-License-Identifier: MIT
// The native codec: TSLV records read from and written to memory, without the serializer object.
//
//   #include "tslv/codec.h"
//
//   tslv::codec::Writer writer;
//   writer.startRecord(7);           // record type 7, schema 1360
//   writer.writeLong(-2);
//   writer.writeString("abc");       // legacy layout: 61 62 63 00
//   writer.startRecord(8, 2);        // nested in record 7
//   writer.write16_32(40000);
//   writer.endRecord();
//   writer.endRecord();              // data() now holds 4C 07 00 ... (one outermost record)
//
//   tslv::codec::Reader reader(writer.data(), writer.size());
//   tslv::codec::Header header;
//   while (reader.readHeader(header)) {
//     tslv::codec::Reader record = reader.contents(header);
//     std::int32_t value = record.readLong();
//     std::string_view text = record.readString();
//     ...
//     if (!record.ok()) break;       // the record ended early: record.error() says how
//   }
//   if (!reader.ok()) ...            // a header was cut, or a length ran past the range
//
// Header-only, C++17, no exceptions on reads, no platform headers. It decodes and encodes with the
// same format functions as the serializer object (format/record_header.h, format/value_encoding.h),
// so the bytes it writes are the object's bytes for the same saves, and what it reads it reads as
// the object's loads do. docs/codec.md says where the two differ, and why.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

#include "format/byte_order.h"
#include "format/record_header.h"
#include "format/value_encoding.h"

// [[likely]] in a C++20 build, where the language has it; in a C++17 one the compiler lays the branch
// out as it sees fit. Undefined again at the end of this header.
#if __cplusplus >= 202002L || (defined(_MSVC_LANG) && _MSVC_LANG >= 202002L)
#define TSLV_CODEC_LIKELY [[likely]]
#else
#define TSLV_CODEC_LIKELY
#endif
// A function kept out of line, so that the small one calling it stays small enough to be inlined at
// -O2, where GCC inlines no function of more than about 70 of its instructions: each compiler's own
// spelling, nothing for one that has none (which may inline as it sees fit). Undefined at the end too.
#if defined(__GNUC__) || defined(__clang__)
#define TSLV_CODEC_OUT_OF_LINE [[gnu::noinline]]
#elif defined(_MSC_VER)
#define TSLV_CODEC_OUT_OF_LINE __declspec(noinline)
#else
#define TSLV_CODEC_OUT_OF_LINE
#endif
// And the other way: a store of a few instructions inlined wherever it is called, whatever the growth
// of the unit so far (GCC at -O2 stops inlining once the unit has grown by 40%, and a write left a
// call sends its owner through memory). Undefined at the end too.
#if defined(__GNUC__) || defined(__clang__)
#define TSLV_CODEC_INLINE [[gnu::always_inline]] inline
#elif defined(_MSC_VER)
#define TSLV_CODEC_INLINE __forceinline
#else
#define TSLV_CODEC_INLINE inline
#endif

namespace tslv::codec {

enum class Error : std::uint8_t {
  none = 0,
  cut,           // a value, header or string ran past the end of the range
  noTerminator,  // a legacy string with no 0 byte before the range's end
  badLength,     // a nested record's length runs past its enclosing range
};

struct Header {
  std::uint16_t recordType;
  std::uint16_t schema;
  std::uint32_t contentLength;
  std::uint32_t headerLength;  // 2 to 10
  bool stringMode;             // true: length-prefixed strings
};

// A reader over [data, data + size): it never reads a byte outside them. Every read checks what is
// left before it loads, and a value that does not fit is an error, never a partial value.
//
// Errors are sticky: after the first, every read returns 0 or an empty view, the position stays
// where the failed read began, remaining() is 0, ok() is false and error() names the first error.
// Reads never allocate and never throw.
class Reader {
 public:
  Reader() noexcept = default;
  Reader(const std::uint8_t* data, std::size_t size, bool stringMode = false) noexcept
      : begin_(data), at_(data), end_(data + size), stringMode_(stringMode) {}

  bool ok() const noexcept { return error_ == Error::none; }
  Error error() const noexcept { return error_; }
  // Bytes consumed from the start of the range.
  std::size_t position() const noexcept { return static_cast<std::size_t>(at_ - begin_); }
  std::size_t remaining() const noexcept { return static_cast<std::size_t>(end_ - at_); }
  bool atEnd() const noexcept { return at_ == end_; }
  // The string mode of the record whose contents this reads: the layout readString expects.
  bool stringMode() const noexcept { return stringMode_; }
  // Marks the reader failed with e (the first error stays), for decoders built on top of it. A
  // failure with Error::none is taken as Error::cut, so that a failed reader never reports ok().
  void fail(Error e) noexcept {
    if (error_ == Error::none) error_ = e == Error::none ? Error::cut : e;
    end_ = at_;
  }

  // ---- Records ----------------------------------------------------------------------------------

  // Reads the next header into header and moves past it. False at the end of the range, with ok()
  // still true; false with Error::cut when the range ends inside the header. The header's
  // contentLength is not checked here: contents() or skip() checks it against what is left.
  bool readHeader(Header& header) noexcept {
    const std::size_t left = remaining();
    format::RecordHeader decoded;
    if (left >= format::kLargestHeaderSize) TSLV_CODEC_LIKELY {
      // In a run of headers of one shape, the next is most likely one too: a predicted test and loads
      // at the places that shape gives. Elsewhere, where shapes mix, the branch-free decoder, and no
      // misprediction.
      const std::uint16_t word = format::loadBigEndian16(at_);
      if ((word & runMask_) == runWord_) TSLV_CODEC_LIKELY {
        return handOutRun(word, header);
      }
      runWord_ = kNoRun;
      decoded = decodeAnyHeader(at_);
      countRun(at_[0]);
    } else {
      if (left == 0) return false;
      decoded = decodeLastHeader(at_, left);
      if (decoded.headerLength == 0) {
        fail(Error::cut);
        return false;
      }
    }
    header =
        Header{decoded.recordType, decoded.schema, decoded.contentLength, decoded.headerLength, decoded.stringMode};
    at_ += decoded.headerLength;
    return true;
  }

  // The contents of the record whose header was just read, as a reader of their own in the header's
  // string mode, and this reader moved past them. Error::badLength, and an empty reader failed with
  // it, when they do not fit in what is left; a reader that had failed before hands out an empty
  // reader failed with its own error.
  Reader contents(const Header& header) noexcept {
    // Widened once: the move past the contents then waits on no second widening of the length.
    const std::size_t length = header.contentLength;
    if (!ok() || length > remaining()) {
      fail(Error::badLength);
      Reader none;
      none.fail(error_);
      return none;
    }
    const std::uint8_t* start = at_;
    at_ += length;
    return Reader(start, length, header.stringMode);
  }

  // Skips count bytes; Error::cut when fewer are left.
  void skip(std::size_t count) noexcept {
    if (count > remaining()) return fail(Error::cut);
    at_ += count;
  }

  // ---- Fixed-width values: big-endian, two's complement --------------------------------------------

  std::uint8_t readByte() noexcept {
    return take<std::uint8_t>(1, [](const std::uint8_t* p) { return p[0]; });
  }
  std::int8_t readSignedChar() noexcept { return static_cast<std::int8_t>(readByte()); }
  std::int16_t readShort() noexcept { return static_cast<std::int16_t>(readUnsignedShort()); }
  std::uint16_t readUnsignedShort() noexcept { return take<std::uint16_t>(2, format::loadBigEndian16); }
  std::int32_t readLong() noexcept { return static_cast<std::int32_t>(readUnsignedLong()); }
  std::uint32_t readUnsignedLong() noexcept { return take<std::uint32_t>(4, format::loadBigEndian32); }
  // The 8 bytes of an IEEE 754 double, big-endian.
  double readDouble() noexcept {
    return take<double>(8, [](const std::uint8_t* p) { return format::doubleFromBits(format::loadBigEndian64(p)); });
  }
  // The stored day number of a date (the Julian Day Number less 1), and seconds since midnight.
  std::int32_t readDate() noexcept { return readLong(); }
  std::uint32_t readTime() noexcept { return readUnsignedLong(); }

  // ---- Variable-width values ----------------------------------------------------------------------

  // The 8/16 form (1 or 2 bytes), of load8_16 and loadEnum: 0 to 32767.
  std::uint16_t read8_16() noexcept {
    const std::size_t left = remaining();
    std::uint16_t value = 0;
    if (left >= 2) {
      at_ += format::decodeForm8_16(at_, value);
      return value;
    }
    if (left == 1 && !format::form8_16HasSecondByte(at_[0])) return *at_++;
    fail(Error::cut);
    return 0;
  }
  // The 16/32 form (2 or 4 bytes), of load16_32 and loadTwip: 0 to 2^31-1.
  std::uint32_t read16_32() noexcept {
    const std::size_t left = remaining();
    std::uint32_t value = 0;
    if (left >= 4) {
      at_ += format::decodeForm16_32(at_, value);
      return value;
    }
    if (left >= 2) {
      const std::uint16_t first = format::loadBigEndian16(at_);
      if (!format::form16_32HasSecondUnit(first)) {
        at_ += 2;
        return first;
      }
    }
    fail(Error::cut);
    return 0;
  }

  // ---- Strings and blocks -------------------------------------------------------------------------

  // A string in this reader's string mode: the stored bytes of its text, in place, lossless (bytes
  // that are not UTF-8 are handed out as they are).
  //   legacy (string mode false): the bytes up to the first 0 byte, which is consumed and not part
  //     of the view; Error::noTerminator when the range ends first.
  //   length-prefixed (true): a 4-byte count N, then N bytes, all consumed. N = 0 and N = 1 hold
  //     the empty text (N = 1's byte is not looked at); otherwise the text is the N bytes up to the
  //     first 0 among them, as the object reads it. Error::cut when the count or its bytes are cut.
  std::string_view readString() noexcept {
    if (!stringMode_) {
      const auto* zero = atEnd() ? nullptr : static_cast<const std::uint8_t*>(std::memchr(at_, 0, remaining()));
      if (zero == nullptr) {
        fail(Error::noTerminator);
        return {};
      }
      const std::string_view text = view(at_, static_cast<std::size_t>(zero - at_));
      at_ = zero + 1;
      return text;
    }
    if (remaining() < 4) {
      fail(Error::cut);
      return {};
    }
    const std::uint32_t count = format::loadBigEndian32(at_);
    if (count > remaining() - 4) {
      fail(Error::cut);
      return {};
    }
    const std::uint8_t* bytes = at_ + 4;
    at_ = bytes + count;
    if (count <= 1) return {};
    const auto* zero = static_cast<const std::uint8_t*>(std::memchr(bytes, 0, count));
    return view(bytes, zero != nullptr ? static_cast<std::size_t>(zero - bytes) : count);
  }

  // The next count bytes, in place; Error::cut when fewer are left.
  std::string_view readBlock(std::size_t count) noexcept {
    if (count > remaining()) {
      fail(Error::cut);
      return {};
    }
    const std::string_view bytes = view(at_, count);
    at_ += count;
    return bytes;
  }

 private:
  template <class T, class Decode>
  T take(std::size_t size, Decode decode) noexcept {
    if (size > remaining()) {
      fail(Error::cut);
      return T{};
    }
    const T value = decode(at_);
    at_ += size;
    return value;
  }

  // The decoders, out of line and of the bytes alone, so that readHeader stays small enough to be
  // inlined wherever it is called (GCC at -O2 inlines no function of more than about 70 of its
  // instructions) and the reader's members stay in registers across the call. A header of any shape
  // where at least kLargestHeaderSize bytes are left, by the branch-free decoder:
  TSLV_CODEC_OUT_OF_LINE static format::RecordHeader decodeAnyHeader(const std::uint8_t* bytes) noexcept {
    return format::decodeRecordHeaderFrom10(bytes);
  }
  // and one in the last 1 to kLargestHeaderSize - 1 bytes, each field checked against them: a
  // headerLength of 0 when the header does not fit.
  TSLV_CODEC_OUT_OF_LINE static format::RecordHeader decodeLastHeader(const std::uint8_t* bytes,
                                                                      std::size_t left) noexcept {
    format::RecordHeader decoded{};
    if (!format::decodeRecordHeader(bytes, left, decoded)) decoded.headerLength = 0;
    return decoded;
  }

  // Runs: headers in a row of one shape with a one-byte length field, the shape of every record of
  // 1 to 255 bytes, where a header's cost counts most. The shape is the flag byte's kRunFlagBits:
  // the length code (bits 7-6), the schema flag (bit 5) and bits 3-2, 01 for the extension marker
  // and otherwise those of a compact header's record type (00 below 1024). The branch-free decoder
  // counts the headers in a row of one key, with no branch; at the kRunLength-th of a key with a
  // one-byte length field the run starts, and readHeader tests each header for its shape first,
  // until one is not.
  void countRun(std::uint8_t flags) noexcept {
    const auto key = static_cast<std::uint8_t>(flags & kRunFlagBits);
    run_ = static_cast<std::uint8_t>((run_ + 1u) & (0u - static_cast<std::uint32_t>(key == runKey_)));
    runKey_ = key;
    if (run_ == kRunLength && (key & 0xC0u) == 0x40u) startRun(key);
  }
  // The run's test and places. A compact header is tested on the key's bits (the others are the
  // record type's and the string mode); an extended one on all but the string mode, its second byte 0
  // included, so that only an extension word passes (a compact header of a type from 1024 to 2047
  // shares the marker's bits, and is decoded as what it is by the decoder). The length is the
  // header's last byte, a schema the two before it, an extended header's record type its second
  // word.
  void startRun(std::uint8_t key) noexcept {
    runExtended_ = (key & 0x0Cu) == format::detail::kExtensionMarker;
    runSchema_ = (key & format::detail::kSchemaFlag) != 0;
    runMask_ = runExtended_ ? 0xEFFFu : 0xEC00u;
    runWord_ = static_cast<std::uint16_t>(key << 8);
    runHeaderLength_ = static_cast<std::uint8_t>(3 + (runSchema_ ? 2 : 0) + (runExtended_ ? 2 : 0));
  }

  // The header at at_ in the run's shape, whose first word is word.
  bool handOutRun(std::uint16_t word, Header& header) noexcept {
    const std::uint32_t headerLength = runHeaderLength_;
    header.recordType = runExtended_ ? format::loadBigEndian16(at_ + 2) : static_cast<std::uint16_t>(word & 0x0FFFu);
    header.schema = runSchema_ ? format::loadBigEndian16(at_ + headerLength - 3) : format::kDefaultSchema;
    header.headerLength = headerLength;
    header.stringMode = (word & (std::uint32_t{format::detail::kStringModeFlag} << 8)) != 0;
    // The walk waits on each length: the three-byte header's at a fixed place, one step shorter than
    // at a place computed (a predicted branch, the run's shape being fixed).
    if (headerLength == 3) {
      header.contentLength = at_[2];
      at_ += 3;
    } else {
      header.contentLength = at_[headerLength - 1];
      at_ += headerLength;
    }
    return true;
  }

  static std::string_view view(const std::uint8_t* bytes, std::size_t count) noexcept {
    return count == 0 ? std::string_view() : std::string_view(reinterpret_cast<const char*>(bytes), count);
  }

  const std::uint8_t* begin_ = nullptr;
  const std::uint8_t* at_ = nullptr;
  const std::uint8_t* end_ = nullptr;  // at_ once the reader has failed
  Error error_ = Error::none;
  bool stringMode_ = false;
  // Headers of one key read in a row by the branch-free decoder (countRun), and the shape of the run
  // that readHeader tests for first (startRun): runWord_ is kNoRun, which no first word passes, while
  // there is none.
  static constexpr std::uint8_t kRunLength = 16;
  static constexpr std::uint8_t kRunFlagBits = 0xEC;
  static constexpr std::uint16_t kNoRun = 0xFFFF;  // bit 12, the string mode's, is in neither mask
  std::uint8_t run_ = 0;
  std::uint8_t runKey_ = 0;
  std::uint16_t runMask_ = 0;
  std::uint16_t runWord_ = kNoRun;
  std::uint8_t runHeaderLength_ = 0;
  bool runExtended_ = false;
  bool runSchema_ = false;
};

namespace detail {

// The value writes of Writer and SizedRecord, the same bytes for both. Each hands its owner the
// bytes it adds, the bytes it stores from the same place (its widest form, at least as many) and
// the store: Owner::store(count, widest, storeAt) calls storeAt with room for widest bytes and then
// counts count of them written, or stores nothing when the owner has no room for count.
template <class Owner>
class ValueWrites {
 public:
  void writeByte(std::uint8_t value) {
    put(1, 1, [&](std::uint8_t* to) { *to = value; });
  }
  void writeSignedChar(std::int8_t value) { writeByte(static_cast<std::uint8_t>(value)); }
  void writeShort(std::int16_t value) { writeUnsignedShort(static_cast<std::uint16_t>(value)); }
  void writeUnsignedShort(std::uint16_t value) {
    put(2, 2, [&](std::uint8_t* to) { format::storeBigEndian16(to, value); });
  }
  void writeLong(std::int32_t value) { writeUnsignedLong(static_cast<std::uint32_t>(value)); }
  void writeUnsignedLong(std::uint32_t value) {
    put(4, 4, [&](std::uint8_t* to) { format::storeBigEndian32(to, value); });
  }
  void writeDouble(double value) {
    put(8, 8, [&](std::uint8_t* to) { format::storeBigEndian64(to, format::bitsFromDouble(value)); });
  }
  // The 8/16 form, as save16_8 (and saveEnum after its narrowing): a negative value is stored as 0.
  // Both bytes are stored and its size counted.
  void write8_16(std::int16_t value) {
    const format::VarBytes stored = format::encodeForm8_16(value);
    put(stored.size, 2, [&](std::uint8_t* to) {
      to[0] = stored.bytes[0];
      to[1] = stored.bytes[1];
    });
  }
  // An enumeration, as saveEnum: its low 16 bits as a signed number, in the 8/16 form.
  void writeEnum(std::int32_t value) { write8_16(format::narrowEnum(value)); }
  // The 16/32 form, as save32_16 and saveTwip: a negative value is stored as 0. All four bytes are
  // stored and its size counted.
  void write16_32(std::int32_t value) {
    const format::VarBytes stored = format::encodeForm16_32(value);
    put(stored.size, 4, [&](std::uint8_t* to) { std::memcpy(to, stored.bytes, 4); });
  }
  // A date's day number and a time's seconds since midnight, 4 bytes each.
  void writeDate(std::int32_t dayNumber) { writeLong(dayNumber); }
  void writeTime(std::uint32_t seconds) { writeUnsignedLong(seconds); }
  // A string in the legacy layout: the bytes as given, then a 0 byte. The object writes a text's
  // UTF-8 the same way, a 0 inside it included (which ends the text for every reader).
  void writeString(std::string_view bytes) {
    put(bytes.size() + 1, bytes.size() + 1, [&](std::uint8_t* to) {
      if (!bytes.empty()) std::memcpy(to, bytes.data(), bytes.size());
      to[bytes.size()] = 0;
    });
  }
  void writeBlock(const void* bytes, std::size_t count) {
    if (count == 0) return;
    put(count, count, [&](std::uint8_t* to) { std::memcpy(to, bytes, count); });
  }

 private:
  template <class Store>
  void put(std::size_t count, std::size_t widest, const Store& storeAt) {
    static_cast<Owner*>(this)->store(count, widest, storeAt);
  }
};

}  // namespace detail

// The contents of a flat record (values of fixed width and of the variable forms only) stored into a
// buffer of the caller's, then copied into the writer in one piece by Writer::writeContents (or by
// a SizedRecord's writeBlock of data() and size()): the Writer's writes, with
// the same bytes, where each is a store and a count kept in a register, inlined at any optimization
// level, with no test of room. The buffer must hold the widest forms of every write made: the sum of
// the k-constants below, one a write (a variable form stores its widest bytes and counts its size).
// Never allocates, never fails.
//
//   std::uint8_t bytes[FlatContents::kLong + FlatContents::kForm16_32];
//   FlatContents contents(bytes);
//   contents.writeLong(-2);
//   contents.write16_32(40000);                        // size() is 8: 4 bytes and the long form's 4
//   writer.writeContents(7, kDefaultSchema, bytes, contents);  // 40 07 08, then the 8 bytes
class FlatContents {
 public:
  // The widest bytes each write stores: writeByte and writeSignedChar; writeShort and
  // writeUnsignedShort; writeLong, writeUnsignedLong, writeDate and writeTime; writeDouble;
  // write8_16 and writeEnum; write16_32.
  static constexpr std::size_t kByte = 1;
  static constexpr std::size_t kShort = 2;
  static constexpr std::size_t kLong = 4;
  static constexpr std::size_t kDouble = 8;
  static constexpr std::size_t kForm8_16 = 2;
  static constexpr std::size_t kForm16_32 = 4;

  explicit FlatContents(std::uint8_t* buffer) noexcept : begin_(buffer), at_(buffer) {}

  const std::uint8_t* data() const noexcept { return begin_; }
  std::size_t size() const noexcept { return static_cast<std::size_t>(at_ - begin_); }

  TSLV_CODEC_INLINE void writeByte(std::uint8_t value) noexcept { *at_++ = value; }
  TSLV_CODEC_INLINE void writeSignedChar(std::int8_t value) noexcept { writeByte(static_cast<std::uint8_t>(value)); }
  TSLV_CODEC_INLINE void writeShort(std::int16_t value) noexcept {
    writeUnsignedShort(static_cast<std::uint16_t>(value));
  }
  TSLV_CODEC_INLINE void writeUnsignedShort(std::uint16_t value) noexcept {
    format::storeBigEndian16(at_, value);
    at_ += 2;
  }
  TSLV_CODEC_INLINE void writeLong(std::int32_t value) noexcept {
    writeUnsignedLong(static_cast<std::uint32_t>(value));
  }
  TSLV_CODEC_INLINE void writeUnsignedLong(std::uint32_t value) noexcept {
    format::storeBigEndian32(at_, value);
    at_ += 4;
  }
  TSLV_CODEC_INLINE void writeDouble(double value) noexcept {
    format::storeBigEndian64(at_, format::bitsFromDouble(value));
    at_ += 8;
  }
  // As the Writer's: a negative value is stored as 0.
  TSLV_CODEC_INLINE void write8_16(std::int16_t value) noexcept {
    const format::VarBytes stored = format::encodeForm8_16(value);
    at_[0] = stored.bytes[0];
    at_[1] = stored.bytes[1];
    at_ += stored.size;
  }
  TSLV_CODEC_INLINE void writeEnum(std::int32_t value) noexcept { write8_16(format::narrowEnum(value)); }
  TSLV_CODEC_INLINE void write16_32(std::int32_t value) noexcept {
    const format::VarBytes stored = format::encodeForm16_32(value);
    std::memcpy(at_, stored.bytes, 4);
    at_ += stored.size;
  }
  TSLV_CODEC_INLINE void writeDate(std::int32_t dayNumber) noexcept { writeLong(dayNumber); }
  TSLV_CODEC_INLINE void writeTime(std::uint32_t seconds) noexcept { writeUnsignedLong(seconds); }

 private:
  std::uint8_t* begin_;
  std::uint8_t* at_;
};

class Writer;

// The values of a record whose content length was given ahead, to Writer::startSized: the Writer's
// writes, with the same bytes, into the room made for exactly that length. A write that would run
// past the length stores nothing and spoils the record; Writer::endSized then drops it and fails
// the writer, as it does when fewer bytes were written than told. Valid until Writer::endSized, and
// no other call on its writer may come in between (the writer's buffer may move on any other).
class SizedRecord : public detail::ValueWrites<SizedRecord> {
 public:
  SizedRecord() = default;

  // A record nested in this one, its length known too: its header goes in at the cursor and its
  // values through the SizedRecord returned, until endSized(nested); this record takes no write in
  // between. A nested record that does not fit in what is left of this one spoils both.
  SizedRecord startSized(std::uint16_t recordType, std::uint16_t schema, std::size_t contentLength) {
    if (!fits_ || contentLength > 0xFFFFFFFFu) return spoil();
    const auto length = static_cast<std::uint32_t>(contentLength);
    // The header's stores reach kLargestHeaderSize bytes from the cursor, within the outermost
    // record's slack even where nothing is left of this one: they go in before the test of fit,
    // and a nested record that does not fit leaves them behind the written bytes, where they count
    // for nothing.
    const std::uint32_t headerSize = format::storeRecordHeaderAt(at_, recordType, schema, length);
    if (static_cast<std::size_t>(end_ - at_) < std::size_t{headerSize} + length) return spoil();
    return SizedRecord(at_ + headerSize, at_ + headerSize + length);
  }
  // Closes a record nested with startSized: this one goes on behind it if it added exactly its
  // length, and is spoiled if not.
  void endSized(const SizedRecord& nested) noexcept {
    if (!nested.fits_ || nested.at_ != nested.end_ || nested.end_ > end_ || nested.end_ < at_) {
      spoil();
      return;
    }
    at_ = nested.end_;
  }

  // How far the room for the record reaches past its contents' end.
  static constexpr std::size_t kSlack = 16;

 private:
  friend class Writer;
  friend class detail::ValueWrites<SizedRecord>;

  SizedRecord spoil() noexcept {
    fits_ = false;
    end_ = at_;
    return SizedRecord();
  }
  SizedRecord(std::uint8_t* at, std::uint8_t* end) noexcept : at_(at), end_(end), fits_(true) {}

  // The writes' stores at the cursor, counted; none, the record spoiled, when fewer than count bytes
  // are left. The variable forms store their widest bytes: the writer's room for the record reaches
  // kSlack bytes past its end, so the store stays in the buffer when the count fits.
  template <class Store>
  void store(std::size_t count, std::size_t /*widest*/, const Store& storeAt) {
    if (static_cast<std::size_t>(end_ - at_) < count) {
      spoil();
      return;
    }
    storeAt(at_);
    at_ += count;
  }

  std::uint8_t* at_ = nullptr;
  std::uint8_t* end_ = nullptr;
  bool fits_ = false;  // false for a record that failed to start or was spoiled
};

// A writer that stores nothing: it counts the bytes the same writes would add, and notes the content
// length of each record started on it, in the order the records start (a record before the ones
// nested in it). A caller sizes its records with one pass of its writes over a Sizer, then writes
// them with Writer::startSized and SizedRecord::startSized, taking the lengths with next() in the
// same order: each record is sized once, however deep, and each byte is then copied once. Values
// counted while no record is open are dropped, as Writer drops them.
class Sizer : public detail::ValueWrites<Sizer> {
 public:
  Sizer() = default;

  void startRecord(std::uint16_t recordType, std::uint16_t schema = format::kDefaultSchema) {
    open_.push_back(Open{lengths_.size(), counted_, recordType, schema});
    lengths_.push_back(0);
    counted_ = 0;
  }
  // Closes the innermost open record: its length noted, and its header and contents counted in the
  // enclosing one. With none open, it drops what was counted outside a record.
  void endRecord() {
    if (open_.empty()) {
      counted_ = 0;
      return;
    }
    const Open record = open_.back();
    open_.pop_back();
    counted_ = record.counted + note(record.slot, record.recordType, record.schema, counted_);
  }

  // For a caller that sums each record's length itself, the nested records' within it (a generated
  // encoder does, one function a record type, with a ContentCount of its own): place() when the
  // record starts keeps its place in the order of next(), and note() puts its content length there
  // once summed, returning the bytes the record takes in the one around it, its header included.
  std::size_t place() {
    lengths_.push_back(0);
    return lengths_.size() - 1;
  }
  std::size_t note(std::size_t place, std::uint16_t recordType, std::uint16_t schema, std::size_t contentLength) {
    lengths_[place] = contentLength;
    // A length past a header's reach is noted as it is: startSized fails on it, and the header size
    // counted in the records around it no longer matters.
    const auto clipped = static_cast<std::uint32_t>(std::min<std::size_t>(contentLength, 0xFFFFFFFFu));
    return format::recordHeaderSize(recordType, schema, clipped) + contentLength;
  }

  // The next length noted, in the order the records started; past the last one, a length no record
  // takes (startSized fails on it), so that writes that do not follow the sizing pass fail the writer.
  std::size_t next() noexcept { return next_ < lengths_.size() ? lengths_[next_++] : ~std::size_t{0}; }
  // The records noted, and the lengths taken with next().
  std::size_t records() const noexcept { return lengths_.size(); }
  std::size_t taken() const noexcept { return next_; }
  // Forgets every length, keeping the room for the next records.
  void clear() noexcept {
    lengths_.clear();
    open_.clear();
    counted_ = 0;
    next_ = 0;
  }

 private:
  friend class detail::ValueWrites<Sizer>;

  struct Open {
    std::size_t slot;     // its length's place in lengths_
    std::size_t counted;  // the enclosing record's count when it started
    std::uint16_t recordType;
    std::uint16_t schema;
  };

  template <class Store>
  void store(std::size_t count, std::size_t /*widest*/, const Store& /*storeAt*/) noexcept {
    counted_ += count;
  }

  std::vector<std::size_t> lengths_;
  std::vector<Open> open_;
  std::size_t counted_ = 0;  // of the innermost open record
  std::size_t next_ = 0;
};

// The bytes that writes add to one record's contents, counted and not stored; add() counts the
// bytes of a record nested in it (Sizer::note's answer).
class ContentCount : public detail::ValueWrites<ContentCount> {
 public:
  void add(std::size_t bytes) noexcept { counted_ += bytes; }
  std::size_t size() const noexcept { return counted_; }

 private:
  friend class detail::ValueWrites<ContentCount>;
  template <class Store>
  void store(std::size_t count, std::size_t /*widest*/, const Store& /*storeAt*/) noexcept {
    counted_ += count;
  }
  std::size_t counted_ = 0;
};

// A writer into a growing buffer of its own. For the same sequence of saves it gives the same bytes
// as the serializer object: each header the smallest for its record, records nested in the open one,
// strings in the legacy layout (the bytes, then 0; the empty text a lone 0).
//
// A record's length is known only when it closes, so each record starts with room for its header:
// the size its type and schema give with the length the last record closed at the same depth had
// (the largest length, 4 bytes of it, for the first at a depth). At the close its header is encoded
// into the record's note; nothing moves. When the outermost record closes, the bytes move once to
// their places between the headers, and the headers are stored: where every room was the size of its
// header, nothing moves at all, at any depth; where one was not, each byte behind it moves once,
// however deep the nesting. data() and size() cover the whole outermost records written so far;
// values written while no record is open are dropped, as the object drops them.
//
// The buffer grows as std::vector does (and may throw std::bad_alloc as it does); the notes of the
// records of the open outermost one, 32 bytes each, are the only other allocation. A record longer
// than a header can hold (2^32 - 1 bytes) fails the writer: ok() turns false and the records open
// then are dropped.
class Writer : public detail::ValueWrites<Writer> {
 public:
  Writer() = default;

  void startRecord(std::uint16_t recordType, std::uint16_t schema = format::kDefaultSchema) {
    if (frames_.empty()) used_ = committed_;  // what was written outside a record goes
    const std::size_t depth = frames_.size();
    if (depth >= lastLengths_.size()) lastLengths_.resize(depth + 1, 0xFFFFFFFFu);
    const std::uint32_t roomSize = format::recordHeaderSize(recordType, schema, lastLengths_[depth]);
    room(roomSize);
    frames_.push_back(Frame{slack_, notes_.size(), recordType, schema});
    notes_.push_back(Note{used_, 0, roomSize, 0, {}});
    used_ += roomSize;
  }

  // Closes the innermost open record; with none open, drops what was written outside a record.
  void endRecord() {
    if (frames_.empty()) {
      used_ = committed_;
      return;
    }
    const Frame frame = frames_.back();
    frames_.pop_back();
    Note& note = notes_[frame.noteIndex];
    // The contents' bytes as they will be: those written, less the rooms of the records closed in
    // it, plus their headers.
    const std::size_t contents = note.offset + note.room;
    const std::int64_t length = static_cast<std::int64_t>(used_ - contents) - (slack_ - frame.slackAtStart);
    if (length > 0xFFFFFFFF) return failWriter();
    const auto stored = static_cast<std::uint32_t>(length);
    note.size = format::storeRecordHeaderBefore(note.header + format::kLargestHeaderSize, frame.recordType,
                                                frame.schema, stored);
    slack_ += static_cast<std::int64_t>(note.room) - note.size;
    lastLengths_[frames_.size()] = stored;
    if (!frames_.empty()) return;
    if (notes_.size() == 1 && note.size == note.room) {
      // An outermost record with nothing nested whose room was the header's size: only the header
      // goes in, no byte moves.
      std::memcpy(buffer_.data() + note.offset, note.header + format::kLargestHeaderSize - note.size, note.size);
      committed_ = used_;
      notes_.clear();
      slack_ = 0;
      return;
    }
    place();
  }

  // A record whose content length the caller knows: its exact header goes in now, and the values
  // go through the SizedRecord returned, with no note and nothing to move at its close. It may be
  // outermost or nested in an open record; the bytes are those of startRecord, the same writes and
  // endRecord. The length is what the writes will add: Writer::size8_16, size16_32 and sizeOfString
  // give the variable ones. A length past a header's reach fails the writer, as endRecord does.
  SizedRecord startSized(std::uint16_t recordType, std::uint16_t schema, std::size_t contentLength) {
    if (frames_.empty()) used_ = committed_;
    if (contentLength > 0xFFFFFFFFu) {
      failWriter();
      return SizedRecord();
    }
    const auto length = static_cast<std::uint32_t>(contentLength);
    std::uint8_t* to = room(std::size_t{format::kLargestHeaderSize} + length + SizedRecord::kSlack);
    const std::uint32_t headerSize = format::storeRecordHeaderAt(to, recordType, schema, length);
    return SizedRecord(to + headerSize, to + headerSize + length);
  }
  // Closes the record startSized began: kept when the writes added exactly the length told, else
  // dropped with the records open around it, and ok() turns false.
  void endSized(const SizedRecord& record) {
    if (!record.fits_ || record.at_ != record.end_) return failWriter();
    used_ = static_cast<std::size_t>(record.end_ - buffer_.data());
    if (frames_.empty()) committed_ = used_;
  }
  // A record whose contents FlatContents stored into buffer: its exact header, then the contents,
  // copied as all kWidest bytes of the buffer (a copy of a size known at compile time, which the
  // compiler makes a few moves) of which contents.size() count; what lies past them is overwritten
  // by the next write. It may be outermost or nested in an open record, and no SizedRecord may be
  // open on this writer; the bytes are those of startSized, the same writes and endSized. Contents
  // larger than their buffer, which FlatContents never makes from writes within it, fail the writer.
  template <std::size_t kWidest>
  void writeContents(std::uint16_t recordType, std::uint16_t schema, const std::uint8_t (&buffer)[kWidest],
                     const FlatContents& contents) {
    static_assert(kWidest <= 0xFFFFFFFFu, "a record's contents are at most 2^32 - 1 bytes");
    if (frames_.empty()) used_ = committed_;
    const std::size_t size = contents.size();
    if (contents.data() != buffer || size > kWidest) return failWriter();
    std::uint8_t* to = room(std::size_t{format::kLargestHeaderSize} + kWidest);
    const std::uint32_t headerSize =
        format::storeRecordHeaderAt(to, recordType, schema, static_cast<std::uint32_t>(size));
    std::memcpy(to + headerSize, buffer, kWidest);
    used_ += headerSize + size;
    if (frames_.empty()) committed_ = used_;
  }
  // The bytes a nested record takes in its enclosing one's length: its header, then contentLength.
  static std::size_t headerSize(std::uint16_t recordType, std::uint16_t schema, std::uint32_t contentLength) noexcept {
    return format::recordHeaderSize(recordType, schema, contentLength);
  }
  // The bytes the variable writes add, for a length given to startSized.
  static std::size_t size8_16(std::int16_t value) noexcept { return format::encodeForm8_16(value).size; }
  static std::size_t sizeOfEnum(std::int32_t value) noexcept { return size8_16(format::narrowEnum(value)); }
  static std::size_t size16_32(std::int32_t value) noexcept { return format::encodeForm16_32(value).size; }
  static std::size_t sizeOfString(std::string_view bytes) noexcept { return bytes.size() + 1; }

  // The whole outermost records written so far; valid until the next call that writes.
  const std::uint8_t* data() const noexcept { return buffer_.data(); }
  std::size_t size() const noexcept { return committed_; }
  // The whole outermost records, the writer emptied (open records dropped).
  std::vector<std::uint8_t> take() {
    buffer_.resize(committed_);
    std::vector<std::uint8_t> bytes = std::move(buffer_);
    buffer_ = std::vector<std::uint8_t>();
    reset();
    return bytes;
  }
  // Empties the writer, keeping its buffer for the next records.
  void clear() noexcept { reset(); }
  // Open records.
  std::size_t depth() const noexcept { return frames_.size(); }
  // A Sizer kept with the writer, so that the lengths of one record after another are summed in the
  // same room (generated encoders size nested records in it). The writer never reads or clears it.
  Sizer& sizer() noexcept { return sizer_; }
  // False once a record was too long for a header.
  bool ok() const noexcept { return ok_; }

 private:
  friend class detail::ValueWrites<Writer>;

  struct Frame {
    std::int64_t slackAtStart;  // slack_ when the record started
    std::size_t noteIndex;
    std::uint16_t recordType;
    std::uint16_t schema;
  };
  // A record of the open outermost one, noted when it starts (so in the order of the places) and
  // completed when it closes.
  struct Note {
    std::size_t offset;  // where its room starts in the buffer
    std::size_t place;   // where its header goes, found when the outermost record closes
    std::uint32_t room;  // the room's size
    std::uint32_t size;  // the header's, once closed: in the last size bytes of header
    std::uint8_t header[format::kLargestHeaderSize];
  };

  // At least count writable bytes at used_. The buffer is kept at its capacity, so that a write is
  // a store and a count, without a resize's fill.
  std::uint8_t* room(std::size_t count) {
    if (buffer_.size() - used_ < count) grow(count);
    return buffer_.data() + used_;
  }

  // The writes' stores at used_, widest bytes of room made for them, count of them kept.
  template <class Store>
  void store(std::size_t count, std::size_t widest, const Store& storeAt) {
    storeAt(room(widest));
    used_ += count;
  }

  void grow(std::size_t count) {
    const std::size_t wanted = std::max(used_ + count, std::max<std::size_t>(256, buffer_.size() * 2));
    buffer_.resize(wanted);
    buffer_.resize(buffer_.capacity());
  }

  // The outermost record has closed: each run of bytes between two rooms goes to its place behind its
  // header, then the headers are stored. Runs that move toward the start go first, from the first one
  // on; those that move toward the end after them, from the last one back: then none lands on bytes
  // that have yet to move.
  void place() {
    const std::size_t count = notes_.size();
    std::size_t at = committed_;
    for (std::size_t i = 0; i < count; ++i) {
      notes_[i].place = at;
      at += notes_[i].size + (runEnd(i) - runStart(i));
    }
    const std::size_t end = at;
    if (end > used_) room(end - used_);
    std::uint8_t* bytes = buffer_.data();
    for (std::size_t i = 0; i < count; ++i) {
      const std::size_t from = runStart(i);
      const std::size_t to = notes_[i].place + notes_[i].size;
      if (to < from) std::memmove(bytes + to, bytes + from, runEnd(i) - from);
    }
    for (std::size_t i = count; i-- > 0;) {
      const std::size_t from = runStart(i);
      const std::size_t to = notes_[i].place + notes_[i].size;
      if (to > from) std::memmove(bytes + to, bytes + from, runEnd(i) - from);
    }
    for (const Note& note : notes_) {
      std::memcpy(bytes + note.place, note.header + format::kLargestHeaderSize - note.size, note.size);
    }
    committed_ = used_ = end;
    notes_.clear();
    slack_ = 0;
  }
  // The bytes of record i's contents up to the room of the next record, or to the end.
  std::size_t runStart(std::size_t i) const noexcept { return notes_[i].offset + notes_[i].room; }
  std::size_t runEnd(std::size_t i) const noexcept { return i + 1 < notes_.size() ? notes_[i + 1].offset : used_; }

  void failWriter() noexcept {
    ok_ = false;
    frames_.clear();
    notes_.clear();
    slack_ = 0;
    used_ = committed_;
  }

  void reset() noexcept {
    frames_.clear();
    notes_.clear();
    slack_ = 0;
    used_ = committed_ = 0;
    ok_ = true;
  }

  std::vector<std::uint8_t> buffer_;  // its size is its capacity; used_ bytes are written
  std::size_t used_ = 0;
  std::size_t committed_ = 0;  // the whole outermost records
  std::vector<Frame> frames_;
  std::vector<Note> notes_;
  std::int64_t slack_ = 0;                  // rooms less headers, over the closed notes
  std::vector<std::uint32_t> lastLengths_;  // by depth: the length of the last record closed there
  Sizer sizer_;
  bool ok_ = true;
};

}  // namespace tslv::codec

#undef TSLV_CODEC_LIKELY
#undef TSLV_CODEC_OUT_OF_LINE
#undef TSLV_CODEC_INLINE
