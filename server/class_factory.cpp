// SPDX-License-Identifier: MIT
#include "class_factory.h"

#include <memory>
#include <mutex>

#include "com/com_object.h"
#include "serializer/csstslv.h"

namespace tslv::server {

// Serves COM's class-object requests: getClassObject checks the class, fetches the one kept
// factory and queries it for the caller's interface, and CreateInstance then makes the serializer
// objects. Client references and LockServer calls both feed the module lock, while the reference
// held by keptClassObject does not.
HRESULT STDMETHODCALLTYPE ClassFactory::QueryInterface(REFIID riid, void** ppvObject) noexcept {
  if (ppvObject == nullptr) return E_POINTER;
  *ppvObject = nullptr;
  if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, IID_IClassFactory)) return E_NOINTERFACE;
  *ppvObject = static_cast<IClassFactory*>(this);
  AddRef();
  return S_OK;
}

ULONG STDMETHODCALLTYPE ClassFactory::AddRef() noexcept {
  const ULONG count = references_.fetch_add(1, std::memory_order_relaxed) + 1;
  // Only the step from 1 to 2 locks: the kept reference takes 0 to 1 without a lock, the first
  // client's makes 2 and locks, and a third adds no further lock.
  if (count == 2) com::lockModule();
  return count;
}

ULONG STDMETHODCALLTYPE ClassFactory::Release() noexcept {
  const ULONG count = references_.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (count == 1) com::unlockModule();
  // Zero is reached once the kept reference goes too, normally from the destructor of
  // keptClassObject.
  if (count == 0) delete this;
  return count;
}

HRESULT STDMETHODCALLTYPE ClassFactory::CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppvObject) noexcept {
  if (ppvObject == nullptr) return E_POINTER;
  *ppvObject = nullptr;
  // An outer object may ask only for the aggregate's inner IUnknown.
  if (pUnkOuter != nullptr && !IsEqualIID(riid, IID_IUnknown)) return CLASS_E_NOAGGREGATION;
  if (pUnkOuter != nullptr) return com::AggregatedObject<CSSTSLV>::create(pUnkOuter, riid, ppvObject);
  return com::StandaloneObject<CSSTSLV>::create(riid, ppvObject);
}

HRESULT STDMETHODCALLTYPE ClassFactory::LockServer(BOOL fLock) noexcept {
  if (fLock) {
    com::lockModule();
  } else {
    com::unlockModule();
  }
  return S_OK;
}

namespace {

// The class object, made on the first request and kept until the module goes.
class KeptClassObject {
 public:
  ~KeptClassObject() {
    if (factory_ != nullptr) factory_->Release();
  }
  ClassFactory* get() noexcept {
    // Concurrent first requests wait here for one construction. A failed allocation also completes
    // the call, so later requests find null again and getClassObject answers E_OUTOFMEMORY.
    std::call_once(made_, [this] {
      factory_ = new (std::nothrow) ClassFactory();
      if (factory_ != nullptr) factory_->AddRef();
    });
    return factory_;
  }

 private:
  std::once_flag made_;
  ClassFactory* factory_ = nullptr;
};

KeptClassObject keptClassObject;

}  // namespace

HRESULT getClassObject(REFCLSID rclsid, REFIID riid, void** ppv) noexcept {
  if (ppv == nullptr) return E_POINTER;
  *ppv = nullptr;
  if (!IsEqualGUID(rclsid, CLSID_TSLV)) return CLASS_E_CLASSNOTAVAILABLE;
  ClassFactory* factory = keptClassObject.get();
  if (factory == nullptr) return E_OUTOFMEMORY;
  // The caller's reference comes from QueryInterface; an unsupported interface leaves the count
  // unchanged and *ppv null.
  return factory->QueryInterface(riid, ppv);
}

}  // namespace tslv::server
