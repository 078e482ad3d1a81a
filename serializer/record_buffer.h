// The bytes of every record being written, in one growing global memory block.
//
// Open records lie one after another, each nested record behind the contents its parent had when it
// was opened; the innermost open record always ends where the buffer ends, so a value is saved by
// appending it. Capacity grows geometrically and is not the size.
#pragma once

#include <cstddef>
#include <cstring>

#include "platform/platform.h"

namespace tslv {

class RecordBuffer {
 public:
  RecordBuffer() noexcept = default;
  RecordBuffer(const RecordBuffer&) = delete;
  RecordBuffer& operator=(const RecordBuffer&) = delete;
  ~RecordBuffer();

  std::size_t size() const noexcept { return size_; }
  BYTE* bytes() noexcept { return bytes_; }

  // Appends count bytes; false, with nothing appended, when the buffer cannot grow.
  bool append(const void* from, std::size_t count) noexcept {
    if (count == 0) return true;
    if (count > capacity_ - size_ && !reserve(size_ + count, count)) return false;
    std::memcpy(bytes_ + size_, from, count);
    size_ += count;
    return true;
  }
  // Appends count bytes of unspecified value, for room to be filled in later.
  bool appendRoom(std::size_t count) noexcept {
    if (count > capacity_ - size_ && !reserve(size_ + count, count)) return false;
    size_ += count;
    return true;
  }
  void truncate(std::size_t size) noexcept {
    if (size < size_) size_ = size;
  }

 private:
  bool reserve(std::size_t wanted, std::size_t added) noexcept;

  HGLOBAL block_ = nullptr;
  BYTE* bytes_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

}  // namespace tslv
