// SPDX-License-Identifier: MIT
// The bytes of every record being written, in one growing global memory block.
//
// Open records lie one after another, each nested record behind the contents its parent had when it
// was opened; the innermost open record always ends where the buffer ends, so a value is saved by
// appending it. Capacity grows geometrically and is not the size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "memops/copy_bytes.h"
#include "tslv/platform.h"

namespace tslv {

class RecordBuffer {
 public:
  RecordBuffer() noexcept = default;
  RecordBuffer(const RecordBuffer&) = delete;
  RecordBuffer& operator=(const RecordBuffer&) = delete;
  ~RecordBuffer();

  std::size_t size() const noexcept { return size_; }
  std::size_t capacity() const noexcept { return capacity_; }
  BYTE* bytes() noexcept { return bytes_; }

  // Appends count bytes; false, with nothing appended, when the buffer cannot grow.
  bool append(const void* from, std::size_t count) noexcept {
    const std::size_t size = size_;
    if (count > capacity_ - size) return appendGrowing(from, count);
    if (count == 0) return true;
    // The size is stored from the register: the byte stores may alias it, and a reload would put a
    // second trip through memory on every save.
    memops::copyBytes(bytes_ + size, static_cast<const std::uint8_t*>(from), count);
    size_ = size + count;
    return true;
  }
  // Appends the first count (at most 4) of the 4 bytes given: one store of all four, the ones past
  // count left as room beyond the end.
  bool appendUpTo4(const std::uint8_t (&from)[4], std::size_t count) noexcept {
    const std::size_t size = size_;
    if (capacity_ - size < 4) return appendGrowing(from, count);
    std::memcpy(bytes_ + size, from, 4);
    size_ = size + count;
    return true;
  }
  // Appends the first count (at most 8) of the 8 bytes held in stored, in the order they lie in
  // memory: one store of all eight, the ones past count left as room beyond the end. The bytes come
  // in a register, so that a save keeps them out of memory until this one store.
  bool appendUpTo8(std::uint64_t stored, std::size_t count) noexcept {
    const std::size_t size = size_;
    if (capacity_ - size < 8) return appendGrowingUpTo8(stored, count);
    std::memcpy(bytes_ + size, &stored, 8);
    size_ = size + count;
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
  // Empties the buffer and lets its block go.
  void release() noexcept;

 private:
  bool reserve(std::size_t wanted, std::size_t added) noexcept;
  bool appendGrowing(const void* from, std::size_t count) noexcept;
  bool appendGrowingUpTo8(std::uint64_t stored, std::size_t count) noexcept;

  HGLOBAL block_ = nullptr;
  BYTE* bytes_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

}  // namespace tslv
