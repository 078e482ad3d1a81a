// SPDX-License-Identifier: MIT
// The tool's buffered output holds, in memory or in a file, exactly the bytes written to it, whatever
// the sizes of the writes against its buffer.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tools/output.h"

namespace {

using tslv::tool::Output;

TEST(ToolOutput, HoldsEveryWriteWhateverItsSize) {
  // Sizes around the 64 KiB buffer: a write larger than what is free, yet smaller than the buffer
  // once it has grown, among them.
  const std::vector<std::vector<std::size_t>> cases = {
      {60000, 100000}, {65535, 1, 65536}, {1, 131071, 3}, {200000}, {0, 65536, 0, 65537}, {40000, 40000, 40000, 90000},
  };
  for (const auto& sizes : cases) {
    std::string expected;
    for (const std::size_t size : sizes) {
      for (std::size_t i = 0; i < size; ++i) expected += static_cast<char>('a' + (expected.size() * 7 + i) % 26);
    }
    Output memory(nullptr);
    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    Output toFile(file);
    std::size_t at = 0;
    for (const std::size_t size : sizes) {
      memory.write(expected.data() + at, size);
      toFile.write(expected.data() + at, size);
      at += size;
    }
    EXPECT_EQ(std::string(memory.collected().data(), memory.size()), expected) << sizes.size();
    ASSERT_TRUE(toFile.finish());
    std::string written(expected.size() + 1, '\0');
    std::rewind(file);
    written.resize(std::fread(written.data(), 1, written.size(), file));
    std::fclose(file);
    EXPECT_EQ(written, expected) << sizes.size();
  }
}

}  // namespace
