// SPDX-License-Identifier: MIT
#include "header_shape.h"

#include "byte_order.h"

namespace tslv::format {

namespace {

// Sizes 0, 1 and 2 are their own codes. The caller has to rule out other sizes first, since a 3
// would pass for the code of four bytes.
std::uint8_t lengthCodeOf(std::uint32_t lengthFieldSize) noexcept {
  return lengthFieldSize == 4 ? 3 : static_cast<std::uint8_t>(lengthFieldSize);
}

}  // namespace

// Every check comes before the first write, so a refused shape leaves header as it was. A length
// field wider than needed is accepted: type 7, schema 1360 and length 4 in a compact header with a
// two-byte field give 80 07 00 04.
ShapeResult encodeShapedHeader(std::uint16_t recordType, std::uint16_t schema, std::uint32_t contentLength,
                               const HeaderShape& shape, EncodedHeader& header) noexcept {
  const std::uint32_t size = shape.lengthFieldSize;
  if (size != 0 && size != 1 && size != 2 && size != 4) return ShapeResult::BadLengthFieldSize;
  if ((size == 0 && contentLength != 0) || (size == 1 && contentLength > 0xFFu) ||
      (size == 2 && contentLength > 0xFFFFu)) {
    return ShapeResult::LengthDoesNotFit;
  }
  if (!shape.schemaField && schema != kDefaultSchema) return ShapeResult::SchemaNeedsField;
  // Within 12 bits the second test matches type 1024 alone.
  if (!shape.extended && (recordType > 0x0FFFu || (recordType & 0x0FFFu) == 0x0400u)) {
    return ShapeResult::TypeNeedsExtended;
  }
  auto flags = static_cast<std::uint8_t>(lengthCodeOf(size) << 6);
  if (shape.schemaField) flags |= detail::kSchemaFlag;
  if (shape.stringMode) flags |= detail::kStringModeFlag;

  // Clears the bytes past the header's end too.
  header = EncodedHeader{};
  std::uint8_t* at = header.bytes;
  if (shape.extended) {
    *at++ = static_cast<std::uint8_t>(flags | detail::kExtensionMarker);
    *at++ = 0x00;
    storeBigEndian16(at, recordType);
  } else {
    // Types 1024 to 4095 put their bits 11 and 10 into the flag byte's bits 3 and 2.
    storeBigEndian16(at, static_cast<std::uint16_t>((flags << 8) | recordType));
  }
  at += 2;
  if (shape.schemaField) {
    storeBigEndian16(at, schema);
    at += 2;
  }
  if (size == 1) {
    *at = static_cast<std::uint8_t>(contentLength);
  } else if (size == 2) {
    storeBigEndian16(at, static_cast<std::uint16_t>(contentLength));
  } else if (size == 4) {
    storeBigEndian32(at, contentLength);
  }
  // The branches above leave at on the length field, so this one step covers every size, 0
  // included.
  at += size;
  header.size = static_cast<std::uint32_t>(at - header.bytes);
  return ShapeResult::Ok;
}

}  // namespace tslv::format
