/*
 * Builds a record header front to back: flags and record type, then the schema if it is not 1360,
 * then the content length. The length code is chosen first and sets both the flag byte's top bits
 * and the width stored last, so the two agree.
 */
#include "record_header.h"

#include "byte_order.h"

namespace tslv::format {

namespace {

constexpr std::uint8_t kExtensionMarker = 0x04;

std::uint8_t lengthCodeFor(std::uint32_t contentLength) noexcept {
  if (contentLength == 0) return 0;
  if (contentLength <= 0xFFu) return 1;
  if (contentLength <= 0xFFFFu) return 2;
  return 3;
}

}  // namespace


// Type 5000, schema 9 and length 12 give 64 00 13 88 00 09 0C, size 7. Bytes past the size stay
// zero.
EncodedHeader encodeRecordHeader(std::uint16_t recordType, std::uint16_t schema,
                                 std::uint32_t contentLength) noexcept {
  EncodedHeader header{};
  const std::uint8_t lengthCode = lengthCodeFor(contentLength);
  const bool hasSchema = schema != kDefaultSchema;
  auto flags = static_cast<std::uint8_t>(lengthCode << 6);
  if (hasSchema) flags |= detail::kSchemaFlag;

  std::uint8_t* at = header.bytes;
  if (recordType > kLargestCompactType) {
    *at++ = static_cast<std::uint8_t>(flags | kExtensionMarker);
    *at++ = 0x00;
    storeBigEndian16(at, recordType);
  } else {
    // The record type fits in bits 9..0, so the flag byte's low bits stay clear.
    storeBigEndian16(at, static_cast<std::uint16_t>((flags << 8) | recordType));
  }
  at += 2;
  if (hasSchema) {
    storeBigEndian16(at, schema);
    at += 2;
  }
  // Switches on the width, not the code, because code 3 means four bytes.
  switch (detail::kLengthFieldSizes[lengthCode]) {
    case 1:
      *at++ = static_cast<std::uint8_t>(contentLength);
      break;
    case 2:
      storeBigEndian16(at, static_cast<std::uint16_t>(contentLength));
      at += 2;
      break;
    case 4:
      storeBigEndian32(at, contentLength);
      at += 4;
      break;
    // An empty record stores no length field.
    default:
      break;
  }
  header.size = static_cast<std::uint32_t>(at - header.bytes);
  return header;
}

}  // namespace tslv::format
