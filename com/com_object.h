// SPDX-License-Identifier: MIT
// The small layer of a COM server: an object root with an atomic reference count, and the wrappers
// that give a class its IUnknown, standing alone or as part of an aggregate.
//
// A class built on ObjectRoot declares its interfaces and answers internalQueryInterface from its
// table, but leaves the three IUnknown methods to a wrapper:
//   StandaloneObject<T>  counts its own references and deletes itself at 0;
//   AggregatedObject<T>  is the inner IUnknown an outer object holds: it counts its own references,
//                        answers IUnknown with itself and everything else from T's table, while the
//                        T inside forwards QueryInterface, AddRef and Release to the outer object.
// Each raises the module's lock count for as long as it lives.
#pragma once

#include <atomic>
#include <new>
#include <utility>

#include "module_lock.h"
#include "tslv/platform.h"

namespace tslv::com {

class ObjectRoot {
 public:
  ObjectRoot() noexcept = default;
  ObjectRoot(const ObjectRoot&) = delete;
  ObjectRoot& operator=(const ObjectRoot&) = delete;

  ULONG internalAddRef() noexcept { return references_.fetch_add(1, std::memory_order_relaxed) + 1; }
  ULONG internalRelease() noexcept { return references_.fetch_sub(1, std::memory_order_acq_rel) - 1; }

  // The outer object of an aggregate; not counted: the outer object owns the aggregate.
  void setOuter(IUnknown* outer) noexcept { outer_ = outer; }
  IUnknown* outer() const noexcept { return outer_; }

 protected:
  ~ObjectRoot() = default;

 private:
  std::atomic<ULONG> references_{0};
  IUnknown* outer_ = nullptr;
};

template <class T>
class StandaloneObject final : public T {
 public:
  StandaloneObject() noexcept { lockModule(); }
  ~StandaloneObject() { unlockModule(); }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppvObject) noexcept override {
    return this->internalQueryInterface(riid, ppvObject);
  }
  ULONG STDMETHODCALLTYPE AddRef() noexcept override { return this->internalAddRef(); }
  ULONG STDMETHODCALLTYPE Release() noexcept override {
    const ULONG left = this->internalRelease();
    if (left == 0) delete this;
    return left;
  }

  // Makes an object and asks it for an interface; unless that succeeds, the object goes again.
  static HRESULT create(REFIID riid, void** ppvObject) noexcept {
    if (ppvObject == nullptr) return E_POINTER;
    *ppvObject = nullptr;
    auto* object = new (std::nothrow) StandaloneObject();
    if (object == nullptr) return E_OUTOFMEMORY;
    object->internalAddRef();  // held while it is asked
    const HRESULT hr = object->QueryInterface(riid, ppvObject);
    object->Release();
    return hr;
  }
};

template <class T>
class ContainedObject final : public T {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppvObject) noexcept override {
    return this->outer()->QueryInterface(riid, ppvObject);
  }
  ULONG STDMETHODCALLTYPE AddRef() noexcept override { return this->outer()->AddRef(); }
  ULONG STDMETHODCALLTYPE Release() noexcept override { return this->outer()->Release(); }
};

template <class T>
class AggregatedObject final : public IUnknown {
 public:
  explicit AggregatedObject(IUnknown* outer) noexcept {
    contained_.setOuter(outer);
    lockModule();
  }
  AggregatedObject(const AggregatedObject&) = delete;
  AggregatedObject& operator=(const AggregatedObject&) = delete;
  virtual ~AggregatedObject() { unlockModule(); }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppvObject) noexcept override {
    if (ppvObject == nullptr) return E_POINTER;
    *ppvObject = nullptr;
    if (IsEqualIID(riid, IID_IUnknown)) {
      *ppvObject = static_cast<IUnknown*>(this);
      AddRef();
      return S_OK;
    }
    return contained_.internalQueryInterface(riid, ppvObject);
  }
  ULONG STDMETHODCALLTYPE AddRef() noexcept override { return references_.fetch_add(1, std::memory_order_relaxed) + 1; }
  ULONG STDMETHODCALLTYPE Release() noexcept override {
    const ULONG left = references_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) delete this;
    return left;
  }

  // Makes the aggregate for an outer object, which may ask only for the inner IUnknown.
  static HRESULT create(IUnknown* outer, REFIID riid, void** ppvObject) noexcept {
    if (ppvObject == nullptr) return E_POINTER;
    *ppvObject = nullptr;
    auto* object = new (std::nothrow) AggregatedObject(outer);
    if (object == nullptr) return E_OUTOFMEMORY;
    object->AddRef();
    const HRESULT hr = object->QueryInterface(riid, ppvObject);
    object->Release();
    return hr;
  }

 private:
  std::atomic<ULONG> references_{0};
  ContainedObject<T> contained_;
};

}  // namespace tslv::com
