// SPDX-License-Identifier: MIT
// Layouts of the variable-width value kinds.
//
// 8/16 form, an unsigned integer of up to 15 bits:
//   0..127        one byte, top bit clear:              0vvvvvvv
//   128..32767    two bytes, top bit of the first set:  1vvvvvvv vvvvvvvv   (bits 14..8, then 7..0)
// 16/32 form, an unsigned integer of up to 31 bits, the same idea with 16-bit units:
//   0..32767      two bytes, big-endian, top bit clear
//   32768..2^31-1 four bytes, big-endian, top bit of the first set
// A writer always takes the short form when the value fits; a reader accepts the long form for any
// value. Negative arguments are stored as 0. A reader that must report the end of the data for each
// unit reads the first, asks whether a second follows, reads it and combines the two; one that has
// the longest form's bytes at hand decodes them at once, without a branch on the size.
#pragma once

#include <cstdint>

#include "byte_order.h"

namespace tslv::format {

struct VarBytes {
  std::uint8_t bytes[4];
  std::uint32_t size;
};

// ---- 8/16 form ---------------------------------------------------------------------------------

inline bool form8_16HasSecondByte(std::uint8_t first) noexcept { return (first & 0x80u) != 0; }

inline std::uint16_t form8_16Combine(std::uint8_t first, std::uint8_t second) noexcept {
  return static_cast<std::uint16_t>(((first & 0x7Fu) << 8) | second);
}

// Decodes a value at the start of two readable bytes without a branch on its size; returns the size,
// 1 or 2.
inline std::uint32_t decodeForm8_16(const std::uint8_t* two, std::uint16_t& value) noexcept {
  const std::uint32_t word = loadBigEndian16(two);
  const std::uint32_t isLong = word >> 15;
  value = static_cast<std::uint16_t>(isLong != 0 ? word & 0x7FFFu : word >> 8);
  return 1 + isLong;
}

inline VarBytes encodeForm8_16(std::int16_t argument) noexcept {
  const std::uint16_t v = argument < 0 ? 0 : static_cast<std::uint16_t>(argument);
  if (v <= 0x7Fu) return VarBytes{{static_cast<std::uint8_t>(v), 0, 0, 0}, 1};
  return VarBytes{{static_cast<std::uint8_t>((v >> 8) | 0x80u), static_cast<std::uint8_t>(v & 0xFFu), 0, 0}, 2};
}

// ---- 16/32 form --------------------------------------------------------------------------------

inline bool form16_32HasSecondUnit(std::uint16_t first) noexcept { return (first & 0x8000u) != 0; }

inline std::uint32_t form16_32Combine(std::uint16_t first, std::uint16_t second) noexcept {
  return (std::uint32_t{first & 0x7FFFu} << 16) | second;
}

// Decodes a value at the start of four readable bytes without a branch on its size, which random
// values of both forms would mispredict; returns the size, 2 or 4.
inline std::uint32_t decodeForm16_32(const std::uint8_t* four, std::uint32_t& value) noexcept {
  const std::uint32_t word = loadBigEndian32(four);
  const std::uint32_t isLong = word >> 31;
  value = isLong != 0 ? word & 0x7FFFFFFFu : word >> 16;
  return 2 + 2 * isLong;
}

// Without a branch, which random values of both forms would mispredict: the short form is the first
// two bytes of v << 16, the long form the four of v with its top bit set; all four bytes are filled.
inline VarBytes encodeForm16_32(std::int32_t argument) noexcept {
  const std::uint32_t v = argument < 0 ? 0 : static_cast<std::uint32_t>(argument);
  const std::uint32_t longForm = 0u - static_cast<std::uint32_t>(v > 0x7FFFu);  // all ones for the long form
  const std::uint32_t word = (v << 16) ^ (((v << 16) ^ (v | 0x80000000u)) & longForm);
  return VarBytes{{static_cast<std::uint8_t>(word >> 24), static_cast<std::uint8_t>(word >> 16),
                   static_cast<std::uint8_t>(word >> 8), static_cast<std::uint8_t>(word)},
                  2 + (longForm & 2)};
}

// ---- Enumerations ------------------------------------------------------------------------------

// An enumeration keeps the low 16 bits of its 32-bit argument, read as a signed number, and is then
// stored in the 8/16 form: the argument modulo 65536 when that is at most 32767, otherwise 0.
inline std::int16_t narrowEnum(std::int32_t argument) noexcept {
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(static_cast<std::uint32_t>(argument) & 0xFFFFu));
}

}  // namespace tslv::format
