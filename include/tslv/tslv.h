// SPDX-License-Identifier: MIT
// The TSLV serializer for its clients: the one header to include.
//
// It declares the interfaces ISTSLV, ISTSLV2 and ISTSLV3, the header record TSLVHeaderDataTag and the
// identifiers IID_ISTSLV, IID_ISTSLV2, IID_ISTSLV3 and CLSID_TSLV. On Windows it brings in the
// platform's COM headers; elsewhere it declares the exports of libtslv.so: DllGetClassObject and
// DllCanUnloadNow, and the platform types and functions a client needs beside them (BSTRs,
// VARIANTs, DATE conversions, the task allocator, global memory, CreateStreamOnHGlobal).
//
// Windows clients link the identifiers (libtslv_identifiers.a, or tslv::tslv through CMake) and
// ole32, oleaut32 and uuid, and create the object with CoCreateInstance. Linux clients link
// libtslv.so (-ltslv, or tslv::tslv, or pkg-config tslv) and reach the class object through
// DllGetClassObject.
#pragma once

// The library's version: 13.0.3. The DLL and its assembly carry it with a build number as their
// file version, 13.0.3.612.
#define TSLV_VERSION_MAJOR 13
#define TSLV_VERSION_MINOR 0
#define TSLV_VERSION_PATCH 3
#define TSLV_VERSION_BUILD 612
#define TSLV_VERSION_STRING "13.0.3"

#include "istslv.h"
