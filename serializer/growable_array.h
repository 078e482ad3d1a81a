// SPDX-License-Identifier: MIT
// The serializer's one way to allocate memory of its own that is not a stream's: a growable array
// whose growth reports failure instead of throwing. Stream memory (the main stream's block, the
// record buffer) is global memory, as the platform's streams are.
#pragma once

#include <algorithm>
#include <cstddef>
#include <memory>
#include <new>

namespace tslv {

template <class T>
class GrowableArray {
 public:
  GrowableArray() noexcept = default;
  GrowableArray(const GrowableArray&) = delete;
  GrowableArray& operator=(const GrowableArray&) = delete;

  std::size_t size() const noexcept { return size_; }
  std::size_t capacity() const noexcept { return capacity_; }
  bool empty() const noexcept { return size_ == 0; }
  T* data() noexcept { return items_.get(); }
  const T* data() const noexcept { return items_.get(); }
  T& operator[](std::size_t i) noexcept { return items_[i]; }
  const T& operator[](std::size_t i) const noexcept { return items_[i]; }
  T* begin() noexcept { return items_.get(); }
  T* end() noexcept { return items_.get() + size_; }
  T& back() noexcept { return items_[size_ - 1]; }

  // Room for count more items behind the size, the capacity at least doubling when it grows. False,
  // with nothing changed, when the new capacity would pass largest or cannot be allocated.
  bool reserveMore(std::size_t count, std::size_t largest = kLargest) noexcept {
    if (count <= capacity_ - size_) return true;
    if (count > largest || size_ > largest - count || capacity_ > largest / 2) return false;
    const std::size_t capacity = std::max(size_ + count, capacity_ * 2);
    std::unique_ptr<T[]> items(new (std::nothrow) T[capacity]);
    if (!items) return false;
    std::move(items_.get(), items_.get() + size_, items.get());
    items_ = std::move(items);
    capacity_ = capacity;
    return true;
  }
  bool push(const T& item, std::size_t largest = kLargest) noexcept {
    if (!reserveMore(1, largest)) return false;
    items_[size_++] = item;
    return true;
  }
  // Counts count more items, already written into the room behind the size.
  void grow(std::size_t count) noexcept { size_ += count; }
  void truncate(std::size_t size) noexcept { size_ = std::min(size, size_); }

 private:
  static constexpr std::size_t kLargest = static_cast<std::size_t>(-1) / sizeof(T);

  std::unique_ptr<T[]> items_;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

}  // namespace tslv
