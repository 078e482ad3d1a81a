// SPDX-License-Identifier: MIT
// The platform pieces the serializer builds on: the real Windows headers on Windows, our own
// stand-in elsewhere.
#pragma once

#if defined(_WIN32)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <objbase.h>
#include <objidl.h>
#include <oleauto.h>
#else
#include "win_standin.h"
#endif
