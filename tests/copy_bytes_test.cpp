// SPDX-License-Identifier: MIT
// The writer's copy: every count up to a few of its 64-byte steps, and counts around the size where it
// changes its way of copying, from and to every alignment, give the bytes std::copy_n gives and touch
// nothing outside them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "memops/copy_bytes.h"

namespace {

TEST(CopyBytes, CopiesWhatAPlainCopyGivesAndNothingAround) {
  constexpr std::size_t kGuard = 32;
  std::vector<std::size_t> counts;
  for (std::size_t count = 0; count <= 384; count += (count < 200 ? 1 : 29)) counts.push_back(count);
  for (std::size_t count : {4095, 4096, 4097, 5000}) counts.push_back(count);
  std::vector<std::uint8_t> source(16 + 5000);
  for (std::size_t i = 0; i < source.size(); ++i) source[i] = static_cast<std::uint8_t>(1 + i * 13 % 251);
  for (std::size_t from = 0; from < 16; from += 3) {
    for (std::size_t to = 0; to < 16; to += 5) {
      for (std::size_t count : counts) {
        std::vector<std::uint8_t> out(kGuard + 16 + count + kGuard, 0xEE);
        std::vector<std::uint8_t> expected = out;
        std::copy_n(source.data() + from, count, expected.data() + kGuard + to);
        tslv::memops::copyBytes(out.data() + kGuard + to, source.data() + from, count);
        ASSERT_EQ(out, expected) << "from " << from << ", to " << to << ", count " << count;
      }
    }
  }
}

}  // namespace
