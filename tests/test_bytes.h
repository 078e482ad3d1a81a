// SPDX-License-Identifier: MIT
// Byte vectors written as hex text in test tables.
#pragma once

#include <cctype>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace tslv::test {

using Bytes = std::vector<std::uint8_t>;

// Builds byte vectors for tests: hex takes digits in pairs, high digit first, skipping white space
// even inside a pair, so "4 0" gives 0x40, and throws on an odd count, while operator+ appends one
// vector to a copy of another.
inline Bytes hex(const char* text) {
  Bytes bytes;
  // -1 while no half byte is waiting; otherwise the first digit of a pair.
  int high = -1;
  for (const char* p = text; *p != '\0'; ++p) {
    if (std::isspace(static_cast<unsigned char>(*p))) continue;
    const int digit = std::isdigit(static_cast<unsigned char>(*p)) ? *p - '0' : std::toupper(*p) - 'A' + 10;
    if (digit < 0 || digit > 15) throw std::invalid_argument(std::string("not hex: ") + text);
    if (high < 0) {
      high = digit;
    } else {
      bytes.push_back(static_cast<std::uint8_t>(high << 4 | digit));
      high = -1;
    }
  }
  if (high >= 0) throw std::invalid_argument(std::string("odd hex digits: ") + text);
  return bytes;
}

inline Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

}  // namespace tslv::test
