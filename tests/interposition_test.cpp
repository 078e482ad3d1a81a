// SPDX-License-Identifier: MIT
// libtslv.so with another library loaded before it (LD_PRELOAD) that defines SysAllocString and
// GlobalAlloc, whose calls are counted and fail. The object's BSTRs and its streams on global memory
// still come from the library's own functions, because its calls bind inside it. A client linked
// against the library asks for SysAllocString@TSLV_13: when the other library's names carry a version
// node of their own, the client gets the library's functions as well; when they carry none, the
// client's own calls go to the library loaded first, as LD_PRELOAD is meant to do, while the object's
// stay inside. TSLV_INTERPOSER says which of the two is loaded: "versioned" or "unversioned".
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "tslv/tslv.h"

namespace {

using Counter = int (*)();

Counter interposerCalls() { return reinterpret_cast<Counter>(dlsym(RTLD_DEFAULT, "tslv_interposer_calls")); }

bool versionedInterposer() {
  const char* kind = std::getenv("TSLV_INTERPOSER");
  return kind != nullptr && std::string(kind) == "versioned";
}

class Interposition : public testing::Test {
 protected:
  void SetUp() override {
    calls = interposerCalls();
    ASSERT_NE(calls, nullptr) << "the interposer is not loaded: run with LD_PRELOAD";
    // Loaded first: the name looked up in the process is the interposer's, not the library's own.
    void* library = dlopen(TSLV_SHARED_LIBRARY_SONAME, RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(library, nullptr) << dlerror();
    void* ours = dlvsym(library, "SysAllocString", "TSLV_13");
    dlclose(library);
    ASSERT_NE(ours, nullptr);
    ASSERT_NE(dlsym(RTLD_DEFAULT, "SysAllocString"), ours);
  }
  Counter calls = nullptr;
};

ISTSLV3* newObject() {
  IClassFactory* factory = nullptr;
  EXPECT_EQ(DllGetClassObject(CLSID_TSLV, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
  if (factory == nullptr) return nullptr;
  ISTSLV3* tslv = nullptr;
  EXPECT_EQ(factory->CreateInstance(nullptr, IID_ISTSLV3, reinterpret_cast<void**>(&tslv)), S_OK);
  factory->Release();
  return tslv;
}

TEST_F(Interposition, TheObjectsBstrsAndOutputComeFromTheLibrary) {
  const int before = calls();
  ISTSLV3* tslv = newObject();
  ASSERT_NE(tslv, nullptr);
  // SysAllocStringLen is the library's alone here.
  BSTR text = SysAllocStringLen(u"interposed", 10);
  ASSERT_NE(text, nullptr);
  // The object's own output grows on global memory; its BSTR out comes from SysAllocString's family.
  ASSERT_EQ(tslv->initWrite(), S_OK);
  ASSERT_EQ(tslv->startRecord(9, 1), S_OK);
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(tslv->saveBSTR(text), S_OK);
  ASSERT_EQ(tslv->endRecord(), S_OK);
  BYTE* bytes = nullptr;
  ULONG count = 0;
  ASSERT_EQ(tslv->getWriteBuf(&bytes, &count), S_OK);
  ASSERT_GT(count, 10000u);
  ASSERT_EQ(tslv->initRead(bytes, count), S_OK);
  CoTaskMemFree(bytes);
  TSLVHeaderDataTag hdr{};
  VARIANT_BOOL isEnd = 0;
  ASSERT_EQ(tslv->loadHeader(&hdr, &isEnd), S_OK);
  BSTR back = nullptr;
  ASSERT_EQ(tslv->loadBSTR(&back, &isEnd), S_OK);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(SysStringLen(back), 10u);
  EXPECT_EQ(std::memcmp(back, text, 20), 0);
  SysFreeString(back);
  SysFreeString(text);
  tslv->Release();
  EXPECT_EQ(calls(), before);
}

TEST_F(Interposition, AStreamOnGlobalMemoryOfItsOwnComesFromTheLibrary) {
  const int before = calls();
  IStream* stream = nullptr;
  ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &stream), S_OK);
  static const char kText[] = "bytes on the library's global memory";
  ULONG count = 0;
  ASSERT_EQ(stream->Write(kText, sizeof kText, &count), S_OK);
  EXPECT_EQ(count, sizeof kText);
  stream->Release();
  EXPECT_EQ(calls(), before);
}

TEST_F(Interposition, TheClientsOwnCallsFollowTheVersionNode) {
  const int before = calls();
  BSTR text = SysAllocString(u"client");
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, 16);
  if (versionedInterposer()) {
    // SysAllocString@TSLV_13 is not the other library's SysAllocString@@its own node.
    EXPECT_NE(text, nullptr);
    EXPECT_NE(block, nullptr);
    EXPECT_EQ(SysStringLen(text), 6u);
    EXPECT_EQ(calls(), before);
  } else {
    // An unversioned definition loaded first answers any version: LD_PRELOAD's purpose.
    EXPECT_EQ(text, nullptr);
    EXPECT_EQ(block, nullptr);
    EXPECT_EQ(calls(), before + 2);
  }
  SysFreeString(text);
  if (block != nullptr) GlobalFree(block);
}

}  // namespace
