// The component as a Linux C++ program uses it: through libtslv.so's class object, as on Windows.
// Many threads at once create, use and release objects and class-object references; the module's
// lock count comes back to 0. Run under ThreadSanitizer as well.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "serializer/istslv.h"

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
