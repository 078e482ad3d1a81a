// SPDX-License-Identifier: MIT
// The platform pieces the serializer builds on: the real Windows headers on Windows, our own
// stand-in elsewhere. It defines nothing that changes what <windows.h> declares (no NOMINMAX, no
// WIN32_LEAN_AND_MEAN): a client that includes it first still gets all of <windows.h> later.
#pragma once

#if defined(_WIN32)
#include <windows.h>
#include <objbase.h>
#include <objidl.h>
#include <oleauto.h>
#else
#include "win_standin.h"
#endif
