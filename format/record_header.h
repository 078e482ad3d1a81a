// SPDX-License-Identifier: MIT
// Record headers.
//
// A stream is its outermost records back to back; a record is a header and then exactly
// content-length bytes of contents, nested records included. The first byte of every header is the
// flag byte:
//
//   bits 7-6  length code   00 no length field (length 0), 01 one byte, 10 two bytes, 11 four bytes
//   bit  5    schema flag   set: a 2-byte schema follows the type word; clear: schema 1360
//   bit  4    string mode   set: strings use the length-prefixed layout; clear: the legacy layout
//   bits 3-0  compact header: bits 11-8 of the record type
//             extended header: exactly 0x4, the extension marker, and the next byte is 0x00
//
// Compact header (record types 0..1023 when written, 0..4095 when read):
//   type word (2) | schema (0 or 2) | length (0, 1, 2 or 4)              2 to 8 bytes
// Extended header (record types 1024..65535):
//   extension word (2) | type word, all 16 bits (2) | schema | length    4 to 10 bytes
//
// Every field is big-endian, and the length field is always the smallest that holds the length.
// A reader takes a first word of xx00 whose low nibble of xx is 0x4 as an extension word; the only
// compact header this shadows is one of record type exactly 1024, which no writer produces.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "byte_order.h"

namespace tslv::format {

inline constexpr std::uint16_t kDefaultSchema = 1360;
inline constexpr std::uint16_t kLargestCompactType = 1023;
inline constexpr std::uint32_t kLargestHeaderSize = 10;

namespace detail {
inline constexpr std::uint32_t kLengthFieldSizes[4] = {0, 1, 2, 4};
inline constexpr std::uint8_t kSchemaFlag = 0x20;
inline constexpr std::uint8_t kStringModeFlag = 0x10;
inline constexpr std::uint8_t kExtensionMarker = 0x04;
}  // namespace detail

// The shape of a header: the choices its bytes make beyond the record type, schema and content
// length. A writer makes them one way only (writtenShape); a reader accepts others, and a tool that
// rebuilds a stream byte for byte has to say which were made. The first word says them all.
struct HeaderShape {
  std::uint32_t lengthFieldSize;  // 0, 1, 2 or 4
  bool schemaField;
  bool extended;
  bool stringMode;
};

inline bool operator==(const HeaderShape& a, const HeaderShape& b) noexcept {
  return a.lengthFieldSize == b.lengthFieldSize && a.schemaField == b.schemaField && a.extended == b.extended &&
         a.stringMode == b.stringMode;
}

// Whether the first word of a header is the extension word of an extended header.
inline bool isExtensionWord(std::uint16_t word) noexcept { return (word & 0x0FFFu) == 0x0400u; }

// The shape of the header whose first word (big-endian) is word.
inline HeaderShape shapeOfFirstWord(std::uint16_t word) noexcept {
  const auto flags = static_cast<std::uint8_t>(word >> 8);
  return HeaderShape{detail::kLengthFieldSizes[flags >> 6], (flags & detail::kSchemaFlag) != 0, isExtensionWord(word),
                     (flags & detail::kStringModeFlag) != 0};
}

// The shape of the header at the start of bytes, of which at least two are readable.
inline HeaderShape headerShapeOf(const std::uint8_t* bytes) noexcept {
  return shapeOfFirstWord(loadBigEndian16(bytes));
}

// The record type that a compact header's first word carries: its low 12 bits.
inline std::uint16_t compactRecordType(std::uint16_t word) noexcept {
  return static_cast<std::uint16_t>(word & 0x0FFFu);
}

struct RecordHeader {
  std::uint16_t recordType;
  std::uint16_t schema;
  std::uint32_t contentLength;
  std::uint32_t headerLength;  // 2 to 10
  bool stringMode;
};

// Decodes a whole header at the start of size bytes. False, with header unspecified, when the bytes
// end inside it.
inline bool decodeRecordHeader(const std::uint8_t* bytes, std::size_t size, RecordHeader& header) noexcept {
  if (size < 2) return false;
  const std::uint16_t word = loadBigEndian16(bytes);
  const HeaderShape shape = shapeOfFirstWord(word);
  std::size_t at = 2;
  header.recordType = compactRecordType(word);
  if (shape.extended) {
    if (size < 4) return false;
    header.recordType = loadBigEndian16(bytes + 2);
    at = 4;
  }
  header.stringMode = shape.stringMode;
  header.schema = kDefaultSchema;
  if (shape.schemaField) {
    if (size - at < 2) return false;
    header.schema = loadBigEndian16(bytes + at);
    at += 2;
  }
  if (size - at < shape.lengthFieldSize) return false;
  switch (shape.lengthFieldSize) {
    case 1:
      header.contentLength = bytes[at];
      break;
    case 2:
      header.contentLength = loadBigEndian16(bytes + at);
      break;
    case 4:
      header.contentLength = loadBigEndian32(bytes + at);
      break;
    default:
      header.contentLength = 0;
      break;
  }
  header.headerLength = static_cast<std::uint32_t>(at + shape.lengthFieldSize);
  return true;
}

namespace detail {
// The flag byte's shape as the decoder below applies it: sizes and masks in place of choices.
struct FlagMasks {
  std::uint8_t headerLength;  // of a compact header
  std::uint16_t schemaMask;   // all ones with a schema field, else none
  std::uint32_t lengthMask;   // the length field's bits
};
struct FlagMaskTable {
  FlagMasks masks[256];
  constexpr FlagMaskTable() : masks{} {
    for (std::uint32_t flags = 0; flags < 256; ++flags) {
      const std::uint32_t lengthFieldSize = kLengthFieldSizes[flags >> 6];
      const std::uint32_t schemaSize = (flags & kSchemaFlag) != 0 ? 2 : 0;
      masks[flags] = FlagMasks{static_cast<std::uint8_t>(2 + schemaSize + lengthFieldSize),
                               static_cast<std::uint16_t>(schemaSize != 0 ? 0xFFFFu : 0u),
                               static_cast<std::uint32_t>((std::uint64_t{1} << (8 * lengthFieldSize)) - 1)};
    }
  }
};
inline constexpr FlagMaskTable kFlagMasks{};

// 8 x the bytes of the schema and length fields, a byte for each value of the flag byte's top three
// bits (the length code and the schema flag).
inline constexpr std::uint64_t kFieldRotations = [] {
  std::uint64_t rotations = 0;
  for (std::uint32_t top = 0; top < 8; ++top) {
    const std::uint64_t fieldBytes = kLengthFieldSizes[top >> 1] + 2 * (top & 1);
    rotations |= (8 * fieldBytes) << (8 * top);
  }
  return rotations;
}();

// isExtensionWord on the first two bytes as the machine loads them: a step shorter than after the
// swap to big-endian order.
inline bool startsWithExtensionWord(const std::uint8_t* bytes) noexcept {
  std::uint16_t word = 0;
  std::memcpy(&word, bytes, sizeof word);
  if constexpr (kLittleEndianHost) {
    return (word & 0xFF0Fu) == 0x0004u;
  } else {
    return (word & 0x0FFFu) == 0x0400u;
  }
}
}  // namespace detail

// Decodes the header at the start of at least kLargestHeaderSize readable bytes, with the same
// result as decodeRecordHeader, but without a branch on the header's shape, so that a stream of mixed
// shapes costs no mispredictions. The flag byte's shape comes from a table; the fields come from two
// loads at fixed places, the type word and the eight bytes after it, which hold every other field of
// every shape. The length field is the low bytes of those eight rotated left by the bytes that the
// schema, the length field and the extension take of them; the schema the low two when rotated by
// the extension's and the schema's. Bytes after the header are read but not used.
//
// A walk from header to header waits on each length, so the length's steps are the short ones: its
// rotation by the schema and length field comes from a constant rather than the table, and the
// rotation by the extension, whose test takes longest, comes last.
inline RecordHeader decodeRecordHeaderFrom10(const std::uint8_t* bytes) noexcept {
  const std::uint32_t flags = bytes[0];
  const detail::FlagMasks& shape = detail::kFlagMasks.masks[flags];
  const std::uint32_t typeWord = loadBigEndian16(bytes);
  const std::uint64_t rest = loadBigEndian64(bytes + 2);
  const std::uint32_t extended = detail::startsWithExtensionWord(bytes) ? 1 : 0;
  const int fieldRotation = static_cast<int>((detail::kFieldRotations >> (8 * (flags >> 5))) & 0xFFu);

  RecordHeader header;
  header.headerLength = shape.headerLength + 2 * extended;
  header.contentLength = static_cast<std::uint32_t>(detail::rotateLeft(detail::rotateLeft(rest, fieldRotation),
                                                                       static_cast<int>(16 * extended))) &
                         shape.lengthMask;
  header.recordType = static_cast<std::uint16_t>(extended != 0 ? rest >> 48 : typeWord & 0x0FFFu);
  // Chosen by the mask: a compiler may make a branch of a conditional expression.
  const auto schema = static_cast<std::uint32_t>(detail::rotateLeft(rest, static_cast<int>(16 + 16 * extended)));
  header.schema = static_cast<std::uint16_t>((schema & shape.schemaMask) | (kDefaultSchema & ~shape.schemaMask));
  header.stringMode = (flags & detail::kStringModeFlag) != 0;
  return header;
}

// The commonest header a writer makes, three bytes: a record type below 1024, the default schema and
// a one-byte length, so a flag byte of 01s0 00tt. A reader that has met a run of them can test for
// the next with one mask and take its fields from fixed places, with nothing computed on the way to
// the length.
inline bool isThreeByteHeader(std::uint8_t flags) noexcept { return (flags & 0xECu) == 0x40u; }

// The header at the start of bytes, for which isThreeByteHeader(bytes[0]) holds.
inline RecordHeader decodeThreeByteHeader(const std::uint8_t* bytes) noexcept {
  RecordHeader header;
  header.recordType = static_cast<std::uint16_t>((bytes[0] & 0x03u) << 8 | bytes[1]);
  header.schema = kDefaultSchema;
  header.contentLength = bytes[2];
  header.headerLength = 3;
  header.stringMode = (bytes[0] & detail::kStringModeFlag) != 0;
  return header;
}

struct EncodedHeader {
  std::uint8_t bytes[kLargestHeaderSize];  // the header in the first size of them
  std::uint32_t size;
};

namespace detail {
// The length code of the flag byte's bits 7-6 for the smallest length field that holds a length.
inline std::uint32_t lengthCodeFor(std::uint32_t contentLength) noexcept {
  return static_cast<std::uint32_t>(contentLength != 0) + static_cast<std::uint32_t>(contentLength > 0xFFu) +
         static_cast<std::uint32_t>(contentLength > 0xFFFFu);
}
}  // namespace detail

// The shape a writer gives a record's header: extended when the record type exceeds 1023, the
// smallest length field for the length, a schema field exactly when the schema is not the default
// one, the legacy string mode.
inline HeaderShape writtenShape(std::uint16_t recordType, std::uint16_t schema, std::uint32_t contentLength) noexcept {
  return HeaderShape{detail::kLengthFieldSizes[detail::lengthCodeFor(contentLength)], schema != kDefaultSchema,
                     recordType > kLargestCompactType, false};
}

// The flag byte a writer gives a record's header, without the record type's bits or the extension
// marker: the smallest length field's code and the schema flag.
inline std::uint8_t writtenFlagByte(std::uint16_t schema, std::uint32_t contentLength) noexcept {
  return static_cast<std::uint8_t>((detail::lengthCodeFor(contentLength) << 6) |
                                   (schema != kDefaultSchema ? detail::kSchemaFlag : 0u));
}

// Stores the header so that it ends at end, in the kLargestHeaderSize bytes before end, which it may
// all overwrite; returns its size. Without a branch on the shape: the fields are stored from the last
// to the first, each at the place the ones behind it leave, with a store of fixed width whose bytes
// in front of the field the next store overwrites or the header does not reach.
inline std::uint32_t storeRecordHeaderBefore(std::uint8_t* end, std::uint16_t recordType, std::uint16_t schema,
                                             std::uint32_t contentLength) noexcept {
  const HeaderShape shape = writtenShape(recordType, schema, contentLength);
  const std::uint32_t extended = shape.extended;
  const std::uint32_t schemaField = shape.schemaField;
  const std::uint32_t flags = writtenFlagByte(schema, contentLength);
  storeBigEndian32(end - 4, contentLength);  // its last lengthFieldSize bytes are the length field
  std::uint8_t* at = end - shape.lengthFieldSize;
  storeBigEndian16(at - 2, schema);
  at -= std::size_t{2} * schemaField;
  // A compact type word carries the flags and the record type's bits 9..0; an extended header's
  // second word is the whole record type, behind the extension word: the flags with the marker 0x04,
  // then 0x00.
  const std::uint32_t typeWord = extended != 0 ? recordType : (flags << 8) | recordType;
  storeBigEndian16(at - 2, static_cast<std::uint16_t>(typeWord));
  at -= 2;
  storeBigEndian16(at - 2, static_cast<std::uint16_t>((flags | detail::kExtensionMarker) << 8));
  at -= std::size_t{2} * extended;
  return static_cast<std::uint32_t>(end - at);
}

// The fields of the header writtenShape gives a record (the smallest length field, a schema field
// exactly when the schema is not the default one, the extended shape past the largest compact type),
// computed from the three numbers with no shape struct in between: a writer that knows the length
// before the contents pays this once a record, and the compiler kept the struct's fields packed in
// one register, taken apart by shifts and masks for every field.
struct WrittenFields {
  std::uint32_t lengthCode;   // the flag byte's bits 7-6
  std::uint32_t lengthField;  // 0, 1, 2 or 4 bytes
  std::uint32_t extended;     // 1 for an extended header
  std::uint32_t schemaField;  // 1 with a schema field

  WrittenFields(std::uint16_t recordType, std::uint16_t schema, std::uint32_t contentLength) noexcept {
    const auto over64K = static_cast<std::uint32_t>(contentLength > 0xFFFFu);
    lengthCode =
        static_cast<std::uint32_t>(contentLength != 0) + static_cast<std::uint32_t>(contentLength > 0xFFu) + over64K;
    lengthField = lengthCode + over64K;
    extended = static_cast<std::uint32_t>(recordType > kLargestCompactType);
    schemaField = static_cast<std::uint32_t>(schema != kDefaultSchema);
  }
  std::uint32_t size() const noexcept { return 2 + 2 * extended + 2 * schemaField + lengthField; }
};

// The size of the header a writer gives a record.
inline std::uint32_t recordHeaderSize(std::uint16_t recordType, std::uint16_t schema,
                                      std::uint32_t contentLength) noexcept {
  return WrittenFields(recordType, schema, contentLength).size();
}

// Stores the header from to on, in the kLargestHeaderSize bytes at to, which it may all overwrite;
// returns its size: the bytes of encodeRecordHeader. For a writer that knows the length before the
// contents: each field is a store of fixed width at the place the fields before it leave, partly
// overwritten by the next one (the first word: the flags with the record type, or with the
// extension marker; the record type, kept only by an extended header; the schema, kept only with a
// schema field; then the length's four bytes, whose first lengthField are the length field), so
// that no byte of the header has to be read back and moved after it is stored.
inline std::uint32_t storeRecordHeaderAt(std::uint8_t* to, std::uint16_t recordType, std::uint16_t schema,
                                         std::uint32_t contentLength) noexcept {
  const WrittenFields shape(recordType, schema, contentLength);
  const std::uint32_t flags =
      (shape.lengthCode << 6) | (shape.schemaField != 0 ? std::uint32_t{detail::kSchemaFlag} : 0u);
  const std::uint32_t low = shape.extended != 0 ? std::uint32_t{detail::kExtensionMarker} << 8 : recordType;
  std::uint8_t* at = to;
  storeBigEndian16(at, static_cast<std::uint16_t>((flags << 8) | low));
  at += 2;
  storeBigEndian16(at, recordType);
  at += std::size_t{2} * shape.extended;
  storeBigEndian16(at, schema);
  at += std::size_t{2} * shape.schemaField;
  storeBigEndian32(at, static_cast<std::uint32_t>(std::uint64_t{contentLength} << (32 - 8 * shape.lengthField)));
  return static_cast<std::uint32_t>(at - to) + shape.lengthField;
}

inline EncodedHeader encodeRecordHeader(std::uint16_t recordType, std::uint16_t schema,
                                        std::uint32_t contentLength) noexcept {
  std::uint8_t room[kLargestHeaderSize];
  EncodedHeader header{};
  header.size = storeRecordHeaderBefore(room + kLargestHeaderSize, recordType, schema, contentLength);
  std::memcpy(header.bytes, room + kLargestHeaderSize - header.size, header.size);
  return header;
}

}  // namespace tslv::format
