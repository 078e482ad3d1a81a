// SPDX-License-Identifier: MIT
// Making serializer objects and attaching input to them in each of the three ways.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "com/com_ptr.h"
#include "serializer/csstslv.h"
#include "tests/support/faulty_stream.h"

namespace tslv::test {

inline ComPtr<ISTSLV3> newSerializer() {
  ISTSLV3* raw = nullptr;
  EXPECT_EQ(createSerializer(&raw), S_OK);
  return ComPtr<ISTSLV3>::adopt(raw);
}

// A global memory block holding a copy of some bytes; freed when the test is done with it.
class GlobalBlock {
 public:
  explicit GlobalBlock(const std::vector<std::uint8_t>& bytes, UINT flags = GMEM_MOVEABLE)
      : handle_(GlobalAlloc(flags, bytes.size())) {
    if (!bytes.empty()) {
      void* at = GlobalLock(handle_);
      std::memcpy(at, bytes.data(), bytes.size());
      GlobalUnlock(handle_);
    }
  }
  ~GlobalBlock() { GlobalFree(handle_); }
  GlobalBlock(const GlobalBlock&) = delete;
  GlobalBlock& operator=(const GlobalBlock&) = delete;
  HGLOBAL handle() const { return handle_; }
  BYTE* asArgument() const { return static_cast<BYTE*>(handle_); }

 private:
  HGLOBAL handle_;
};

enum class Attach { copy, block, stream };
inline const char* attachName(Attach a) {
  return a == Attach::copy ? "initRead" : a == Attach::block ? "initRead2" : "init";
}

// An object reading some bytes, attached one of the three ways. Whatever backs the input lives as
// long as the reader.
struct Reader {
  Reader(const std::vector<std::uint8_t>& bytes, Attach how, ULONG chunk = 0xFFFFFFFFu)
      : object(newSerializer()), stream(bytes) {
    stream.faults.largestRead = chunk;
    std::vector<std::uint8_t> copy = bytes;
    switch (how) {
      case Attach::copy:
        EXPECT_EQ(object->initRead(copy.empty() ? dummy : copy.data(), static_cast<ULONG>(copy.size())), S_OK);
        if (!copy.empty()) std::memset(copy.data(), 0xEE, copy.size());  // the object has its own copy
        break;
      case Attach::block:
        block = std::make_unique<GlobalBlock>(bytes);
        EXPECT_EQ(object->initRead2(block->asArgument(), 0), S_OK);
        break;
      case Attach::stream:
        EXPECT_EQ(object->init(&stream), S_OK);
        break;
    }
  }
  ~Reader() { object.reset(); }

  ULONG unread() {
    ULONG n = 0;
    EXPECT_EQ(object->get_UnreadBytesForCurRec(&n), S_OK);
    return n;
  }

  BYTE dummy[1] = {0};
  ComPtr<ISTSLV3> object;
  FaultyStream stream;
  std::unique_ptr<GlobalBlock> block;
};

inline const Attach kAllAttachments[] = {Attach::copy, Attach::block, Attach::stream};

// One way of reading the same bytes: an attachment and, for a caller's stream, the most bytes one of
// its Reads delivers.
struct Source {
  Attach how;
  ULONG chunk = 0xFFFFFFFFu;
  std::string name() const {
    std::string text = attachName(how);
    if (how == Attach::stream && chunk != 0xFFFFFFFFu) text += ", " + std::to_string(chunk) + " bytes a Read";
    return text;
  }
};

// Every source through which reads of at most largestRead bytes give the same results: the
// object's own copy and block, and caller's streams that deliver everything, or no fewer than
// largestRead bytes per Read.
inline std::vector<Source> sourcesFor(ULONG largestRead) {
  std::vector<Source> sources = {{Attach::copy}, {Attach::block}, {Attach::stream}};
  for (ULONG chunk : {1u, 2u, 3u, 7u, 1000u}) {
    if (chunk >= largestRead) sources.push_back({Attach::stream, chunk});
  }
  return sources;
}

// The whole output of a writer, as getWriteBuf hands it out.
inline std::vector<std::uint8_t> output(ISTSLV3* object) {
  BYTE* bytes = nullptr;
  ULONG count = 0;
  EXPECT_EQ(object->getWriteBuf(&bytes, &count), S_OK);
  std::vector<std::uint8_t> result(bytes, bytes + count);
  CoTaskMemFree(bytes);
  return result;
}

// The contents of one record holding what save wrote into it, read back through the record's header.
template <class Save>
std::vector<std::uint8_t> recordContents(Save save) {
  auto w = newSerializer();
  EXPECT_EQ(w->initWrite(), S_OK);
  EXPECT_EQ(w->startRecord(1, 1360), S_OK);
  EXPECT_EQ(save(w.get()), S_OK);
  EXPECT_EQ(w->endRecord(), S_OK);
  Reader reader(output(w.get()), Attach::copy);
  TSLVHeaderDataTag hdr{};
  VARIANT_BOOL flag = 0;
  EXPECT_EQ(reader.object->loadHeader(&hdr, &flag), S_OK);
  std::vector<std::uint8_t> contents(hdr.byteValueLength);
  if (!contents.empty()) {
    EXPECT_EQ(reader.object->loadBlock(contents.data(), hdr.byteValueLength, &flag), S_OK);
  }
  return contents;
}

}  // namespace tslv::test
