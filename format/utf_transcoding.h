// SPDX-License-Identifier: MIT
// Lenient UTF-16 <-> UTF-8 transcoding.
//
// Text crosses the interface as UTF-16 and is stored as UTF-8. Both conversions follow the Unicode
// Standard's definitions, except that unpaired surrogates pass through: a lone surrogate unit becomes
// the three-byte sequence of its own value, and such a sequence (ED A0 80 to ED BF BF) decodes back to
// the unit. Overlong forms, stray continuation bytes, first bytes F5 to FF and code points above
// 0x10FFFF are refused. A 0 unit or byte converts like any other; no terminator is added.
//
// The cursors are in/out: on return the source cursor stands behind what was consumed and the target
// cursor behind what was written. A conversion that stops early leaves the source cursor on the first
// element of the character it did not convert, of which nothing has been written.
#pragma once

#include <cstdint>

namespace tslv::format {

enum class TranscodeResult : std::uint8_t {
  Ok = 0,               // the whole source was converted
  SourceExhausted = 1,  // the source ends inside a UTF-8 sequence
  TargetExhausted = 2,  // the next character does not fit into what is left of the target
  SourceIllegal = 3,    // the next UTF-8 sequence is not legal
};

// Returns Ok or TargetExhausted.
TranscodeResult convertUtf16ToUtf8(const char16_t*& sourceCursor, const char16_t* sourceEnd,
                                   std::uint8_t*& targetCursor, std::uint8_t* targetEnd) noexcept;

TranscodeResult convertUtf8ToUtf16(const std::uint8_t*& sourceCursor, const std::uint8_t* sourceEnd,
                                   char16_t*& targetCursor, char16_t* targetEnd) noexcept;

}  // namespace tslv::format
