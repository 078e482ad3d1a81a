// SPDX-License-Identifier: MIT
// The module's exported functions. On Windows the module is an in-process COM server that registers
// itself; elsewhere a shared library with the same class object, for C++ programs that use the
// component the same way.
#include "class_factory.h"
#include "com/module_lock.h"
#include "registration.h"
#include "tslv/istslv.h"

extern "C" {

HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv) {
  return tslv::server::getClassObject(rclsid, riid, ppv);
}

HRESULT STDAPICALLTYPE DllCanUnloadNow() { return tslv::com::moduleLockCount() == 0 ? S_OK : S_FALSE; }

#if defined(_WIN32)

HRESULT STDAPICALLTYPE DllRegisterServer() { return tslv::server::registerServer(); }

HRESULT STDAPICALLTYPE DllUnregisterServer() { return tslv::server::unregisterServer(); }

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) {
    tslv::server::setModuleInstance(instance);
    DisableThreadLibraryCalls(instance);
  }
  return TRUE;
}

#endif

}  // extern "C"
