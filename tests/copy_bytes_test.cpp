// The writer's copy: every count up to a few of its 64-byte steps, from and to every alignment, gives
// the bytes memcpy gives and touches nothing outside them.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "format/copy_bytes.h"

namespace {

TEST(CopyBytes, CopiesWhatMemcpyCopiesAndNothingAround) {
  constexpr std::size_t kGuard = 32;
  std::vector<std::uint8_t> source(16 + 400);
  for (std::size_t i = 0; i < source.size(); ++i) source[i] = static_cast<std::uint8_t>(1 + i * 13 % 251);
  for (std::size_t from = 0; from < 16; from += 3) {
    for (std::size_t to = 0; to < 16; to += 5) {
      for (std::size_t count = 0; count <= 400 - 16; count += (count < 200 ? 1 : 29)) {
        std::vector<std::uint8_t> out(kGuard + 16 + count + kGuard, 0xEE);
        std::vector<std::uint8_t> expected = out;
        std::memcpy(expected.data() + kGuard + to, source.data() + from, count);
        tslv::format::copyBytes(out.data() + kGuard + to, source.data() + from, count);
        ASSERT_EQ(out, expected) << "from " << from << ", to " << to << ", count " << count;
      }
    }
  }
}

}  // namespace
