// SPDX-License-Identifier: MIT
// A counted reference to a COM object: one AddRef when a reference is taken, one Release when it is
// dropped, so that no path leaks or releases twice.
#pragma once

#include <utility>

#include "tslv/platform.h"

namespace tslv {

template <class T>
class ComPtr {
 public:
  ComPtr() noexcept = default;
  ComPtr(std::nullptr_t) noexcept {}
  // Takes a reference of its own to p.
  explicit ComPtr(T* p) noexcept : p_(p) {
    if (p_ != nullptr) p_->AddRef();
  }
  ComPtr(const ComPtr& other) noexcept : ComPtr(other.p_) {}
  ComPtr(ComPtr&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  ~ComPtr() { reset(); }

  ComPtr& operator=(ComPtr other) noexcept {
    std::swap(p_, other.p_);
    return *this;
  }

  // Adopts a reference that the caller already holds.
  static ComPtr adopt(T* p) noexcept {
    ComPtr result;
    result.p_ = p;
    return result;
  }

  void reset() noexcept {
    // The field is emptied before the release, so that nothing reached from the release sees a
    // pointer to an object on its way out.
    if (T* old = std::exchange(p_, nullptr)) old->Release();
  }

  // Hands the reference to the caller.
  T* detach() noexcept { return std::exchange(p_, nullptr); }

  T* get() const noexcept { return p_; }
  T* operator->() const noexcept { return p_; }
  explicit operator bool() const noexcept { return p_ != nullptr; }

  // The address of an empty pointer, for out-arguments that deliver a new reference.
  T** put() noexcept {
    reset();
    return &p_;
  }

 private:
  T* p_ = nullptr;
};

}  // namespace tslv
