// SPDX-License-Identifier: MIT
// The serializer's interfaces as C++ callers compile against them. Each interface extends the one
// before, so one pointer serves as all three; the first 54 methods after IUnknown's keep their places
// for callers built against ISTSLV alone.
//
// On Windows each interface carries its identifier as MIDL_INTERFACE gives it, so that __uuidof and
// IID_PPV_ARGS work with it (MSVC reads __declspec(uuid), mingw-w64 its __CRT_UUID_DECL).
//
// In C (off Windows; on Windows C clients have widl's tslv_h.h) the same interfaces are structs
// whose lpVtbl points at their table of functions, as widl writes them (istslv_c.h):
//   ISTSLV3_saveLong(tslv, 42) with COBJMACROS, or tslv->lpVtbl->saveLong(tslv, 42).
#pragma once

#include "platform.h"

typedef struct TSLVHeaderDataTag {
  unsigned short recordType;
  unsigned short schema;
  ULONG byteValueLength;  // length of the record's contents
  ULONG headerLength;     // bytes the header took
} TSLVHeaderDataTag;

#if defined(__cplusplus)
#define TSLV_EXTERN_C extern "C"
#elif defined(_WIN32)
#error "C clients on Windows include widl's tslv/tslv_h.h"
#else
#define TSLV_EXTERN_C extern
#endif

// Given to clients of the shared library off Windows.
#if defined(_WIN32)
#define TSLV_IDENTIFIER_API
#else
#define TSLV_IDENTIFIER_API __attribute__((visibility("default")))
#endif

TSLV_EXTERN_C TSLV_IDENTIFIER_API const IID IID_ISTSLV;
TSLV_EXTERN_C TSLV_IDENTIFIER_API const IID IID_ISTSLV2;
TSLV_EXTERN_C TSLV_IDENTIFIER_API const IID IID_ISTSLV3;
TSLV_EXTERN_C TSLV_IDENTIFIER_API const CLSID CLSID_TSLV;

#if !defined(_WIN32)
// The exports of libtslv.so, through which clients reach the class object as COM does on Windows.
TSLV_EXTERN_C TSLV_IDENTIFIER_API HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv);
TSLV_EXTERN_C TSLV_IDENTIFIER_API HRESULT DllCanUnloadNow(void);
#endif

#if !defined(__cplusplus)
typedef struct ISTSLV ISTSLV;
typedef struct ISTSLV2 ISTSLV2;
typedef struct ISTSLV3 ISTSLV3;
#include "istslv_c.h"
#else

#if defined(_WIN32)
#define TSLV_INTERFACE(iid) MIDL_INTERFACE(iid)
#else
#define TSLV_INTERFACE(iid) struct
#endif

// The interfaces as the type library lays them out, a method a line: scripts/c-interfaces.py reads
// them to write the C tables, and clang-format would take the macros for expressions.
// clang-format off
TSLV_INTERFACE("894AD88F-8B22-11D3-A65D-00902771E565") ISTSLV : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE get_UnreadBytesForCurRec(ULONG* pVal) = 0;
  virtual HRESULT STDMETHODCALLTYPE loadHeader(TSLVHeaderDataTag* hdr, VARIANT_BOOL* vbIsEnd) = 0;
  virtual HRESULT STDMETHODCALLTYPE startRecord(unsigned short recordType_, unsigned short schema) = 0;
  virtual HRESULT STDMETHODCALLTYPE endRecord() = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Size(ULONG* pVal) = 0;
  virtual HRESULT STDMETHODCALLTYPE initRead(BYTE* bStream, ULONG ulLength) = 0;
  virtual HRESULT STDMETHODCALLTYPE close() = 0;
  virtual HRESULT STDMETHODCALLTYPE reset() = 0;
  virtual HRESULT STDMETHODCALLTYPE seek(LONG byteLength) = 0;
  virtual HRESULT STDMETHODCALLTYPE loadBlock(BYTE* buffer, ULONG blockSize, VARIANT_BOOL* vbIsEnd) = 0;
  virtual HRESULT STDMETHODCALLTYPE load(VARIANT* vtParam, VARIANT_BOOL* vbIsEnd) = 0;
  virtual HRESULT STDMETHODCALLTYPE loadDateTime(DATE* date, VARIANT_BOOL* vbIsEnd) = 0;
  virtual HRESULT STDMETHODCALLTYPE loadTime(DATE* date, VARIANT_BOOL* vbIsEnd) = 0;
  virtual HRESULT STDMETHODCALLTYPE loadTwip(LONG* td, VARIANT_BOOL* vbIsEnd) = 0;
  virtual HRESULT STDMETHODCALLTYPE loadTwipPoint(LONG* tpx, LONG* tpy, VARIANT_BOOL* vbIsEnd) = 0;
  virtual HRESULT STDMETHODCALLTYPE loadTwipRect(LONG* trTop, LONG* trBottom, LONG* trLeft, LONG* trRight,
                                                 VARIANT_BOOL* vbIsEnd) = 0;
  virtual HRESULT STDMETHODCALLTYPE loadTwipSize(LONG* tscx, LONG* tscy, VARIANT_BOOL* vbIsEnd) = 0;
  virtual HRESULT STDMETHODCALLTYPE loadEnum(int* e, VARIANT_BOOL* vbIsEnd) = 0;
  virtual HRESULT STDMETHODCALLTYPE loadDouble(double* aVal, VARIANT_BOOL* vbIsEnd) = 0;
  virtual HRESULT STDMETHODCALLTYPE loadFloat(float* aVal, VARIANT_BOOL* vbIsEnd) = 0;
  virtual HRESULT STDMETHODCALLTYPE loadBSTR(BSTR* aVal, VARIANT_BOOL* vbIsEnd) = 0;
  virtual HRESULT STDMETHODCALLTYPE loadByte(BYTE* aVal, VARIANT_BOOL* vbIsEnd) = 0;
  virtual HRESULT STDMETHODCALLTYPE loadLong(LONG* aVal, VARIANT_BOOL* vbIsEnd) = 0;
  virtual HRESULT STDMETHODCALLTYPE loadULong(ULONG* aVal, VARIANT_BOOL* vbIsEnd) = 0;
  virtual HRESULT STDMETHODCALLTYPE loadShort(short* aVal, VARIANT_BOOL* vbIsEnd) = 0;
  virtual HRESULT STDMETHODCALLTYPE loadUShort(unsigned short* aVal, VARIANT_BOOL* vbIsEnd) = 0;
  virtual HRESULT STDMETHODCALLTYPE loadDate(DATE* date, VARIANT_BOOL* isEnd) = 0;
  virtual HRESULT STDMETHODCALLTYPE loadChar(BYTE* aVal, VARIANT_BOOL* isEnd) = 0;
  virtual HRESULT STDMETHODCALLTYPE loadSChar(signed char* aVal, VARIANT_BOOL* isEnd) = 0;
  virtual HRESULT STDMETHODCALLTYPE load8_16(unsigned short* aVal, VARIANT_BOOL* isEnd) = 0;
  virtual HRESULT STDMETHODCALLTYPE load16_32(ULONG* aVal, VARIANT_BOOL* isEnd) = 0;
  virtual HRESULT STDMETHODCALLTYPE save16_8(short aVal) = 0;
  virtual HRESULT STDMETHODCALLTYPE save32_16(LONG aVal) = 0;
  virtual HRESULT STDMETHODCALLTYPE initWrite() = 0;
  virtual HRESULT STDMETHODCALLTYPE saveByte(BYTE aVal) = 0;
  virtual HRESULT STDMETHODCALLTYPE saveBlock(BYTE* aBuf, ULONG ulLength) = 0;
  virtual HRESULT STDMETHODCALLTYPE saveChar(BYTE aVal) = 0;
  virtual HRESULT STDMETHODCALLTYPE saveSChar(signed char aVal) = 0;
  virtual HRESULT STDMETHODCALLTYPE saveDouble(double aVal) = 0;
  virtual HRESULT STDMETHODCALLTYPE saveShort(short aVal) = 0;
  virtual HRESULT STDMETHODCALLTYPE saveUShort(unsigned short aVal) = 0;
  virtual HRESULT STDMETHODCALLTYPE saveLong(LONG aVal) = 0;
  virtual HRESULT STDMETHODCALLTYPE saveULong(ULONG aVal) = 0;
  virtual HRESULT STDMETHODCALLTYPE saveEnum(int aVal) = 0;
  virtual HRESULT STDMETHODCALLTYPE saveBSTR(BSTR aVal) = 0;
  virtual HRESULT STDMETHODCALLTYPE saveDate(DATE aDate) = 0;
  virtual HRESULT STDMETHODCALLTYPE saveTime(DATE aDate) = 0;
  virtual HRESULT STDMETHODCALLTYPE saveDateTime(DATE aDate) = 0;
  virtual HRESULT STDMETHODCALLTYPE saveTwip(LONG aVal) = 0;
  virtual HRESULT STDMETHODCALLTYPE saveTwipSize(LONG tscx, LONG tscy) = 0;
  virtual HRESULT STDMETHODCALLTYPE saveTwipPoint(LONG tpx, LONG tpy) = 0;
  virtual HRESULT STDMETHODCALLTYPE saveTwipRect(LONG trTop, LONG trBottom, LONG trLeft, LONG trRight) = 0;
  virtual HRESULT STDMETHODCALLTYPE init(IStream* pStream) = 0;
  virtual HRESULT STDMETHODCALLTYPE getWriteBuf(BYTE** pBuf, ULONG* pcActual) = 0;

 protected:
  ~ISTSLV() = default;
};

TSLV_INTERFACE("0DACDEC1-877B-11D5-A854-0003471233F3") ISTSLV2 : public ISTSLV {
  // bStream carries a global memory handle, although the interface declares a byte pointer.
  virtual HRESULT STDMETHODCALLTYPE initRead2(BYTE* bStream, ULONG ulLength) = 0;
  virtual HRESULT STDMETHODCALLTYPE readHeader(TSLVHeaderDataTag* hdr, VARIANT_BOOL* vbIsEnd) = 0;

 protected:
  ~ISTSLV2() = default;
};

TSLV_INTERFACE("C57F988E-E735-4CC6-9D18-E228F442EFE6") ISTSLV3 : public ISTSLV2 {
  virtual HRESULT STDMETHODCALLTYPE loadString(ISequentialStream* pStream, VARIANT_BOOL* vbIsEnd) = 0;

 protected:
  ~ISTSLV3() = default;
};
  // clang-format on

#if defined(_WIN32) && defined(__CRT_UUID_DECL)
__CRT_UUID_DECL(ISTSLV, 0x894AD88F, 0x8B22, 0x11D3, 0xA6, 0x5D, 0x00, 0x90, 0x27, 0x71, 0xE5, 0x65)
__CRT_UUID_DECL(ISTSLV2, 0x0DACDEC1, 0x877B, 0x11D5, 0xA8, 0x54, 0x00, 0x03, 0x47, 0x12, 0x33, 0xF3)
__CRT_UUID_DECL(ISTSLV3, 0xC57F988E, 0xE735, 0x4CC6, 0x9D, 0x18, 0xE2, 0x28, 0xF4, 0x42, 0xEF, 0xE6)
#endif

#endif  // __cplusplus
