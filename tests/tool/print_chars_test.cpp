// SPDX-License-Identifier: MIT
// The dumps' own number formatting against the standard library's: std::to_chars for decimals and
// for the shortest digits of doubles (which must read back as the same bits), snprintf for
// right-aligned columns. And the
// printers' table of texts never hands out the text of another item.
#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "tools/print_chars.h"

namespace {

namespace chars = tslv::tool::chars;

std::string ours(double value) {
  char text[48];
  return std::string(text, chars::shortestDouble(text, value));
}

// The significant digits of a number's text, without sign, point, leading zeros and exponent.
std::string digitsOf(const std::string& text) {
  std::string digits;
  for (const char c : text.substr(0, text.find('e'))) {
    if (c >= '0' && c <= '9' && !(digits.empty() && c == '0')) digits += c;
  }
  while (!digits.empty() && digits.back() == '0') digits.pop_back();
  return digits;
}

// The shortest digits, as std::to_chars gives them in scientific form.
std::string standard(double value) {
  char text[48];
  return digitsOf(std::string(text, std::to_chars(text, text + sizeof text, value, std::chars_format::scientific).ptr));
}

TEST(PrintChars, DoubleByTheShortestDigitsThatReadBack) {
  std::vector<double> values = {0.0,
                                -0.0,
                                1.0,
                                -1.0,
                                0.1,
                                0.5,
                                2.5,
                                100.0,
                                1e16,
                                1e17,
                                99999999999999984.0,
                                1e17 - 16,
                                1e-3,
                                1e-4,
                                1e-5,
                                9.9999999999999991e-4,
                                9.9999999999999995e-4,
                                0.00099999999999999999,
                                123456.78901234567,
                                4503599627370495.5,
                                4503599627370496.0,
                                9007199254740993.0,
                                1e15 + 0.5,
                                1e15 + 1.5,
                                2e15 + 0.5,
                                1e300,
                                1e-300,
                                std::numeric_limits<double>::max(),
                                std::numeric_limits<double>::min(),
                                std::numeric_limits<double>::denorm_min(),
                                std::numeric_limits<double>::infinity(),
                                -std::numeric_limits<double>::infinity(),
                                std::numeric_limits<double>::quiet_NaN(),
                                -583080.39355806424};
  // Powers of ten and their neighbours: where the first digit's place and the rounding carry change.
  for (int exponent = -30; exponent <= 30; ++exponent) {
    const double power = std::pow(10.0, exponent);
    for (const double near : {power, std::nextafter(power, 0.0), std::nextafter(power, 1e308)}) {
      values.push_back(near);
      values.push_back(-near);
    }
  }
  // Exact halves at the 18th digit, where the rounding goes to the even digit.
  for (std::int64_t whole = 1000000000000000; whole < 1000000000000000 + 2000; ++whole) {
    values.push_back(static_cast<double>(whole) + 0.5);
    values.push_back(static_cast<double>(whole) * 4 + 0.25);
  }
  std::mt19937_64 random(19);
  std::uniform_real_distribution<double> bench(-1e6, 1e6);
  for (int i = 0; i < 300000; ++i) {
    values.push_back(std::bit_cast<double>(random()));
    values.push_back(bench(random));
    values.push_back(std::ldexp(static_cast<double>(random() >> 11), -static_cast<int>(random() % 120)));
    values.push_back(static_cast<double>(random() % 1000000) / 1000.0);
  }
  int differing = 0;
  for (const double value : values) {
    if (!std::isfinite(value)) continue;
    const std::string got = ours(value);
    double back = 0;
    const bool read = std::from_chars(got.data(), got.data() + got.size(), back).ec == std::errc{};
    const bool same = read && std::bit_cast<std::uint64_t>(back) == std::bit_cast<std::uint64_t>(value);
    const std::string expected = standard(value);
    if ((!same || digitsOf(got) != expected) && ++differing <= 10) {
      ADD_FAILURE() << "bits " << std::hex << std::bit_cast<std::uint64_t>(value) << ": " << got << " against "
                    << expected;
    }
  }
  EXPECT_EQ(differing, 0);
}

TEST(PrintChars, DecimalsAndColumns) {
  std::vector<std::uint64_t> values = {0, std::numeric_limits<std::uint64_t>::max(), std::uint64_t{1} << 63};
  // Runs from 10^0 to 10^19, the largest power of ten that 64 bits hold. The multiplication after
  // the last turn wraps, but its result is not used.
  for (std::uint64_t power = 1, i = 0; i < 20; ++i, power *= 10) {
    for (const std::uint64_t near : {power - 1, power, power + 1}) values.push_back(near);
  }
  std::mt19937_64 random(7);
  // Shifting by 0 to 63 bits spreads the values over all lengths; unshifted draws would nearly all
  // have 18 to 20 digits.
  for (int i = 0; i < 100000; ++i) values.push_back(random() >> (random() % 64));
  for (const std::uint64_t value : values) {
    char expected[32];
    char got[32];
    ASSERT_EQ(std::string(got, chars::decimal(got, value)),
              std::string(expected, std::to_chars(expected, expected + 32, value).ptr));
    // Values from 2^63 up turn negative here: 2^63 becomes the smallest int64_t, which has no
    // positive counterpart, and the largest uint64_t becomes -1.
    const auto signedValue = static_cast<std::int64_t>(value);
    ASSERT_EQ(std::string(got, chars::decimal(got, signedValue)),
              std::string(expected, std::to_chars(expected, expected + 32, signedValue).ptr));
    // Ten is a least width: 5 gets nine spaces before it, while a number of 20 digits is written
    // whole. The return value is the length to compare.
    const int width = std::snprintf(expected, sizeof expected, "%10llu", static_cast<unsigned long long>(value));
    ASSERT_EQ(std::string(got, chars::decimalColumn<10>(got, value)), std::string(expected, width));
  }
}

TEST(PrintChars, TextCacheKeepsEachItemsOwnText) {
  // Many more items than the table's places, asked in turns and twice: every answer is the item's own.
  struct Item {
    std::string name;
  };
  // Names on both sides of the 48 bytes that go as one copy.
  std::vector<Item> items(2000);
  // Up to 55 dashes and then the index, which makes each name unique; the lengths run from 1 to
  // 59.
  for (std::size_t i = 0; i < items.size(); ++i) items[i].name = std::string(i % 56, '-') + std::to_string(i);
  chars::TextCache<Item> cache;
  int made = 0;
  for (int pass = 0; pass < 2; ++pass) {
    // The first pass visits every item, the second every other one, so the items are asked for
    // again in a different sequence.
    for (std::size_t i = 0; i < items.size(); i += 1 + pass) {
      // The same item under two tags must give two texts, so an answer found by the item alone
      // would fail here.
      for (const std::uint32_t tag : {0u, 7u}) {
        char room[80];
        char* const end = cache.put(room, &items[i], tag, [&] {
          ++made;
          return items[i].name + "/" + std::to_string(tag);
        });
        const std::string text(room, end);
        ASSERT_EQ(text, items[i].name + "/" + std::to_string(tag));
      }
    }
  }
  // Shows only that the callback ran; how often the cache spared a call is not checked.
  EXPECT_GT(made, 0);
}

}  // namespace
