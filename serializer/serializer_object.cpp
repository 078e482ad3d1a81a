// The object's identity, its reference count and its creation.
#include <new>

#include "csstslv.h"

namespace tslv {

HRESULT STDMETHODCALLTYPE CSSTSLV::QueryInterface(REFIID riid, void** ppvObject) noexcept {
  if (ppvObject == nullptr) return E_POINTER;
  *ppvObject = nullptr;
  if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_ISTSLV3) || IsEqualIID(riid, IID_ISTSLV2) ||
      IsEqualIID(riid, IID_ISTSLV)) {
    *ppvObject = static_cast<ISTSLV3*>(this);
    AddRef();
    return S_OK;
  }
  return E_NOINTERFACE;
}

ULONG STDMETHODCALLTYPE CSSTSLV::AddRef() noexcept { return references_.fetch_add(1, std::memory_order_relaxed) + 1; }

ULONG STDMETHODCALLTYPE CSSTSLV::Release() noexcept {
  const ULONG left = references_.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (left == 0) delete this;
  return left;
}

HRESULT createSerializer(ISTSLV3** serializer) noexcept {
  if (serializer == nullptr) return E_POINTER;
  *serializer = new (std::nothrow) CSSTSLV();
  return *serializer != nullptr ? S_OK : E_OUTOFMEMORY;
}

}  // namespace tslv
