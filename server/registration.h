// SPDX-License-Identifier: MIT
// Registering and unregistering the module: its registry script, its type library, and the
// re-registration of a server of the same class that remains.
#pragma once

#include "tslv/platform.h"

namespace tslv::server {

#if defined(_WIN32)

void setModuleInstance(HINSTANCE instance) noexcept;

HRESULT registerServer() noexcept;
HRESULT unregisterServer() noexcept;

// After unregistering: when a registration of the class remains in the 64-bit or the 32-bit registry
// view, has the system's registration tool register that server again, hidden, without waiting.
void reregisterRemainingServer() noexcept;

#endif

}  // namespace tslv::server
