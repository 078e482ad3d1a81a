// SPDX-License-Identifier: MIT
// The class object of TSLV: makes serializer objects, standing alone or inside an aggregate.
#pragma once

#include <atomic>

#include "tslv/platform.h"

namespace tslv::server {

class ClassFactory final : public IClassFactory {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppvObject) noexcept override;
  // The module keeps one reference for as long as it is loaded; each reference beyond it holds the
  // module's lock count.
  ULONG STDMETHODCALLTYPE AddRef() noexcept override;
  ULONG STDMETHODCALLTYPE Release() noexcept override;
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppvObject) noexcept override;
  HRESULT STDMETHODCALLTYPE LockServer(BOOL fLock) noexcept override;

 private:
  std::atomic<ULONG> references_{0};
};

// Hands out the class object of a class of this module.
HRESULT getClassObject(REFCLSID rclsid, REFIID riid, void** ppv) noexcept;

}  // namespace tslv::server
