// SPDX-License-Identifier: MIT
#include "record_buffer.h"

#include <algorithm>

namespace tslv {

namespace {

constexpr std::size_t kSmallestCapacity = 4096;

}  // namespace

RecordBuffer::~RecordBuffer() { release(); }

// Resets the fields to those of a new buffer, so a second call frees nothing and later growth
// allocates afresh.
void RecordBuffer::release() noexcept {
  if (block_ != nullptr) {
    GlobalUnlock(block_);
    GlobalFree(block_);
  }
  block_ = nullptr;
  bytes_ = nullptr;
  size_ = 0;
  capacity_ = 0;
}

// The source must lie outside this buffer, since reserve may move the block before the copy.
bool RecordBuffer::appendGrowing(const void* from, std::size_t count) noexcept {
  if (!reserve(size_ + count, count)) return false;
  std::memcpy(bytes_ + size_, from, count);
  size_ += count;
  return true;
}

bool RecordBuffer::appendGrowingUpTo8(std::uint64_t stored, std::size_t count) noexcept {
  return appendGrowing(&stored, count);
}

bool RecordBuffer::reserve(std::size_t wanted, std::size_t added) noexcept {
  // Checked before wanted is used: the caller's size_ + count may already have wrapped to a small
  // number.
  if (added > static_cast<std::size_t>(-1) - size_) return false;
  std::size_t grown = std::max(wanted, kSmallestCapacity);
  // At capacity 4096 and size 4090, adding 10 wants 4100 and gets 8192; doubling is skipped where
  // it would overflow.
  if (capacity_ <= static_cast<std::size_t>(-1) / 2) grown = std::max(grown, capacity_ * 2);
  if (block_ == nullptr) {
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, grown);
    if (block == nullptr) return false;
    auto* bytes = static_cast<BYTE*>(GlobalLock(block));
    if (bytes == nullptr) {
      GlobalFree(block);
      return false;
    }
    block_ = block;
    bytes_ = bytes;
    capacity_ = grown;
    return true;
  }
  GlobalUnlock(block_);
  HGLOBAL block = GlobalReAlloc(block_, grown, GMEM_MOVEABLE);
  // A failed GlobalReAlloc leaves the old block valid, so that one is locked again and keeps its
  // bytes and capacity.
  if (block != nullptr) block_ = block;
  bytes_ = static_cast<BYTE*>(GlobalLock(block_));
  if (block == nullptr || bytes_ == nullptr) return false;
  capacity_ = grown;
  return true;
}

}  // namespace tslv
