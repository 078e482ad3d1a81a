// SPDX-License-Identifier: MIT
// The search for a value's terminating 0 byte, against the C runtime's memchr: every length up to
// a few blocks, a 0 at every place or none, from every alignment.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "memops/zero_byte.h"

namespace {

TEST(ZeroByte, FindsWhatMemchrFinds) {
  std::vector<std::uint8_t> bytes(16 + 300);
  for (std::size_t offset = 0; offset < 16; ++offset) {
    for (std::size_t length = 0; length <= 300; length += (length < 140 ? 1 : 37)) {
      std::uint8_t* at = bytes.data() + offset;
      // No 0 at all, then a 0 at each place in turn, with another behind it.
      for (std::size_t zero = 0; zero <= length; ++zero) {
        for (std::size_t i = 0; i < length; ++i) at[i] = static_cast<std::uint8_t>(1 + (i * 7 + offset) % 255);
        if (zero < length) at[zero] = 0;
        if (zero + 5 < length) at[zero + 5] = 0;
        const void* expected = length == 0 ? nullptr : std::memchr(at, 0, length);
        ASSERT_EQ(tslv::memops::findZeroByte(at, length), expected)
            << "offset " << offset << ", length " << length << ", 0 at " << zero;
      }
    }
  }
}

}  // namespace
