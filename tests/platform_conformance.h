// SPDX-License-Identifier: MIT
// Where callers rely on the platform's behaviour, the stand-in's (off Windows) must be the same: one
// table of cases per rule, run natively against the stand-in (platform_conformance_test.cpp, also
// under AddressSanitizer) and on Windows against the platform itself, under Wine
// (platform_conformance_platform_test.cpp). A row the two do not share on purpose says so, and
// docs/com.md lists it; where Wine departs from Windows, the row follows Windows and is left out
// under Wine.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "tslv/platform.h"

namespace tslv::conformance {

#if defined(_WIN32)
#define TSLV_OLESTR(text) L##text
constexpr bool kStandIn = false;
inline bool underWine() {
  static const bool wine = GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
  return wine;
}
#else
#define TSLV_OLESTR(text) u##text
constexpr bool kStandIn = true;
inline bool underWine() { return false; }
#endif

// ---- SystemTimeToVariantTime: two-digit years ----------------------------------------------------

// The DATEs of January 1 of each year, from Python's date arithmetic (days since 1899-12-30).
TEST(PlatformConformance, TwoDigitYearsFollowTheWindow1930To2029) {
  struct Row {
    WORD year;
    DATE date;
    bool wineDiffers;  // Wine puts the pivot at 50
  } const rows[] = {
      {0, 36526, false},      // 2000
      {29, 47119, false},     // 2029
      {30, 10959, true},      // 1930 (the stand-in gave 2030)
      {49, 17899, true},      // 1949
      {50, 18264, false},     // 1950
      {90, 32874, false},     // 1990
      {99, 36161, false},     // 1999
      {100, -657434, false},  // 100 is itself
  };
  for (const Row& row : rows) {
    if (row.wineDiffers && underWine()) continue;
    SYSTEMTIME st = {row.year, 1, 0, 1, 0, 0, 0, 0};
    DATE date = -1;
    EXPECT_EQ(SystemTimeToVariantTime(&st, &date), TRUE) << row.year;
    EXPECT_EQ(date, row.date) << "year " << row.year;
  }
}

// ---- VariantClear --------------------------------------------------------------------------------

// An object that counts its references, as a VT_UNKNOWN or VT_DISPATCH holds it (VariantClear only
// calls Release, slot 2 of both).
class Counted : public IUnknown {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** ppv) override {
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references; }
  ULONG STDMETHODCALLTYPE Release() override { return --references; }
  ULONG references = 1;
};

// A record's description that counts RecordClear and Release.
class CountedRecordInfo : public IRecordInfo {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** ppv) override {
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references; }
  ULONG STDMETHODCALLTYPE Release() override { return --references; }
  HRESULT STDMETHODCALLTYPE RecordInit(PVOID) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE RecordClear(PVOID existing) override {
    cleared.push_back(existing);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE RecordCopy(PVOID, PVOID) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetGuid(GUID*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetName(BSTR*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetSize(ULONG*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetField(PVOID, LPCOLESTR, VARIANT*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetFieldNoCopy(PVOID, LPCOLESTR, VARIANT*, PVOID*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE PutField(ULONG, PVOID, LPCOLESTR, VARIANT*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE PutFieldNoCopy(ULONG, PVOID, LPCOLESTR, VARIANT*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetFieldNames(ULONG*, BSTR*) override { return E_NOTIMPL; }
  BOOL STDMETHODCALLTYPE IsMatchingType(IRecordInfo*) override { return FALSE; }
  PVOID STDMETHODCALLTYPE RecordCreate() override { return nullptr; }
  HRESULT STDMETHODCALLTYPE RecordCreateCopy(PVOID, PVOID*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE RecordDestroy(PVOID) override { return E_NOTIMPL; }
  ULONG references = 1;
  std::vector<PVOID> cleared;
};

TEST(PlatformConformance, VariantClearReleasesWhatTheVariantOwnsAndNothingElse) {
  enum class Holds { nothing, unknown, record, bstrByReference, unknownByReference };
  struct Row {
    VARTYPE vt;
    Holds holds;
    HRESULT result;
    VARTYPE after;
    ULONG references;  // of the object held, afterwards
    const char* what;
  } const rows[] = {
      {VT_UNKNOWN, Holds::unknown, S_OK, VT_EMPTY, 0, "VT_UNKNOWN: Release"},
      {VT_DISPATCH, Holds::unknown, S_OK, VT_EMPTY, 0, "VT_DISPATCH: Release"},
      {VT_UNKNOWN, Holds::nothing, S_OK, VT_EMPTY, 1, "VT_UNKNOWN holding null"},
      {VT_RECORD, Holds::record, S_OK, VT_EMPTY, 0, "VT_RECORD: RecordClear, then Release"},
      {VT_BYREF | VT_BSTR, Holds::bstrByReference, S_OK, VT_EMPTY, 1, "by reference: nothing freed"},
      {VT_BYREF | VT_UNKNOWN, Holds::unknownByReference, S_OK, VT_EMPTY, 1, "by reference: no Release"},
      {VT_BYREF | VT_I4, Holds::nothing, S_OK, VT_EMPTY, 1, "by reference to a long"},
      {VT_I8, Holds::nothing, S_OK, VT_EMPTY, 1, "VT_I8"},
      {VT_UI8, Holds::nothing, S_OK, VT_EMPTY, 1, "VT_UI8"},
      {VT_INT, Holds::nothing, S_OK, VT_EMPTY, 1, "VT_INT"},
      {VT_UINT, Holds::nothing, S_OK, VT_EMPTY, 1, "VT_UINT"},
      {VT_ERROR, Holds::nothing, S_OK, VT_EMPTY, 1, "VT_ERROR"},
      {VT_DECIMAL, Holds::nothing, S_OK, VT_EMPTY, 1, "VT_DECIMAL"},
      {0x0FFF, Holds::nothing, DISP_E_BADVARTYPE, 0x0FFF, 1, "no such type: refused, the variant kept"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Counted object;
    CountedRecordInfo info;
    int record = 0;
    BSTR text = SysAllocString(TSLV_OLESTR("kept"));
    IUnknown* pointed = &object;
    VARIANT v;
    std::memset(&v, 0, sizeof v);
    v.vt = row.vt;
    switch (row.holds) {
      case Holds::nothing:
        break;
      case Holds::unknown:
        v.punkVal = &object;
        break;
      case Holds::record:
#if defined(_WIN32)
        v.pvRecord = &record;
        v.pRecInfo = &info;
#else
        // Standard C++ has no nameless struct for the record's pair: the stand-in names it.
        v.brecVal.pvRecord = &record;
        v.brecVal.pRecInfo = &info;
#endif
        break;
      case Holds::bstrByReference:
        v.byref = &text;
        break;
      case Holds::unknownByReference:
        v.byref = &pointed;
        break;
    }
    EXPECT_EQ(VariantClear(&v), row.result);
    EXPECT_EQ(v.vt, row.after);
    if (row.holds == Holds::record) {
      EXPECT_EQ(info.references, 0u);
      ASSERT_EQ(info.cleared.size(), 1u);
      EXPECT_EQ(info.cleared[0], &record);
    } else {
      EXPECT_EQ(object.references, row.references);
    }
    // A string held by reference is still whole: freed here, once.
    EXPECT_EQ(SysStringLen(text), 4u);
    SysFreeString(text);
  }
}

// VT_ARRAY: the stand-in has no SAFEARRAY, and refuses the type (docs/com.md); the platform
// destroys the array.
TEST(PlatformConformance, VariantClearOfAnArrayIsRefusedByTheStandIn) {
  if (!kStandIn) GTEST_SKIP() << "a difference kept on purpose: the platform destroys the SAFEARRAY";
  VARIANT v;
  std::memset(&v, 0, sizeof v);
  v.vt = VT_ARRAY | VT_I4;
  EXPECT_EQ(VariantClear(&v), DISP_E_BADVARTYPE);
  EXPECT_EQ(v.vt, VT_ARRAY | VT_I4);
}

// ---- GlobalReAlloc -------------------------------------------------------------------------------

TEST(PlatformConformance, GlobalReAllocMovesNoBlockThatMustStay) {
  struct Row {
    UINT kind;  // GMEM_MOVEABLE or GMEM_FIXED
    bool locked;
    SIZE_T to;
    UINT flags;
    bool succeeds;
    const char* what;
  } const rows[] = {
      {GMEM_MOVEABLE, true, 1 << 20, 0, false, "locked moveable, grown without GMEM_MOVEABLE: NULL, unchanged"},
      {GMEM_MOVEABLE, true, 1 << 20, GMEM_MOVEABLE, true, "locked moveable, with GMEM_MOVEABLE: may move"},
      {GMEM_MOVEABLE, true, 8, 0, true, "locked moveable, shrunk: in place"},
      {GMEM_MOVEABLE, false, 1 << 20, 0, true, "unlocked moveable: the handle stays, the bytes may move"},
      {GMEM_FIXED, false, 1 << 20, 0, false, "fixed, grown without GMEM_MOVEABLE: NULL where it cannot grow in place"},
      {GMEM_FIXED, false, 8, 0, true, "fixed, shrunk: in place"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    HGLOBAL block = GlobalAlloc(row.kind, 64);
    ASSERT_NE(block, nullptr);
    BYTE* bytes = static_cast<BYTE*>(GlobalLock(block));
    ASSERT_NE(bytes, nullptr);
    for (int i = 0; i < 64; ++i) bytes[i] = static_cast<BYTE>(i);
    if (!row.locked) GlobalUnlock(block);
    HGLOBAL after = GlobalReAlloc(block, row.to, row.flags);
    EXPECT_EQ(after != nullptr, row.succeeds);
    if (after == nullptr) {
      // Unchanged: the same size, and the locked pointer still holds the bytes.
      EXPECT_EQ(GlobalSize(block), 64u);
      for (int i = 0; i < 64; ++i) ASSERT_EQ(bytes[i], i);
      after = block;
    } else if (row.kind == GMEM_FIXED || row.to < 64 || (row.locked && row.flags == 0)) {
      // A fixed block or a shrunk one has not moved.
      EXPECT_EQ(after, block);
      EXPECT_EQ(static_cast<BYTE*>(GlobalLock(after)), bytes);
      GlobalUnlock(after);
    }
    EXPECT_GE(GlobalSize(after), row.succeeds ? row.to : 64u);
    BYTE* now = static_cast<BYTE*>(GlobalLock(after));
    ASSERT_NE(now, nullptr);
    for (SIZE_T i = 0; i < std::min<SIZE_T>(64, row.succeeds ? row.to : 64); ++i) ASSERT_EQ(now[i], i);
    while (row.kind == GMEM_MOVEABLE && GlobalUnlock(after)) {
    }
    EXPECT_EQ(GlobalFree(after), nullptr);
  }
}

// ---- Freed handles -------------------------------------------------------------------------------

TEST(PlatformConformance, AFreedMoveableHandleIsRecognised) {
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, 16);
  ASSERT_NE(block, nullptr);
  ASSERT_EQ(GlobalFree(block), nullptr);
  // A failure returns the handle.
  EXPECT_EQ(GlobalFree(block), block);
  EXPECT_EQ(GlobalLock(block), nullptr);
  EXPECT_EQ(GlobalSize(block), 0u);
}

TEST(PlatformConformance, AStreamWhoseBlockTheCallerFreedTouchesNoFreedMemory) {
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, 16);
  ASSERT_NE(block, nullptr);
  IStream* stream = nullptr;
  ASSERT_EQ(CreateStreamOnHGlobal(block, FALSE, &stream), S_OK);
  ASSERT_EQ(GlobalFree(block), nullptr);
  BYTE buffer[8] = {};
  ULONG count = 99;
  EXPECT_EQ(stream->Read(buffer, sizeof buffer, &count), S_OK);
  EXPECT_EQ(count, 0u);
  ULARGE_INTEGER size;
  size.QuadPart = 64;
  EXPECT_EQ(stream->SetSize(size), E_OUTOFMEMORY);
  // Windows refuses the write too; Wine's stream answers S_OK for a write within its old size, and
  // is not asked here.
  if (!underWine()) {
    count = 99;
    EXPECT_EQ(stream->Write("abcd", 4, &count), E_OUTOFMEMORY);
    EXPECT_EQ(count, 0u);
  }
  EXPECT_EQ(stream->Read(buffer, sizeof buffer, &count), S_OK);
  EXPECT_EQ(count, 0u);
  stream->Release();
}

// The caller's block moves under the stream (GlobalReAlloc with GMEM_MOVEABLE): the stream reads the
// bytes where they are now.
TEST(PlatformConformance, AStreamFollowsACallersBlockThatMoved) {
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, 16);
  ASSERT_NE(block, nullptr);
  BYTE* bytes = static_cast<BYTE*>(GlobalLock(block));
  for (int i = 0; i < 16; ++i) bytes[i] = static_cast<BYTE>(0x40 + i);
  GlobalUnlock(block);
  IStream* stream = nullptr;
  ASSERT_EQ(CreateStreamOnHGlobal(block, FALSE, &stream), S_OK);
  ASSERT_EQ(GlobalReAlloc(block, 1 << 20, GMEM_MOVEABLE), block);
  BYTE back[16] = {};
  ULONG count = 0;
  EXPECT_EQ(stream->Read(back, sizeof back, &count), S_OK);
  EXPECT_EQ(count, 16u);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(back[i], 0x40 + i);
  stream->Release();
  EXPECT_EQ(GlobalFree(block), nullptr);
}

// ---- The stream's Seek and SetSize: 32-bit arguments ---------------------------------------------

TEST(PlatformConformance, StreamSeekTakesTheLowPartAsSigned32Bits) {
  struct Row {
    DWORD origin;
    DWORD lowPart;
    LONG highPart;
    HRESULT result;
    ULONGLONG position;  // afterwards; the stream holds 100 bytes and stands at 50 before
    const char* what;
  } const rows[] = {
      {STREAM_SEEK_CUR, 0xFFFFFFF4u, 0, S_OK, 38, "LowPart -12 from CUR: 12 bytes back (not 4 GiB on)"},
      {STREAM_SEEK_SET, 0x80000000u, 0, STG_E_SEEKERROR, 50, "LowPart 0x80000000 is negative"},
      {STREAM_SEEK_SET, 10, -1, S_OK, 10, "the HighPart is not looked at"},
      {STREAM_SEEK_SET, 10, 1, S_OK, 10, "not even when positive"},
      {STREAM_SEEK_END, static_cast<DWORD>(-100), 0, S_OK, 0, "back to the start from END"},
      {STREAM_SEEK_END, static_cast<DWORD>(-101), 0, STG_E_SEEKERROR, 50, "one before the start"},
      {STREAM_SEEK_CUR, 0x7FFFFFFFu, 0, S_OK, 50 + 0x7FFFFFFFull, "far past the end is allowed"},
      {3, 0, 0, STG_E_SEEKERROR, 50, "an origin past STREAM_SEEK_END"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    IStream* stream = nullptr;
    ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &stream), S_OK);
    std::vector<BYTE> bytes(100, 0x5A);
    ASSERT_EQ(stream->Write(bytes.data(), 100, nullptr), S_OK);
    LARGE_INTEGER move;
    move.QuadPart = 50;
    ASSERT_EQ(stream->Seek(move, STREAM_SEEK_SET, nullptr), S_OK);
    move.u.LowPart = row.lowPart;
    move.u.HighPart = row.highPart;
    EXPECT_EQ(stream->Seek(move, row.origin, nullptr), row.result);
    ULARGE_INTEGER position;
    move.QuadPart = 0;
    ASSERT_EQ(stream->Seek(move, STREAM_SEEK_CUR, &position), S_OK);
    EXPECT_EQ(position.QuadPart, row.position);
    stream->Release();
  }
}

TEST(PlatformConformance, StreamSetSizeIgnoresTheHighPart) {
  IStream* stream = nullptr;
  ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &stream), S_OK);
  ULARGE_INTEGER size;
  size.u.LowPart = 20;
  size.u.HighPart = 0xFFFFFFFFu;
  EXPECT_EQ(stream->SetSize(size), S_OK);
  STATSTG stat;
  ASSERT_EQ(stream->Stat(&stat, STATFLAG_NONAME), S_OK);
  EXPECT_EQ(stat.cbSize.QuadPart, 20u);
  stream->Release();
}

// ---- A caller's fixed block under a stream -------------------------------------------------------

// The stand-in's stream never moves a caller's fixed block, whose handle is its address and which
// the caller could not find again (no GetHGlobalFromStream): SetSize beyond it fails, and so does a
// write past it; the size stays. Under AddressSanitizer a write beyond the 1-byte block would show.
TEST(PlatformConformance, AStreamDoesNotGrowACallersFixedBlock) {
  if (!kStandIn) GTEST_SKIP() << "the platform's stream may move a fixed block to a handle of its own";
  HGLOBAL block = GlobalAlloc(GMEM_FIXED, 1);
  ASSERT_NE(block, nullptr);
  IStream* stream = nullptr;
  ASSERT_EQ(CreateStreamOnHGlobal(block, FALSE, &stream), S_OK);
  ULARGE_INTEGER size;
  size.QuadPart = 0x8000;
  EXPECT_EQ(stream->SetSize(size), E_OUTOFMEMORY);
  STATSTG stat;
  ASSERT_EQ(stream->Stat(&stat, STATFLAG_NONAME), S_OK);
  EXPECT_EQ(stat.cbSize.QuadPart, 1u);
  std::vector<BYTE> bytes(0x8000, 0xA5);
  ULONG written = 99;
  EXPECT_EQ(stream->Write(bytes.data(), 0x8000, &written), E_OUTOFMEMORY);
  EXPECT_EQ(written, 0u);
  EXPECT_EQ(stream->Write(bytes.data(), 1, &written), S_OK);
  stream->Release();
  EXPECT_EQ(GlobalSize(block), 1u);
  EXPECT_EQ(*static_cast<BYTE*>(block), 0xA5);
  GlobalFree(block);
}

}  // namespace tslv::conformance
