// SPDX-License-Identifier: MIT
// The module-wide GlobalAlloc flags of the copy that initRead makes of a caller's bytes.
#pragma once

#include "tslv/platform.h"

namespace tslv {

// GMEM_MOVEABLE or GMEM_FIXED, as the library's load found the machine's setting; every other block
// the object allocates is moveable whatever the setting.
UINT initReadAllocationFlags() noexcept;

// Reads the setting: HKEY_LOCAL_MACHINE\Software\Marrowind\TSLV, value AllocateMoveableMemory, a
// REG_DWORD of 1 for moveable blocks; anything else, or no value or key, for fixed ones. Outside the
// NT platform, and off Windows, where there is no registry, the blocks stay moveable.
UINT readAllocationFlagsSetting() noexcept;

}  // namespace tslv
