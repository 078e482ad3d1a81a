// SPDX-License-Identifier: MIT
// Stand-in for the few Windows platform pieces the serializer uses, for builds off Windows.
//
// Names, values and layouts follow the platform's published definitions so that code written against
// them compiles unchanged here. Only what the code calls is declared. On this build OLECHAR is
// char16_t (UTF-16 code units, as on Windows), and ULONG / LONG are 32 bits wide.
//
// It compiles as C++ and as C (C11). In C, as the platform's headers give it: REFIID is a pointer,
// IsEqualGUID takes two pointers, and each interface is a struct whose lpVtbl points at its table
// of functions (win_standin_c.h; the Interface_Method macros with COBJMACROS).
#pragma once

#if defined(_WIN32)
#error "win_standin.h is for builds off Windows; include platform.h instead"
#endif

#include <stddef.h>
#include <stdint.h>
#if defined(__cplusplus)
#include <cstddef>
#include <cstdint>
#else
#include <string.h>
#include <uchar.h>
#endif

// What the shared library of the component gives its clients: these functions and identifiers, so
// that a client frees what the component allocates with the same code. They have C linkage, as on
// Windows, so that a C program or dlsym finds them by their plain names.
#if defined(__cplusplus)
#define TSLV_PLATFORM_API extern "C" __attribute__((visibility("default")))
#else
#define TSLV_PLATFORM_API extern __attribute__((visibility("default")))
#endif

// ---- Basic types -------------------------------------------------------------------------------

typedef int32_t HRESULT;
typedef uint8_t BYTE;
typedef char CHAR;
typedef short SHORT;
typedef unsigned short USHORT;
typedef uint16_t WORD;
typedef uint32_t DWORD;
typedef int32_t LONG;
typedef uint32_t ULONG;
typedef int64_t LONGLONG;
typedef uint64_t ULONGLONG;
typedef int32_t BOOL;
typedef unsigned int UINT;
typedef int INT;
typedef float FLOAT;
typedef double DOUBLE;
typedef size_t SIZE_T;
typedef short VARIANT_BOOL;
typedef double DATE;
typedef char16_t OLECHAR;
typedef OLECHAR* LPOLESTR;
typedef const OLECHAR* LPCOLESTR;
typedef OLECHAR* BSTR;
typedef void* PVOID;
typedef void* LPVOID;
typedef void* HGLOBAL;

#define TRUE 1
#define FALSE 0
#define VARIANT_TRUE ((VARIANT_BOOL)-1)
#define VARIANT_FALSE ((VARIANT_BOOL)0)

// Calling-convention and declaration markers: empty off Windows.
#define STDMETHODCALLTYPE
#define STDAPICALLTYPE
#define WINAPI

// ---- HRESULT values ----------------------------------------------------------------------------

#define SUCCEEDED(hr) (((HRESULT)(hr)) >= 0)
#define FAILED(hr) (((HRESULT)(hr)) < 0)

#define S_OK ((HRESULT)0)
#define S_FALSE ((HRESULT)1)
#define E_NOTIMPL ((HRESULT)0x80004001L)
#define E_NOINTERFACE ((HRESULT)0x80004002L)
#define E_POINTER ((HRESULT)0x80004003L)
#define E_FAIL ((HRESULT)0x80004005L)
#define E_UNEXPECTED ((HRESULT)0x8000FFFFL)
#define E_OUTOFMEMORY ((HRESULT)0x8007000EL)
#define E_INVALIDARG ((HRESULT)0x80070057L)
#define DISP_E_BADVARTYPE ((HRESULT)0x80020008L)
#define STG_E_INVALIDFUNCTION ((HRESULT)0x80030001L)
#define STG_E_INVALIDPOINTER ((HRESULT)0x80030009L)
#define STG_E_SEEKERROR ((HRESULT)0x80030019L)
#define STG_E_MEDIUMFULL ((HRESULT)0x80030070L)
#define CLASS_E_NOAGGREGATION ((HRESULT)0x80040110L)
#define CLASS_E_CLASSNOTAVAILABLE ((HRESULT)0x80040111L)

// ---- GUID --------------------------------------------------------------------------------------

typedef struct GUID {
  uint32_t Data1;
  uint16_t Data2;
  uint16_t Data3;
  uint8_t Data4[8];
} GUID;
typedef GUID IID;
typedef GUID CLSID;
#if defined(__cplusplus)
typedef const GUID& REFGUID;
typedef const IID& REFIID;
typedef const CLSID& REFCLSID;

inline bool IsEqualGUID(REFGUID a, REFGUID b) noexcept {
  if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) return false;
  for (int i = 0; i < 8; ++i) {
    if (a.Data4[i] != b.Data4[i]) return false;
  }
  return true;
}
inline bool IsEqualIID(REFIID a, REFIID b) noexcept { return IsEqualGUID(a, b); }
inline bool operator==(REFGUID a, REFGUID b) noexcept { return IsEqualGUID(a, b); }
#else
typedef const GUID* REFGUID;
typedef const IID* REFIID;
typedef const CLSID* REFCLSID;

static inline int IsEqualGUID(REFGUID a, REFGUID b) { return memcmp(a, b, sizeof(GUID)) == 0; }
static inline int IsEqualIID(REFIID a, REFIID b) { return IsEqualGUID(a, b); }
#endif

TSLV_PLATFORM_API const IID IID_IUnknown;
TSLV_PLATFORM_API const IID IID_ISequentialStream;
TSLV_PLATFORM_API const IID IID_IStream;
TSLV_PLATFORM_API const IID IID_ISupportErrorInfo;
TSLV_PLATFORM_API const IID IID_IClassFactory;
TSLV_PLATFORM_API const IID IID_IDispatch;

// ---- 64-bit integers as the stream interfaces pass them ----------------------------------------

typedef union LARGE_INTEGER {
  struct {
    DWORD LowPart;
    LONG HighPart;
  } u;
  LONGLONG QuadPart;
} LARGE_INTEGER;
typedef union ULARGE_INTEGER {
  struct {
    DWORD LowPart;
    DWORD HighPart;
  } u;
  ULONGLONG QuadPart;
} ULARGE_INTEGER;

typedef struct FILETIME {
  DWORD dwLowDateTime;
  DWORD dwHighDateTime;
} FILETIME;

// ---- IUnknown and the stream interfaces --------------------------------------------------------

typedef struct IUnknown IUnknown;
typedef struct ISequentialStream ISequentialStream;
typedef struct IStream IStream;
typedef struct ISupportErrorInfo ISupportErrorInfo;
typedef struct IClassFactory IClassFactory;

typedef enum STREAM_SEEK { STREAM_SEEK_SET = 0, STREAM_SEEK_CUR = 1, STREAM_SEEK_END = 2 } STREAM_SEEK;
typedef enum STGTY { STGTY_STORAGE = 1, STGTY_STREAM = 2, STGTY_LOCKBYTES = 3, STGTY_PROPERTY = 4 } STGTY;
typedef enum STATFLAG { STATFLAG_DEFAULT = 0, STATFLAG_NONAME = 1, STATFLAG_NOOPEN = 2 } STATFLAG;
typedef enum LOCKTYPE { LOCK_WRITE = 1, LOCK_EXCLUSIVE = 2, LOCK_ONLYONCE = 4 } LOCKTYPE;

typedef struct STATSTG {
  LPOLESTR pwcsName;
  DWORD type;
  ULARGE_INTEGER cbSize;
  FILETIME mtime;
  FILETIME ctime;
  FILETIME atime;
  DWORD grfMode;
  DWORD grfLocksSupported;
  CLSID clsid;
  DWORD grfStateBits;
  DWORD reserved;
} STATSTG;

#if defined(__cplusplus)
struct IUnknown {
  virtual HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppvObject) = 0;
  virtual ULONG STDMETHODCALLTYPE AddRef() = 0;
  virtual ULONG STDMETHODCALLTYPE Release() = 0;

 protected:
  ~IUnknown() = default;
};

struct ISequentialStream : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Read(void* pv, ULONG cb, ULONG* pcbRead) = 0;
  virtual HRESULT STDMETHODCALLTYPE Write(const void* pv, ULONG cb, ULONG* pcbWritten) = 0;

 protected:
  ~ISequentialStream() = default;
};

struct IStream : public ISequentialStream {
  virtual HRESULT STDMETHODCALLTYPE Seek(LARGE_INTEGER dlibMove, DWORD dwOrigin, ULARGE_INTEGER* plibNewPosition) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetSize(ULARGE_INTEGER libNewSize) = 0;
  virtual HRESULT STDMETHODCALLTYPE CopyTo(IStream* pstm, ULARGE_INTEGER cb, ULARGE_INTEGER* pcbRead,
                                           ULARGE_INTEGER* pcbWritten) = 0;
  virtual HRESULT STDMETHODCALLTYPE Commit(DWORD grfCommitFlags) = 0;
  virtual HRESULT STDMETHODCALLTYPE Revert() = 0;
  virtual HRESULT STDMETHODCALLTYPE LockRegion(ULARGE_INTEGER libOffset, ULARGE_INTEGER cb, DWORD dwLockType) = 0;
  virtual HRESULT STDMETHODCALLTYPE UnlockRegion(ULARGE_INTEGER libOffset, ULARGE_INTEGER cb, DWORD dwLockType) = 0;
  virtual HRESULT STDMETHODCALLTYPE Stat(STATSTG* pstatstg, DWORD grfStatFlag) = 0;
  virtual HRESULT STDMETHODCALLTYPE Clone(IStream** ppstm) = 0;

 protected:
  ~IStream() = default;
};

struct ISupportErrorInfo : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE InterfaceSupportsErrorInfo(REFIID riid) = 0;

 protected:
  ~ISupportErrorInfo() = default;
};

struct IClassFactory : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppvObject) = 0;
  virtual HRESULT STDMETHODCALLTYPE LockServer(BOOL fLock) = 0;

 protected:
  ~IClassFactory() = default;
};
#endif

// ---- Automation types the interfaces name ------------------------------------------------------

typedef struct IRecordInfo IRecordInfo;
typedef struct IDispatch IDispatch;  // only held and released here, as an IUnknown
typedef struct ITypeInfo ITypeInfo;  // only named by IRecordInfo

typedef unsigned short VARTYPE;
typedef enum VARENUM {
  VT_EMPTY = 0,
  VT_NULL = 1,
  VT_I2 = 2,
  VT_I4 = 3,
  VT_R4 = 4,
  VT_R8 = 5,
  VT_CY = 6,
  VT_DATE = 7,
  VT_BSTR = 8,
  VT_DISPATCH = 9,
  VT_ERROR = 10,
  VT_BOOL = 11,
  VT_UNKNOWN = 13,
  VT_DECIMAL = 14,
  VT_I1 = 16,
  VT_UI1 = 17,
  VT_UI2 = 18,
  VT_UI4 = 19,
  VT_I8 = 20,
  VT_UI8 = 21,
  VT_INT = 22,
  VT_UINT = 23,
  VT_RECORD = 36,
  VT_ARRAY = 0x2000,
  VT_BYREF = 0x4000
} VARENUM;

// A record held by a variant: the widest member of its value.
typedef struct tagBRECORD {
  PVOID pvRecord;
  IRecordInfo* pRecInfo;
} tagBRECORD;

// The type, three reserved words, then the value: 24 bytes on 64-bit, 16 on 32-bit, the value at
// offset 8. The platform reaches the members through nameless unions and structs; here the value
// union alone is nameless, which gives the same spellings (v.vt, v.lVal) in standard C++ and C11.
typedef struct tagVARIANT {
  VARTYPE vt;
  WORD wReserved1;
  WORD wReserved2;
  WORD wReserved3;
  union {
    LONGLONG llVal;
    ULONGLONG ullVal;
    LONG lVal;
    INT intVal;
    UINT uintVal;
    HRESULT scode;
    IUnknown* punkVal;
    IDispatch* pdispVal;
    BYTE bVal;
    SHORT iVal;
    FLOAT fltVal;
    DOUBLE dblVal;
    DATE date;
    BSTR bstrVal;
    PVOID byref;
    CHAR cVal;
    USHORT uiVal;
    ULONG ulVal;
    tagBRECORD brecVal;
  };
} VARIANT;
#if defined(__cplusplus)
static_assert(sizeof(VARIANT) == 8 + 2 * sizeof(void*), "VARIANT: the platform's size");
#else
_Static_assert(sizeof(VARIANT) == 8 + 2 * sizeof(void*), "VARIANT: the platform's size");
#endif

// What a VT_RECORD variant holds beside its record: VariantClear calls RecordClear and Release.
#if defined(__cplusplus)
struct IRecordInfo : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE RecordInit(PVOID pvNew) = 0;
  virtual HRESULT STDMETHODCALLTYPE RecordClear(PVOID pvExisting) = 0;
  virtual HRESULT STDMETHODCALLTYPE RecordCopy(PVOID pvExisting, PVOID pvNew) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetGuid(GUID* pguid) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetName(BSTR* pbstrName) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetSize(ULONG* pcbSize) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetTypeInfo(ITypeInfo** ppTypeInfo) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetField(PVOID pvData, LPCOLESTR szFieldName, VARIANT* pvarField) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetFieldNoCopy(PVOID pvData, LPCOLESTR szFieldName, VARIANT* pvarField,
                                                   PVOID* ppvDataCArray) = 0;
  virtual HRESULT STDMETHODCALLTYPE PutField(ULONG wFlags, PVOID pvData, LPCOLESTR szFieldName, VARIANT* pvarField) = 0;
  virtual HRESULT STDMETHODCALLTYPE PutFieldNoCopy(ULONG wFlags, PVOID pvData, LPCOLESTR szFieldName,
                                                   VARIANT* pvarField) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetFieldNames(ULONG* pcNames, BSTR* rgBstrNames) = 0;
  virtual BOOL STDMETHODCALLTYPE IsMatchingType(IRecordInfo* pRecordInfo) = 0;
  virtual PVOID STDMETHODCALLTYPE RecordCreate() = 0;
  virtual HRESULT STDMETHODCALLTYPE RecordCreateCopy(PVOID pvSource, PVOID* ppvDest) = 0;
  virtual HRESULT STDMETHODCALLTYPE RecordDestroy(PVOID pvRecord) = 0;

 protected:
  ~IRecordInfo() = default;
};
#else
#include "win_standin_c.h"
#endif

typedef struct SYSTEMTIME {
  WORD wYear;
  WORD wMonth;
  WORD wDayOfWeek;
  WORD wDay;
  WORD wHour;
  WORD wMinute;
  WORD wSecond;
  WORD wMilliseconds;
} SYSTEMTIME;

// A DATE counts days from 1899-12-30 00:00; its fraction is the time of day. Both return TRUE or
// FALSE; VariantTimeToSystemTime takes years 100 to 9999 and resolves to the second.
TSLV_PLATFORM_API INT VariantTimeToSystemTime(DATE vtime, SYSTEMTIME* lpSystemTime);
TSLV_PLATFORM_API INT SystemTimeToVariantTime(SYSTEMTIME* lpSystemTime, DATE* pvtime);

// VariantInit makes a variant VT_EMPTY. VariantClear frees what a variant owns and leaves it VT_EMPTY:
// the string of a VT_BSTR; a Release of a VT_UNKNOWN's or VT_DISPATCH's interface; RecordClear and
// Release for a VT_RECORD. A by-reference variant (VT_BYREF | t) owns nothing, and the other
// by-value types nothing either. VT_ARRAY (no SAFEARRAY here) and a type the platform does not know
// give DISP_E_BADVARTYPE and leave the variant as it was.
TSLV_PLATFORM_API void VariantInit(VARIANT* pvarg);
TSLV_PLATFORM_API HRESULT VariantClear(VARIANT* pvarg);

// ---- BSTR ----------------------------------------------------------------------------------------
// A BSTR points at its first unit; the byte length stands in the 4 bytes before it, and a 0 unit
// follows the last. A null BSTR is the empty string.

TSLV_PLATFORM_API BSTR SysAllocString(const OLECHAR* psz);
TSLV_PLATFORM_API BSTR SysAllocStringLen(const OLECHAR* strIn, UINT ui);
TSLV_PLATFORM_API void SysFreeString(BSTR bstrString);
TSLV_PLATFORM_API UINT SysStringLen(BSTR pbstr);

// ---- Global memory -----------------------------------------------------------------------------
// A fixed block's handle is the address of its bytes; a moveable block's handle is an opaque token
// that GlobalLock turns into an address. A moveable block of 0 bytes is valid, but has no address:
// GlobalLock returns null for it. A handle that is no block (freed already) is recognised: GlobalFree
// returns it, GlobalLock and GlobalReAlloc give null, GlobalSize 0. GlobalReAlloc without
// GMEM_MOVEABLE moves nothing that must stay: a locked moveable block or a fixed one shrinks in
// place and does not grow (null, the block unchanged).

#define GMEM_FIXED 0x0000u
#define GMEM_MOVEABLE 0x0002u
#define GMEM_ZEROINIT 0x0040u

TSLV_PLATFORM_API HGLOBAL GlobalAlloc(UINT uFlags, SIZE_T dwBytes);
TSLV_PLATFORM_API HGLOBAL GlobalReAlloc(HGLOBAL hMem, SIZE_T dwBytes, UINT uFlags);
TSLV_PLATFORM_API SIZE_T GlobalSize(HGLOBAL hMem);
TSLV_PLATFORM_API LPVOID GlobalLock(HGLOBAL hMem);
TSLV_PLATFORM_API BOOL GlobalUnlock(HGLOBAL hMem);
TSLV_PLATFORM_API HGLOBAL GlobalFree(HGLOBAL hMem);

// ---- COM task allocator ------------------------------------------------------------------------

TSLV_PLATFORM_API LPVOID CoTaskMemAlloc(SIZE_T cb);
TSLV_PLATFORM_API void CoTaskMemFree(LPVOID pv);

// ---- A stream on global memory -----------------------------------------------------------------
// The stream reads and writes the block from its start, and its size is the block's at first; writes
// past the end grow a moveable block (by more than they need: the stream's size is what Stat says,
// not GlobalSize), and fail with E_OUTOFMEMORY on a caller's fixed one, which must keep its address.
// With a null handle the stream makes an empty block of its own, freed with the stream. Otherwise
// fDeleteOnRelease says whether the stream frees the caller's block with its last reference. As the
// platform's: Seek takes the move's LowPart as a signed 32-bit number and SetSize the new size's
// LowPart (the HighParts are not looked at); an origin past STREAM_SEEK_END gives STG_E_SEEKERROR;
// once the caller has freed the block, Read gives S_OK and 0 bytes, Write and SetSize E_OUTOFMEMORY.
// Clone answers E_NOTIMPL. A null ppstm gives E_INVALIDARG.
TSLV_PLATFORM_API HRESULT CreateStreamOnHGlobal(HGLOBAL hGlobal, BOOL fDeleteOnRelease, IStream** ppstm);
