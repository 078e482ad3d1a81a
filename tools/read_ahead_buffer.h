// SPDX-License-Identifier: MIT
// The input of a dump, read once from front to back through a buffer of its own: a regular file and
// a pipe alike. The buffer holds what the reader asks to see at once and no more, so memory is bounded
// by the largest value looked at, not by the input.
//
// It reads ahead: fill() takes as much of a file as the buffer has room for, whatever was asked. That
// is right for a tool that reads its input once to the end, and the opposite of what the serializer's
// ByteSource promises its caller (never a byte beyond what a load asks for), hence its own name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace tslv::tool {

class ReadAheadBuffer {
 public:
  // Reads from file, which stays the caller's.
  explicit ReadAheadBuffer(std::FILE* file, std::size_t chunk = 1 << 20);
  // Reads at most length bytes from file, whose next byte is the input's offset start (a dump's
  // --offset and --length).
  ReadAheadBuffer(std::FILE* file, std::uint64_t start, std::uint64_t length, std::size_t chunk = 1 << 20);
  // Reads from bytes in memory, which stay the caller's, as if they started at offset.
  ReadAheadBuffer(const std::uint8_t* bytes, std::size_t size, std::uint64_t offset = 0);

  // Makes at least count bytes visible unless the input ends first; returns how many are visible.
  std::size_t fill(std::size_t count) { return available() >= count || ended_ ? available() : fillMore(count); }
  const std::uint8_t* data() const noexcept { return buffer_ + begin_; }
  std::size_t available() const noexcept { return end_ - begin_; }
  void consume(std::size_t count) noexcept {
    begin_ += count;
    offset_ += count;
  }
  // The input's offset of data().
  std::uint64_t offset() const noexcept { return offset_; }
  // True once the input has ended (everything it held has been made visible).
  bool ended() const noexcept { return ended_; }
  // True when reading failed (not at the end); errno tells why.
  bool failed() const noexcept { return failed_; }

 private:
  std::size_t fillMore(std::size_t count);

  std::FILE* file_ = nullptr;
  std::vector<std::uint8_t> storage_;
  std::uint8_t* buffer_ = nullptr;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  std::size_t chunk_ = 0;
  std::uint64_t offset_ = 0;
  std::uint64_t left_ = UINT64_MAX;  // bytes the file may still give
  bool ended_ = false;
  bool failed_ = false;
};

}  // namespace tslv::tool
