// SPDX-License-Identifier: MIT
// Buffered output of the tool to a file or standard output. A write error is kept, not thrown: the
// writer goes on discarding, and the caller asks at the end (or now and then) whether it has failed.
// It is also the character stream RapidJSON's writer takes (Put, Flush).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

namespace tslv::tool {

class Output {
 public:
  using Ch = char;

  // Writes to file, which stays the caller's; or, with no file, collects everything in memory.
  explicit Output(std::FILE* file) : file_(file), buffer_(file == nullptr ? 0 : kSize) {}

  void Put(char c) {
    if (used_ == buffer_.size()) spill();
    buffer_[used_++] = c;
  }
  void write(const void* bytes, std::size_t count) {
    if (count == 0) return;
    if (buffer_.size() - used_ < count) {
      // Spilt, a file's buffer is empty and an in-memory one larger, but either may still lack room.
      spill();
      if (buffer_.size() - used_ < count) {
        direct(bytes, count);
        return;
      }
    }
    std::memcpy(buffer_.data() + used_, bytes, count);
    used_ += count;
  }
  void write(const char* text) { write(text, std::strlen(text)); }
  // Room for count characters at once, filled by the caller and then committed.
  char* reserve(std::size_t count) {
    if (buffer_.size() - used_ < count) spill();
    if (buffer_.size() - used_ < count) buffer_.resize(used_ + count);
    return buffer_.data() + used_;
  }
  void commit(std::size_t count) noexcept { used_ += count; }
  // One character into room that reserve() made.
  void putReserved(char c) noexcept { buffer_[used_++] = c; }

  void Flush() {}
  // Writes out what is buffered; false when this or an earlier write failed.
  bool finish();
  bool failed() const noexcept { return failed_; }
  int error() const noexcept { return error_; }
  // What an in-memory output holds.
  const std::vector<char>& collected() const noexcept { return buffer_; }
  std::size_t size() const noexcept { return used_; }
  // Forgets what an in-memory output holds.
  void clear() noexcept { used_ = 0; }

 private:
  static constexpr std::size_t kSize = 1 << 16;
  void spill();
  void direct(const void* bytes, std::size_t count);

  std::FILE* file_;
  std::vector<char> buffer_;
  std::size_t used_ = 0;
  bool failed_ = false;
  int error_ = 0;
};

}  // namespace tslv::tool
