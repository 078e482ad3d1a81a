// SPDX-License-Identifier: MIT
// Headers of any shape: a writer makes one shape only, a tool that rebuilds a stream byte for byte
// writes the shape the stream had.
#pragma once

#include <cstddef>
#include <cstdint>

#include "record_header.h"

namespace tslv::format {

enum class ShapeResult : std::uint8_t {
  Ok = 0,
  LengthDoesNotFit = 1,    // the length field is too small for the content length (or 0 for a non-zero one)
  SchemaNeedsField = 2,    // no schema field, but the schema is not 1360
  TypeNeedsExtended = 3,   // a compact header holds record types up to 4095, and 1024 reads as an extension word
  BadLengthFieldSize = 4,  // not 0, 1, 2 or 4
};

// Encodes a header of the given shape. Every header that decodeRecordHeader accepts comes back as the
// same bytes from its fields and its shape.
ShapeResult encodeShapedHeader(std::uint16_t recordType, std::uint16_t schema, std::uint32_t contentLength,
                               const HeaderShape& shape, EncodedHeader& header) noexcept;

}  // namespace tslv::format
