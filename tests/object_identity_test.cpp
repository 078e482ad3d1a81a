// SPDX-License-Identifier: MIT
// The object's COM identity: which pointer answers which identifier, error information, reference
// counts and the module lock, standing alone and inside an aggregate.
#include <gtest/gtest.h>

#include "com/com_object.h"
#include "serializer_fixture.h"

namespace {

using namespace tslv::test;

// Checks which pointer a serializer answers for each interface and how references and the module
// lock follow, first standing alone, then inside an aggregate under Outer. Both tests note the
// module lock count first, expect one more while the object lives, and the first value again after
// the last Release. kOther is an identifier the object must refuse.
const IID kOther = {0x12345678, 0x1234, 0x5678, {1, 2, 3, 4, 5, 6, 7, 8}};

// Returns the pointer without keeping its reference, so it is fit for comparing, or for use while
// something else keeps the object alive. p starts non-null so that a failed query must clear it.
IUnknown* ask(IUnknown* from, REFIID iid) {
  void* p = reinterpret_cast<void*>(1);
  const HRESULT hr = from->QueryInterface(iid, &p);
  if (FAILED(hr)) {
    EXPECT_EQ(p, nullptr);
    return nullptr;
  }
  static_cast<IUnknown*>(p)->Release();
  return static_cast<IUnknown*>(p);
}

TEST(ObjectIdentity, OnePointerForTheSerializerInterfacesAnotherForErrorInfo) {
  const LONG locksBefore = tslv::com::moduleLockCount();
  {
    auto object = newSerializer();
    EXPECT_EQ(tslv::com::moduleLockCount(), locksBefore + 1);
    IUnknown* identity = ask(object.get(), IID_IUnknown);
    IUnknown* errorInfo = ask(object.get(), IID_ISupportErrorInfo);
    ASSERT_NE(errorInfo, nullptr);
    EXPECT_NE(errorInfo, identity);
    // Asking from either pointer must lead to the same answers, so a caller can get from one to
    // the other and back.
    for (IUnknown* from : {static_cast<IUnknown*>(object.get()), errorInfo}) {
      for (const IID* iid : {&IID_IUnknown, &IID_ISTSLV, &IID_ISTSLV2, &IID_ISTSLV3}) {
        EXPECT_EQ(ask(from, *iid), identity);
      }
      EXPECT_EQ(ask(from, IID_ISupportErrorInfo), errorInfo);
      EXPECT_EQ(ask(from, IID_IDispatch), nullptr);
      EXPECT_EQ(ask(from, kOther), nullptr);
      EXPECT_EQ(from->QueryInterface(IID_ISTSLV, nullptr), E_POINTER);
    }
    auto* support = static_cast<ISupportErrorInfo*>(errorInfo);
    EXPECT_EQ(support->InterfaceSupportsErrorInfo(IID_ISTSLV), S_OK);
    for (const IID* iid : {&IID_ISTSLV2, &IID_ISTSLV3, &IID_IUnknown, &IID_ISupportErrorInfo}) {
      EXPECT_EQ(support->InterfaceSupportsErrorInfo(*iid), S_FALSE);
    }
    // References count for the whole object, whichever pointer takes them.
    EXPECT_EQ(errorInfo->AddRef(), 2u);
    EXPECT_EQ(object->Release(), 1u);
    // Without this the smart pointer would release a second time at the end of the scope.
    object.detach();  // the reference left is the one errorInfo took
    EXPECT_EQ(tslv::com::moduleLockCount(), locksBefore + 1);
    EXPECT_EQ(errorInfo->Release(), 0u);
  }
  EXPECT_EQ(tslv::com::moduleLockCount(), locksBefore);
}

// An outer object of the test's own, which keeps the aggregate's inner IUnknown and counts the
// references that reach it.
struct Outer final : IUnknown {
  // Starts at 1 for the test itself. Outer lives on the stack, so Release only counts and deletes
  // nothing.
  ULONG references = 1;
  IUnknown* inner = nullptr;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    // Answered here and not passed on, since the inner object would give its own IUnknown and the
    // aggregate would show two identities.
    if (IsEqualIID(riid, IID_IUnknown)) {
      *ppv = static_cast<IUnknown*>(this);
      AddRef();
      return S_OK;
    }
    return inner->QueryInterface(riid, ppv);  // everything else comes from the aggregate
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references; }
  ULONG STDMETHODCALLTYPE Release() override { return --references; }
};

TEST(ObjectIdentity, InsideAnAggregateEverythingReachesTheOuterObject) {
  const LONG locksBefore = tslv::com::moduleLockCount();
  Outer outer;
  void* p = nullptr;
  // The pointer asked for at creation is the inner IUnknown, the one whose references are not
  // passed to the outer object.
  ASSERT_EQ(tslv::com::AggregatedObject<tslv::CSSTSLV>::create(&outer, IID_IUnknown, &p), S_OK);
  outer.inner = static_cast<IUnknown*>(p);
  EXPECT_EQ(outer.references, 1u) << "the inner IUnknown counts for itself";
  EXPECT_EQ(tslv::com::moduleLockCount(), locksBefore + 1);
  EXPECT_EQ(ask(outer.inner, IID_IUnknown), outer.inner);

  void* serializer = nullptr;
  ASSERT_EQ(outer.inner->QueryInterface(IID_ISTSLV, &serializer), S_OK);
  auto* tslv = static_cast<ISTSLV*>(serializer);
  EXPECT_EQ(outer.references, 2u) << "the reference the query gave is the outer object's";
  EXPECT_EQ(tslv->AddRef(), 3u);
  EXPECT_EQ(tslv->Release(), 2u);
  EXPECT_EQ(ask(tslv, IID_IUnknown), static_cast<IUnknown*>(&outer)) << "the aggregate's identity is the outer's";
  EXPECT_EQ(ask(tslv, IID_ISupportErrorInfo), ask(outer.inner, IID_ISupportErrorInfo));
  // The object works inside the aggregate.
  BYTE input[] = {0x00, 0x05};
  EXPECT_EQ(tslv->initRead(input, 2), S_OK);
  TSLVHeaderDataTag hdr{};
  VARIANT_BOOL isEnd = 0;
  EXPECT_EQ(tslv->loadHeader(&hdr, &isEnd), S_OK);
  EXPECT_EQ(hdr.recordType, 5);
  // Gives back the reference from the query, 2 to 1, while the inner object still exists.
  tslv->Release();
  EXPECT_EQ(outer.references, 1u);

  // The last inner reference ends the object, and the module lock falls with it.
  EXPECT_EQ(outer.inner->Release(), 0u);
  EXPECT_EQ(tslv::com::moduleLockCount(), locksBefore);
}

}  // namespace
