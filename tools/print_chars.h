// SPDX-License-Identifier: MIT
// The pieces of the dumps' lines, written at a cursor into room the output reserved: words of the
// program, names, decimal numbers and the text form's doubles. Each returns the end of what it wrote.
#pragma once

#include <bit>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <algorithm>
#include <array>

namespace tslv::tool::chars {

// A word of the program (a string literal): one copy of a size the compiler knows.
template <std::size_t N>
char* word(char* at, const char (&text)[N]) noexcept {
  std::memcpy(at, text, N - 1);
  return at + (N - 1);
}

// A name of the schema or a kind: short, so a loop of its own beats a call to copy it.
inline char* name(char* at, std::string_view text) noexcept {
  if (text.size() > 32) {
    std::memcpy(at, text.data(), text.size());
    return at + text.size();
  }
  for (const char c : text) *at++ = c;
  return at;
}

namespace detail {

struct DigitPairs {
  char pairs[200];
  constexpr DigitPairs() : pairs() {
    for (std::size_t i = 0; i < 100; ++i) {
      pairs[2 * i] = static_cast<char>('0' + i / 10);
      pairs[2 * i + 1] = static_cast<char>('0' + i % 10);
    }
  }
};
inline constexpr DigitPairs kDigitPairs{};

// Powers of ten, with 0 in the place of 1.
inline constexpr std::uint64_t kPowersOfTen[20] = {0,
                                                   10u,
                                                   100u,
                                                   1000u,
                                                   10000u,
                                                   100000u,
                                                   1000000u,
                                                   10000000u,
                                                   100000000u,
                                                   1000000000u,
                                                   10000000000u,
                                                   100000000000u,
                                                   1000000000000u,
                                                   10000000000000u,
                                                   100000000000000u,
                                                   1000000000000000u,
                                                   10000000000000000u,
                                                   100000000000000000u,
                                                   1000000000000000000u,
                                                   10000000000000000000u};

// From the count of bits: 1233 / 4096 is just above log10(2), so guess is the count of digits or one
// more.
inline int digitCount(std::uint64_t value) noexcept {
  const int guess = (static_cast<int>(std::bit_width(value | 1)) * 1233) >> 12;
  return guess + 1 - (value < kPowersOfTen[guess] ? 1 : 0);
}

// The count digits of value, the last at end - 1.
inline void digitsBefore(char* end, std::uint64_t value) noexcept {
  // Four digits a division of the 64-bit value, the two pairs of them in 32 bits.
  while (value >= 10000) {
    const auto four = static_cast<std::size_t>(value % 10000);
    value /= 10000;
    end -= 4;
    std::memcpy(end, kDigitPairs.pairs + 2 * (four / 100), 2);
    std::memcpy(end + 2, kDigitPairs.pairs + 2 * (four % 100), 2);
  }
  while (value >= 100) {
    end -= 2;
    std::memcpy(end, kDigitPairs.pairs + 2 * (value % 100), 2);
    value /= 100;
  }
  if (value >= 10) {
    std::memcpy(end - 2, kDigitPairs.pairs + 2 * value, 2);
  } else {
    end[-1] = static_cast<char>('0' + value);
  }
}

}  // namespace detail

// Decimal, as std::to_chars writes it.
inline char* decimal(char* at, std::uint64_t value) noexcept {
  char* const end = at + detail::digitCount(value);
  detail::digitsBefore(end, value);
  return end;
}
inline char* decimal(char* at, std::int64_t value) noexcept {
  if (value >= 0) return decimal(at, static_cast<std::uint64_t>(value));
  *at++ = '-';
  return decimal(at, 0 - static_cast<std::uint64_t>(value));
}

// Right-aligned in a column of Width characters, spaces before it (more digits than that widen it).
template <int Width>
char* decimalColumn(char* at, std::uint64_t value) noexcept {
  const int count = detail::digitCount(value);
  if (count > Width) return decimal(at, value);
  std::memset(at, ' ', Width);
  detail::digitsBefore(at + Width, value);
  return at + Width;
}

// A double by the fewest significant digits that read back as the same 64 bits (std::to_chars'
// shortest form), the one form the text dumps and JSON both show: laid out as printf's %g lays out
// 17 digits, positionally when the first digit's decimal exponent is -4 to 16 ("20.01",
// "10000000000000000", "0.0001"), else with an exponent of at least two digits ("1e+17", "1e-05").
// Infinities and NaNs as to_chars writes them ("inf", "-nan"). At most 40 characters.
inline char* shortestDouble(char* at, double value) noexcept {
  // to_chars writes "-d.ddde+XX": a sign, the first digit, the point and the others when there are
  // others, the exponent with two or three digits.
  char text[40];
  char* const end = std::to_chars(text, text + sizeof text, value, std::chars_format::scientific).ptr;
  const auto size = static_cast<std::size_t>(end - text);
  const char* first = text;
  if (*first == '-') ++first;
  const char* const e = static_cast<const char*>(std::memchr(first, 'e', static_cast<std::size_t>(end - first)));
  int exponent = 0;
  if (e != nullptr) {
    for (const char* d = e + 2; d != end; ++d) exponent = exponent * 10 + (*d - '0');
    if (e[1] == '-') exponent = -exponent;
  }
  if (e == nullptr || exponent < -4 || exponent > 16) {  // inf, nan, or an exponent to show
    std::memcpy(at, text, size);
    return at + size;
  }
  if (first != text) *at++ = '-';
  const char* const others = first + 2;  // the digits after the first, when there are any
  const int count = e == first + 1 ? 0 : static_cast<int>(e - others);
  if (exponent < 0) {
    // 0.000d.., the first digit -exponent places after the point.
    std::memcpy(at, "0.0000", static_cast<std::size_t>(1 - exponent));
    at += 1 - exponent;
    *at++ = *first;
    std::memcpy(at, others, static_cast<std::size_t>(count));
    return at + count;
  }
  *at++ = *first;
  if (count <= exponent) {
    // A whole number: the digits, then zeros up to the point.
    std::memcpy(at, others, static_cast<std::size_t>(count));
    std::memset(at + count, '0', static_cast<std::size_t>(exponent - count));
    return at + exponent;
  }
  std::memcpy(at, others, static_cast<std::size_t>(exponent));
  at += exponent;
  *at++ = '.';
  std::memcpy(at, others + exponent, static_cast<std::size_t>(count - exponent));
  return at + (count - exponent);
}

// Texts a printer makes once for each item or record entry of the schema (a value's name and kind,
// as its form writes them), found again by the address of what they were made for, and a tag of what
// else they show (a record's type and schema number), in a table of 256.
// A collision makes the text again; it never shows that of another. The printer that keeps one lives
// no longer than the schema it prints by, so an address is never that of another item.
template <class Key>
class TextCache {
 public:
  // Writes the text for key and tag at at, made by make() when the table lacks it, and returns its
  // end. A short text goes as one copy of 48 bytes: there must be room for 48 bytes at at (or for the
  // text, when longer), whatever it holds.
  template <class Make>
  char* put(char* at, const Key* key, std::uint32_t tag, const Make& make) {
    Slot& slot = slots_[((std::uint64_t{reinterpret_cast<std::uintptr_t>(key)} + tag) * 0x9E3779B97F4A7C15u) >> 56];
    if (slot.key != key || slot.tag != tag) {
      slot.text = make();
      slot.key = key;
      slot.tag = tag;
      slot.head.fill('\0');
      std::memcpy(slot.head.data(), slot.text.data(), std::min(slot.text.size(), slot.head.size()));
    }
    if (slot.text.size() <= slot.head.size()) {
      std::memcpy(at, slot.head.data(), slot.head.size());
    } else {
      std::copy(slot.text.begin(), slot.text.end(), at);
    }
    return at + slot.text.size();
  }

 private:
  struct Slot {
    const Key* key = nullptr;
    std::uint32_t tag = 0;
    std::array<char, 48> head{};  // the text's first 48 bytes, the rest zeros
    std::string text;
  };
  std::array<Slot, 256> slots_;
};

}  // namespace tslv::tool::chars
