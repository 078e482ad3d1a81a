// SPDX-License-Identifier: MIT
// Writing and reading while global memory runs out, at every allocation in turn (native build, whose
// global memory can be made to fail). Results must say so, the output must stay well formed, and
// nothing may leak.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

#include "platform/posix/fault_injection.h"
#include "serializer_fixture.h"
#include "test_bytes.h"
#include "tests/support/faulty_stream.h"

namespace {

using namespace tslv::test;

// Whether some bytes are exactly a sequence of complete records.
bool wellFormed(const Bytes& bytes) {
  Reader reader(bytes, Attach::copy);
  std::size_t offset = 0;
  for (;;) {
    TSLVHeaderDataTag hdr{};
    VARIANT_BOOL isEnd = 0;
    if (FAILED(reader.object->loadHeader(&hdr, &isEnd))) return false;
    if (isEnd != 0) return offset == bytes.size();
    offset += hdr.headerLength + std::size_t{hdr.byteValueLength};
    if (offset > bytes.size()) return false;
  }
}

using Step = std::function<HRESULT(ISTSLV3*)>;

const std::u16string kText = u"mixed text \u20AC \xD83D\xDE00 and more";

std::vector<Step> writingScript() {
  static Bytes block(70000, 0x3C);
  return {
      [](ISTSLV3* w) { return w->initWrite(); },
      [](ISTSLV3* w) { return w->startRecord(1, 1360); },
      [](ISTSLV3* w) { return w->saveLong(7); },
      [](ISTSLV3* w) { return w->saveBlock(block.data(), 300); },
      [](ISTSLV3* w) { return w->startRecord(5000, 9); },
      [](ISTSLV3* w) {
        BSTR text = SysAllocStringLen(reinterpret_cast<const OLECHAR*>(kText.data()), static_cast<UINT>(kText.size()));
        const HRESULT hr = w->saveBSTR(text);
        SysFreeString(text);
        return hr;
      },
      [](ISTSLV3* w) { return w->saveBlock(block.data(), static_cast<ULONG>(block.size())); },
      [](ISTSLV3* w) { return w->saveTwipRect(1, 2, 3, 40000); },
      [](ISTSLV3* w) { return w->endRecord(); },
      [](ISTSLV3* w) { return w->saveDouble(2.5); },
      [](ISTSLV3* w) { return w->endRecord(); },
      [](ISTSLV3* w) { return w->startRecord(2, 0); },
      [](ISTSLV3* w) { return w->saveBlock(block.data(), 5000); },
      [](ISTSLV3* w) { return w->endRecord(); },
  };
}

TEST(AllocationFailure, WritingAtEveryFailingAllocation) {
  const auto script = writingScript();
  // A clean run first, to count the allocations.
  tslv::posix::failGlobalAllocationsFrom(0);
  {
    auto w = newSerializer();
    for (const Step& step : script) ASSERT_EQ(step(w.get()), S_OK);
  }
  const unsigned allocations = tslv::posix::failGlobalAllocationsFrom(0);
  ASSERT_GT(allocations, 3u);

  for (unsigned k = 1; k <= allocations + 1; ++k) {
    SCOPED_TRACE(testing::Message() << "allocations fail from the " << k << "th");
    auto w = newSerializer();
    tslv::posix::failGlobalAllocationsFrom(k);
    for (const Step& step : script) {
      const HRESULT hr = step(w.get());
      // E_FAIL: a twip group whose earlier member could not be saved.
      EXPECT_TRUE(hr == S_OK || hr == E_OUTOFMEMORY || hr == E_UNEXPECTED || hr == E_POINTER || hr == E_FAIL)
          << "step " << (&step - script.data()) << " gave 0x" << std::hex << static_cast<unsigned long>(hr);
    }
    tslv::posix::failGlobalAllocationsFrom(0);
    // Whatever reached the output is whole records, also after closing what is still open.
    BYTE* bytes = nullptr;
    ULONG count = 0;
    if (SUCCEEDED(w->getWriteBuf(&bytes, &count))) {
      EXPECT_TRUE(wellFormed(Bytes(bytes, bytes + count)));
    }
    CoTaskMemFree(bytes);
    for (int i = 0; i < 3; ++i) w->endRecord();
    bytes = nullptr;
    if (SUCCEEDED(w->getWriteBuf(&bytes, &count))) {
      EXPECT_TRUE(wellFormed(Bytes(bytes, bytes + count)));
    }
    CoTaskMemFree(bytes);
  }
}

// One allocation failing, the k-th, while a short nested path is written to the object's own output or
// to a caller's stream. Whatever the calls answered, the writer stays usable: the open records close
// (the stack drains in a bounded number of endRecord calls), and a whole record written after
// initWrite is the output. A save answered S_OK never belongs to a record that cannot reach it.
TEST(AllocationFailure, AFailedRoomLeavesTheWriterUsable) {
  const std::vector<Step> path = {
      [](ISTSLV3* w) { return w->startRecord(1, 1360); }, [](ISTSLV3* w) { return w->saveByte(0x11); },
      [](ISTSLV3* w) { return w->startRecord(2, 1360); }, [](ISTSLV3* w) { return w->saveByte(0x22); },
      [](ISTSLV3* w) { return w->startRecord(3, 1360); }, [](ISTSLV3* w) { return w->saveByte(0x33); },
      [](ISTSLV3* w) { return w->endRecord(); },          [](ISTSLV3* w) { return w->endRecord(); },
      [](ISTSLV3* w) { return w->endRecord(); },
  };
  for (bool callerStream : {false, true}) {
    for (unsigned k = 1; k <= 8; ++k) {
      SCOPED_TRACE(testing::Message() << (callerStream ? "a caller's stream" : "the own output") << ", allocation " << k
                                      << " fails");
      FaultyStream stream;
      auto w = newSerializer();
      ASSERT_EQ(callerStream ? w->init(&stream) : w->initWrite(), S_OK);
      // Only the k-th allocation from here on fails.
      unsigned made = 0;
      std::vector<HRESULT> answers;
      for (const Step& step : path) {
        tslv::posix::failGlobalAllocationsFrom(made < k ? k - made : 0);
        answers.push_back(step(w.get()));
        made += tslv::posix::failGlobalAllocationsFrom(0);
      }
      // The innermost record answered S_OK throughout, and so did the closes around it: its value is
      // in the output.
      if (answers[5] == S_OK && answers[6] == S_OK && answers[7] == S_OK && answers[8] == S_OK) {
        BYTE* bytes = nullptr;
        ULONG count = 0;
        ASSERT_EQ(w->getWriteBuf(&bytes, &count), S_OK);
        const Bytes out(bytes, bytes + count);
        CoTaskMemFree(bytes);
        const Bytes inner = hex("40 03 01 33");
        EXPECT_NE(std::search(out.begin(), out.end(), inner.begin(), inner.end()), out.end());
      }
      // A new output and a whole record: exactly that record comes out.
      ASSERT_EQ(callerStream ? w->init(&stream) : w->initWrite(), S_OK);
      for (int i = 0; i < 4; ++i) w->endRecord();  // what may still be open goes first
      stream.bytes().clear();
      ASSERT_EQ(callerStream ? w->init(&stream) : w->initWrite(), S_OK);
      ASSERT_EQ(w->startRecord(9, 1360), S_OK);
      ASSERT_EQ(w->saveLong(0x12345678), S_OK);
      ASSERT_EQ(w->endRecord(), S_OK);
      BYTE* bytes = nullptr;
      ULONG count = 0;
      ASSERT_EQ(w->getWriteBuf(&bytes, &count), S_OK);
      EXPECT_EQ(Bytes(bytes, bytes + count), hex("40 09 04 12 34 56 78"));
      CoTaskMemFree(bytes);
    }
  }
}

TEST(AllocationFailure, AttachingInput) {
  Bytes input = hex("40 05 03 01 02 03");
  for (unsigned k = 1; k <= 3; ++k) {
    auto object = newSerializer();
    tslv::posix::failGlobalAllocationsFrom(k);
    const HRESULT hr = object->initRead(input.data(), static_cast<ULONG>(input.size()));
    tslv::posix::failGlobalAllocationsFrom(0);
    if (FAILED(hr)) {
      EXPECT_EQ(hr, E_OUTOFMEMORY);
      continue;
    }
    TSLVHeaderDataTag hdr{};
    VARIANT_BOOL isEnd = 0;
    ASSERT_EQ(object->loadHeader(&hdr, &isEnd), S_OK);
    EXPECT_EQ(hdr.recordType, 5);
  }
}

}  // namespace
