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

#include "byte_order.h"

namespace tslv::format {

inline constexpr std::uint16_t kDefaultSchema = 1360;
inline constexpr std::uint16_t kLargestCompactType = 1023;
inline constexpr std::uint32_t kLargestHeaderSize = 10;

struct TypeWord {
  std::uint32_t lengthFieldSize;  // 0, 1, 2 or 4
  bool hasSchema;
  bool stringMode;
  std::uint16_t recordType;  // the word's low 12 bits
};

namespace detail {
inline constexpr std::uint32_t kLengthFieldSizes[4] = {0, 1, 2, 4};
inline constexpr std::uint8_t kSchemaFlag = 0x20;
inline constexpr std::uint8_t kStringModeFlag = 0x10;
}  // namespace detail

inline TypeWord decodeTypeWord(std::uint16_t word) noexcept {
  const auto flags = static_cast<std::uint8_t>(word >> 8);
  return TypeWord{detail::kLengthFieldSizes[flags >> 6], (flags & detail::kSchemaFlag) != 0,
                  (flags & detail::kStringModeFlag) != 0, static_cast<std::uint16_t>(word & 0x0FFFu)};
}

// Whether the first word of a header is the extension word of an extended header.
inline bool isExtensionWord(std::uint16_t word) noexcept { return (word & 0x0FFFu) == 0x0400u; }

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
  const TypeWord decoded = decodeTypeWord(word);
  std::size_t at = 2;
  header.recordType = decoded.recordType;
  if (isExtensionWord(word)) {
    if (size < 4) return false;
    header.recordType = loadBigEndian16(bytes + 2);
    at = 4;
  }
  header.stringMode = decoded.stringMode;
  header.schema = kDefaultSchema;
  if (decoded.hasSchema) {
    if (size - at < 2) return false;
    header.schema = loadBigEndian16(bytes + at);
    at += 2;
  }
  if (size - at < decoded.lengthFieldSize) return false;
  switch (decoded.lengthFieldSize) {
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
  header.headerLength = static_cast<std::uint32_t>(at + decoded.lengthFieldSize);
  return true;
}

// Decodes the header at the start of at least kLargestHeaderSize readable bytes, with the same
// result as decodeRecordHeader, but without a branch on the header's shape, so that a stream of mixed
// shapes costs no mispredictions: two loads at fixed places (the type word, and the eight bytes after
// it, which hold every other field of every shape), then the fields cut out of them by shifts that
// the flag byte and the extension test give. Bytes after the header are read but not used.
inline RecordHeader decodeRecordHeaderFrom10(const std::uint8_t* bytes) noexcept {
  const std::uint32_t typeWord = loadBigEndian16(bytes);
  const std::uint64_t rest = loadBigEndian64(bytes + 2);
  const std::uint32_t flags = typeWord >> 8;
  const std::uint32_t extended = static_cast<std::uint32_t>((typeWord & 0x0FFFu) == 0x0400u);
  const std::uint32_t hasSchema = (flags >> 5) & 1u;
  const std::uint32_t lengthFieldSize = (0x04020100u >> (8 * (flags >> 6))) & 0xFFu;
  // Where the schema and the length field begin within rest, in bits.
  const std::uint32_t schemaAt = 16 * extended;
  const std::uint32_t lengthAt = schemaAt + 16 * hasSchema;

  RecordHeader header;
  header.recordType = static_cast<std::uint16_t>(extended != 0 ? rest >> 48 : typeWord & 0x0FFFu);
  const auto schema = static_cast<std::uint16_t>((rest << schemaAt) >> 48);
  header.schema = hasSchema != 0 ? schema : kDefaultSchema;
  // The field's lengthFieldSize bytes from the top of rest << lengthAt; none for size 0, where the
  // two shifts, 1 and 63, leave nothing.
  header.contentLength = static_cast<std::uint32_t>(((rest << lengthAt) >> 1) >> (63 - 8 * lengthFieldSize));
  header.headerLength = 2 + (lengthAt >> 3) + lengthFieldSize;
  header.stringMode = ((flags >> 4) & 1u) != 0;
  return header;
}

struct EncodedHeader {
  std::uint8_t bytes[kLargestHeaderSize];
  std::uint32_t size;
};

EncodedHeader encodeRecordHeader(std::uint16_t recordType, std::uint16_t schema,
                                 std::uint32_t contentLength) noexcept;

}  // namespace tslv::format
