// SPDX-License-Identifier: MIT
// The component as a Linux C++ program uses it: through libtslv.so's class object, as on Windows,
// with nothing but the public header. The platform functions a client calls are found under their
// plain names. Many threads at once create, use and release objects and class-object references;
// the module's lock count comes back to 0. Run under ThreadSanitizer as well.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "tslv/tslv.h"

namespace {

IClassFactory* classObject() {
  IClassFactory* factory = nullptr;
  EXPECT_EQ(DllGetClassObject(CLSID_TSLV, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
  return factory;
}

// Writes a record with a nested one and reads it back; false if anything differs.
bool roundTrip(ISTSLV3* tslv, LONG value) {
  if (tslv->initWrite() != S_OK || tslv->startRecord(7, 1360) != S_OK || tslv->saveLong(value) != S_OK ||
      tslv->startRecord(5000, 3) != S_OK || tslv->saveDouble(0.5) != S_OK || tslv->endRecord() != S_OK ||
      tslv->endRecord() != S_OK) {
    return false;
  }
  BYTE* bytes = nullptr;
  ULONG count = 0;
  if (tslv->getWriteBuf(&bytes, &count) != S_OK) return false;
  const bool attached = tslv->initRead(bytes, count) == S_OK;
  CoTaskMemFree(bytes);
  TSLVHeaderDataTag hdr{};
  VARIANT_BOOL isEnd = 0;
  LONG back = 0;
  double d = 0;
  return attached && tslv->loadHeader(&hdr, &isEnd) == S_OK && hdr.recordType == 7 &&
         tslv->loadLong(&back, &isEnd) == S_OK && back == value && tslv->readHeader(&hdr, &isEnd) == S_OK &&
         hdr.recordType == 5000 && tslv->loadDouble(&d, &isEnd) == S_OK && d == 0.5 && isEnd == 0;
}

TEST(SharedLibrary, AClientCreatesObjectsThroughTheClassObject) {
  EXPECT_EQ(DllCanUnloadNow(), S_OK);
  IClassFactory* factory = classObject();
  ASSERT_NE(factory, nullptr);
  EXPECT_EQ(DllCanUnloadNow(), S_FALSE);
  ISTSLV3* tslv = nullptr;
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_ISTSLV3, reinterpret_cast<void**>(&tslv)), S_OK);
  EXPECT_TRUE(roundTrip(tslv, 42));
  void* none = reinterpret_cast<void*>(1);
  EXPECT_EQ(factory->CreateInstance(nullptr, IID_IDispatch, &none), E_NOINTERFACE);
  EXPECT_EQ(none, nullptr);
  const IID other = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
  EXPECT_EQ(DllGetClassObject(other, IID_IClassFactory, &none), CLASS_E_CLASSNOTAVAILABLE);
  tslv->Release();
  factory->Release();
  EXPECT_EQ(DllCanUnloadNow(), S_OK);
}

TEST(SharedLibrary, ThePlatformFunctionsHaveTheirPlainNames) {
  void* library = dlopen(TSLV_SHARED_LIBRARY_SONAME, RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(library, nullptr) << dlerror();
  const struct {
    const char* name;
    const void* linked;
  } exports[] = {
      {"DllGetClassObject", reinterpret_cast<const void*>(&DllGetClassObject)},
      {"SysFreeString", reinterpret_cast<const void*>(&SysFreeString)},
      {"VariantClear", reinterpret_cast<const void*>(&VariantClear)},
      {"SystemTimeToVariantTime", reinterpret_cast<const void*>(&SystemTimeToVariantTime)},
      {"CreateStreamOnHGlobal", reinterpret_cast<const void*>(&CreateStreamOnHGlobal)},
  };
  for (const auto& entry : exports) {
    EXPECT_EQ(dlsym(library, entry.name), entry.linked) << entry.name;
  }
  // A program's own copy of an exported constant may stand elsewhere: compare the value.
  const void* iid = dlsym(library, "IID_ISTSLV3");
  ASSERT_NE(iid, nullptr);
  EXPECT_TRUE(IsEqualGUID(*static_cast<const IID*>(iid), IID_ISTSLV3));
  dlclose(library);
}

// A caller's bytes on global memory, through a stream the library makes, read with load(VARIANT)
// and freed with VariantClear.
TEST(SharedLibrary, InitReadsAStreamOnTheCallersGlobalMemory) {
  IClassFactory* factory = classObject();
  ASSERT_NE(factory, nullptr);
  ISTSLV3* tslv = nullptr;
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_ISTSLV3, reinterpret_cast<void**>(&tslv)), S_OK);
  factory->Release();

  // A record of type 5 holding the legacy string "ab": 40 05 03 61 62 00.
  static const BYTE record[] = {0x40, 0x05, 0x03, 0x61, 0x62, 0x00};
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, sizeof record);
  ASSERT_NE(block, nullptr);
  std::memcpy(GlobalLock(block), record, sizeof record);
  GlobalUnlock(block);
  IStream* stream = nullptr;
  ASSERT_EQ(CreateStreamOnHGlobal(block, FALSE, &stream), S_OK);
  ASSERT_EQ(tslv->init(stream), S_OK);
  stream->Release();  // the object holds its own reference

  TSLVHeaderDataTag hdr{};
  VARIANT_BOOL isEnd = 0;
  ASSERT_EQ(tslv->loadHeader(&hdr, &isEnd), S_OK);
  EXPECT_EQ(hdr.recordType, 5);
  EXPECT_EQ(hdr.byteValueLength, 3u);
  VARIANT value;
  VariantInit(&value);
  value.vt = VT_BSTR;
  value.bstrVal = nullptr;
  ASSERT_EQ(tslv->load(&value, &isEnd), S_OK);
  EXPECT_EQ(isEnd, 0);
  ASSERT_EQ(SysStringLen(value.bstrVal), 2u);
  EXPECT_TRUE(value.bstrVal[0] == u'a' && value.bstrVal[1] == u'b');
  EXPECT_EQ(VariantClear(&value), S_OK);
  EXPECT_EQ(value.vt, VT_EMPTY);
  tslv->Release();

  // The block stayed the caller's: still there, and freed here.
  EXPECT_EQ(GlobalSize(block), sizeof record);
  GlobalFree(block);
}

TEST(SharedLibrary, AStreamOnGlobalMemoryOfItsOwn) {
  EXPECT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, nullptr), E_INVALIDARG);
  IStream* stream = nullptr;
  ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &stream), S_OK);
  ULONG count = 0;
  ASSERT_EQ(stream->Write("TSLV", 4, &count), S_OK);
  EXPECT_EQ(count, 4u);
  LARGE_INTEGER start{};
  ASSERT_EQ(stream->Seek(start, STREAM_SEEK_SET, nullptr), S_OK);
  char back[8] = {};
  ASSERT_EQ(stream->Read(back, sizeof back, &count), S_OK);
  EXPECT_EQ(count, 4u);
  EXPECT_STREQ(back, "TSLV");
  stream->Release();
}

TEST(SharedLibrary, DateConversionsBothWays) {
  SYSTEMTIME leapDay{2024, 2, 0, 29, 12, 0, 0, 0};
  DATE date = 0;
  ASSERT_EQ(SystemTimeToVariantTime(&leapDay, &date), TRUE);
  EXPECT_EQ(date, 45351.5);
  SYSTEMTIME back{};
  ASSERT_EQ(VariantTimeToSystemTime(date, &back), TRUE);
  EXPECT_EQ(back.wYear, 2024);
  EXPECT_EQ(back.wMonth, 2);
  EXPECT_EQ(back.wDay, 29);
  EXPECT_EQ(back.wDayOfWeek, 4);  // a Thursday
  EXPECT_EQ(back.wHour, 12);
}

TEST(SharedLibrary, SixteenThreadsAtOnce) {
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 16; ++t) {
    threads.emplace_back([t, &failures] {
      for (int i = 0; i < 200; ++i) {
        IClassFactory* factory = classObject();
        if (factory == nullptr) {
          ++failures;
          continue;
        }
        if (i % 3 == 0) factory->LockServer(TRUE);
        ISTSLV3* tslv = nullptr;
        if (factory->CreateInstance(nullptr, IID_ISTSLV3, reinterpret_cast<void**>(&tslv)) != S_OK) {
          ++failures;
        } else {
          // A second reference from another interface, released in turn.
          ISupportErrorInfo* errorInfo = nullptr;
          if (tslv->QueryInterface(IID_ISupportErrorInfo, reinterpret_cast<void**>(&errorInfo)) != S_OK) ++failures;
          if (!roundTrip(tslv, t * 1000 + i)) ++failures;
          tslv->Release();
          if (errorInfo != nullptr) errorInfo->Release();
        }
        if (i % 3 == 0) factory->LockServer(FALSE);
        factory->Release();
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(DllCanUnloadNow(), S_OK);
}

}  // namespace
