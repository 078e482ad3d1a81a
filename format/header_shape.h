// SPDX-License-Identifier: MIT
// The shape of a record header: the choices a header's bytes make beyond its record type, schema and
// content length. A writer makes them one way only (the smallest length field, a schema field exactly
// when the schema is not 1360, the compact form up to type 1023, legacy strings); a reader accepts
// others, and a tool that rebuilds a stream byte for byte has to say which were made.
#pragma once

#include <cstddef>
#include <cstdint>

#include "record_header.h"

namespace tslv::format {

struct HeaderShape {
  std::uint32_t lengthFieldSize;  // 0, 1, 2 or 4
  bool schemaField;
  bool extended;
  bool stringMode;
};

// The shape of the header at the start of bytes, which decodeRecordHeader has decoded into header
// (the shape is all in the first word).
HeaderShape headerShapeOf(const std::uint8_t* bytes, const RecordHeader& header) noexcept;

// The shape a writer gives a header.
HeaderShape writtenShape(std::uint16_t recordType, std::uint16_t schema, std::uint32_t contentLength) noexcept;

inline bool operator==(const HeaderShape& a, const HeaderShape& b) noexcept {
  return a.lengthFieldSize == b.lengthFieldSize && a.schemaField == b.schemaField && a.extended == b.extended &&
         a.stringMode == b.stringMode;
}

enum class ShapeResult : std::uint8_t {
  Ok = 0,
  LengthDoesNotFit = 1,   // the length field is too small for the content length (or 0 for a non-zero one)
  SchemaNeedsField = 2,   // no schema field, but the schema is not 1360
  TypeNeedsExtended = 3,  // a compact header holds record types up to 4095, and 1024 reads as an extension word
  BadLengthFieldSize = 4, // not 0, 1, 2 or 4
};

// Encodes a header of the given shape. Every header that decodeRecordHeader accepts comes back as the
// same bytes from its fields and its shape.
ShapeResult encodeShapedHeader(std::uint16_t recordType, std::uint16_t schema, std::uint32_t contentLength,
                               const HeaderShape& shape, EncodedHeader& header) noexcept;

}  // namespace tslv::format
