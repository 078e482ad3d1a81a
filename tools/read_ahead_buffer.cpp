// SPDX-License-Identifier: MIT
#include "read_ahead_buffer.h"

#include <algorithm>
#include <cstring>

namespace tslv::tool {

ReadAheadBuffer::ReadAheadBuffer(std::FILE* file, std::size_t chunk) : file_(file), storage_(chunk), chunk_(chunk) {
  buffer_ = storage_.data();
}

ReadAheadBuffer::ReadAheadBuffer(std::FILE* file, std::uint64_t start, std::uint64_t length, std::size_t chunk)
    : ReadAheadBuffer(file, chunk) {
  offset_ = start;
  left_ = length;
}

ReadAheadBuffer::ReadAheadBuffer(const std::uint8_t* bytes, std::size_t size, std::uint64_t offset)
    : buffer_(const_cast<std::uint8_t*>(bytes)), end_(size), offset_(offset), ended_(true) {}

std::size_t ReadAheadBuffer::fillMore(std::size_t count) {
  // Keep what is visible and make room behind it: move it to the front, and grow only while one value
  // asks to see more than the buffer holds, as its bytes arrive (a length read from the input is no
  // reason to allocate what the input may not hold).
  if (begin_ != 0) {
    std::memmove(buffer_, buffer_ + begin_, available());
    end_ -= begin_;
    begin_ = 0;
  }
  while (end_ < count && !ended_) {
    if (end_ == storage_.size()) {
      storage_.resize(std::min(std::max(storage_.size() * 2, chunk_), std::max(count, chunk_)));
      buffer_ = storage_.data();
    }
    const std::size_t room = static_cast<std::size_t>(std::min<std::uint64_t>(storage_.size() - end_, left_));
    const std::size_t got = room == 0 ? 0 : std::fread(buffer_ + end_, 1, room, file_);
    end_ += got;
    left_ -= got;
    if (got == 0) {
      ended_ = true;
      failed_ = room != 0 && std::ferror(file_) != 0;
    }
  }
  return available();
}

}  // namespace tslv::tool
