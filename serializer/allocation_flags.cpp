// SPDX-License-Identifier: MIT
#include "allocation_flags.h"

namespace tslv {

UINT readAllocationFlagsSetting() noexcept {
#if defined(_WIN32)
  OSVERSIONINFOW version{};
  version.dwOSVersionInfoSize = sizeof version;
  if (!GetVersionExW(&version) || version.dwPlatformId != VER_PLATFORM_WIN32_NT) return GMEM_MOVEABLE;

  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Marrowind\\TSLV", 0, KEY_READ, &key) != ERROR_SUCCESS) {
    return GMEM_FIXED;
  }
  DWORD type = 0;
  DWORD value = 0;
  DWORD size = sizeof value;
  const LONG status =
      RegQueryValueExW(key, L"AllocateMoveableMemory", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
  RegCloseKey(key);
  return (status == ERROR_SUCCESS && type == REG_DWORD && value == 1) ? GMEM_MOVEABLE : GMEM_FIXED;
#else
  return GMEM_MOVEABLE;
#endif
}

namespace {

// Read while the library is loaded, before any object can exist; only read after that.
const UINT allocationFlagsAtLoad = readAllocationFlagsSetting();

}  // namespace

UINT initReadAllocationFlags() noexcept { return allocationFlagsAtLoad; }

}  // namespace tslv
