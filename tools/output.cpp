// SPDX-License-Identifier: MIT
#include "output.h"

#include <cerrno>

namespace tslv::tool {

void Output::spill() {
  if (file_ == nullptr) {
    // An in-memory buffer grows from 0 to 65536, then doubles to 131072, keeping its contents.
    buffer_.resize(buffer_.size() < kSize ? kSize : buffer_.size() * 2);
    return;
  }
  direct(buffer_.data(), used_);
  // Reset even after a failed write, so later output is discarded.
  used_ = 0;
}

void Output::direct(const void* bytes, std::size_t count) {
  if (file_ == nullptr) {
    buffer_.resize(used_ + count);
    std::memcpy(buffer_.data() + used_, bytes, count);
    used_ += count;
    return;
  }
  if (failed_ || count == 0) return;
  errno = 0;
  if (std::fwrite(bytes, 1, count, file_) != count) {
    failed_ = true;
    error_ = errno;
  }
}

bool Output::finish() {
  if (file_ == nullptr) return true;
  spill();
  errno = 0;
  // Bytes that fwrite accepted may still sit in the stream's buffer and fail only now.
  if (!failed_ && std::fflush(file_) != 0) {
    failed_ = true;
    error_ = errno;
  }
  return !failed_;
}

}  // namespace tslv::tool
