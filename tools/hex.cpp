// SPDX-License-Identifier: MIT
#include "hex.h"

#include <array>

namespace tslv::tool {

namespace {

// The value of each hex digit, 16 for every other character.
constexpr auto kDigits = [] {
  std::array<std::uint8_t, 256> digits{};
  digits.fill(16);
  for (int i = 0; i < 10; ++i) digits['0' + i] = static_cast<std::uint8_t>(i);
  for (int i = 0; i < 6; ++i) {
    digits['A' + i] = static_cast<std::uint8_t>(10 + i);
    digits['a' + i] = static_cast<std::uint8_t>(10 + i);
  }
  return digits;
}();

}  // namespace

HexResult bytesFromHex(const char* text, std::size_t length, std::vector<std::uint8_t>& bytes) {
  if (length % 2 != 0) return HexResult::OddLength;
  bytes.resize(length / 2);
  return bytesFromHex(text, length, bytes.data());
}

HexResult bytesFromHex(const char* text, std::size_t length, std::uint8_t* bytes) noexcept {
  if (length % 2 != 0) return HexResult::OddLength;
  const auto* digits = reinterpret_cast<const std::uint8_t*>(text);
  // One test for the whole string: a character that is no digit leaves its mark in bit 4.
  unsigned bad = 0;
  for (std::size_t i = 0; i < length / 2; ++i) {
    const unsigned high = kDigits[digits[2 * i]];
    const unsigned low = kDigits[digits[2 * i + 1]];
    bad |= high | low;
    bytes[i] = static_cast<std::uint8_t>(high << 4 | (low & 15));
  }
  return (bad & 16) != 0 ? HexResult::NotHexDigit : HexResult::Ok;
}

}  // namespace tslv::tool
