// SPDX-License-Identifier: MIT
// The object's interface table and its creation.
#include "csstslv.h"

namespace tslv {

HRESULT CSSTSLV::internalQueryInterface(REFIID riid, void** ppvObject) noexcept {
  if (ppvObject == nullptr) return E_POINTER;
  *ppvObject = nullptr;
  IUnknown* found = nullptr;
  // All four IIDs get the same ISTSLV3 pointer, so its method table must begin with those of the
  // older interfaces; IUnknown queries thus always yield one identity.
  if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_ISTSLV3) || IsEqualIID(riid, IID_ISTSLV2) ||
      IsEqualIID(riid, IID_ISTSLV)) {
    found = static_cast<ISTSLV3*>(this);
  } else if (IsEqualIID(riid, IID_ISupportErrorInfo)) {
    found = static_cast<ISupportErrorInfo*>(this);
  } else {
    return E_NOINTERFACE;
  }
  // The caller owns this reference and must release it.
  found->AddRef();
  *ppvObject = found;
  return S_OK;
}

HRESULT STDMETHODCALLTYPE CSSTSLV::InterfaceSupportsErrorInfo(REFIID riid) noexcept {
  // Exact match only: IID_ISTSLV2 and IID_ISTSLV3 give S_FALSE, though internalQueryInterface
  // accepts both.
  return IsEqualIID(riid, IID_ISTSLV) ? S_OK : S_FALSE;
}

HRESULT createSerializer(ISTSLV3** serializer) noexcept {
  return com::StandaloneObject<CSSTSLV>::create(IID_ISTSLV3, reinterpret_cast<void**>(serializer));
}

}  // namespace tslv
