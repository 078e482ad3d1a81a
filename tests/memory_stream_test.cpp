// SPDX-License-Identifier: MIT
// The memory stream on its own: what the object relies on from each stream call.
#include <gtest/gtest.h>

#include <cstring>

#include "com/com_ptr.h"
#include "platform/memory_stream.h"
#include "test_bytes.h"

namespace {

using tslv::ComPtr;
using tslv::MemoryStream;
using tslv::test::Bytes;
using tslv::test::hex;

// Drives the memory stream through its stream calls and checks result codes, counts and bytes.
// blockWith fills a global block, streamOn puts a stream on it and adopts the reference that
// creation hands out, and sizeOf, seek and readAll look at the stream through its own Stat, Seek
// and Read. The stream's position is the state these helpers share: readAll moves it, so a test
// that needs a certain position checks or sets it around that call. Blocks given with
// deleteOnRelease true are left to the stream; with false the test frees them itself.
ComPtr<MemoryStream> streamOn(HGLOBAL block, SIZE_T size, bool deleteOnRelease) {
  MemoryStream* raw = nullptr;
  EXPECT_EQ(tslv::createMemoryStream(block, size, deleteOnRelease, &raw), S_OK);
  return ComPtr<MemoryStream>::adopt(raw);
}

// The caller gets an unlocked block. An empty list gives a block of size 0 and skips the copy, as
// there is nothing to lock or copy.
HGLOBAL blockWith(const Bytes& bytes, UINT flags = GMEM_MOVEABLE) {
  HGLOBAL block = GlobalAlloc(flags, bytes.size());
  if (!bytes.empty()) {
    std::memcpy(GlobalLock(block), bytes.data(), bytes.size());
    GlobalUnlock(block);
  }
  return block;
}

ULONGLONG sizeOf(IStream* stream) {
  STATSTG stat{};
  EXPECT_EQ(stream->Stat(&stat, STATFLAG_NONAME), S_OK);
  EXPECT_EQ(stat.pwcsName, nullptr);
  EXPECT_EQ(stat.type, static_cast<DWORD>(STGTY_STREAM));
  return stat.cbSize.QuadPart;
}

// The result starts at 0xDEAD, so a Seek that writes no position cannot pass for one that answered
// 0. Where a refusal is expected, the callers ignore the value returned.
ULONGLONG seek(IStream* stream, LONGLONG distance, DWORD origin, HRESULT expected = S_OK) {
  LARGE_INTEGER move;
  move.QuadPart = distance;
  ULARGE_INTEGER at;
  at.QuadPart = 0xDEAD;
  EXPECT_EQ(stream->Seek(move, origin, &at), expected);
  return at.QuadPart;
}

Bytes readAll(IStream* stream) {
  seek(stream, 0, STREAM_SEEK_SET);
  // Asks for 8 bytes more than Stat reports, so a Read that runs past the reported size shows up
  // as a longer result. The list is then cut to the count delivered.
  Bytes bytes(static_cast<std::size_t>(sizeOf(stream)) + 8);
  ULONG n = 0;
  EXPECT_EQ(stream->Read(bytes.data(), static_cast<ULONG>(bytes.size()), &n), S_OK);
  bytes.resize(n);
  return bytes;
}

TEST(MemoryStream, SizeIsTheBlocksUntilWritten) {
  auto stream = streamOn(blockWith(hex("01 02 03 04 05")), 5, true);
  EXPECT_EQ(sizeOf(stream.get()), 5u);
  EXPECT_EQ(seek(stream.get(), 0, STREAM_SEEK_CUR), 0u);

  auto empty = streamOn(GlobalAlloc(GMEM_MOVEABLE, 0), 0, true);
  EXPECT_EQ(sizeOf(empty.get()), 0u);
  ULONG written = 0;
  // The size is checked after each single byte, so spare room in a block that grew in larger steps
  // must not be reported as content.
  for (ULONG i = 1; i <= 1000; ++i) {
    const BYTE byte = static_cast<BYTE>(i);
    ASSERT_EQ(empty->Write(&byte, 1, &written), S_OK);
    ASSERT_EQ(written, 1u);
    ASSERT_EQ(sizeOf(empty.get()), i);
  }
  const Bytes all = readAll(empty.get());
  ASSERT_EQ(all.size(), 1000u);
  EXPECT_EQ(all[999], static_cast<BYTE>(1000));
}

TEST(MemoryStream, ReadsDeliverWhatIsThere) {
  auto stream = streamOn(blockWith(hex("01 02 03")), 3, true);
  BYTE buffer[8] = {};
  ULONG n = 99;
  EXPECT_EQ(stream->Read(buffer, 2, &n), S_OK);
  EXPECT_EQ(n, 2u);
  // The position is 2 of 3, so a request for 8 delivers one byte. A short read is still S_OK, and
  // the count alone tells how much came.
  EXPECT_EQ(stream->Read(buffer, 8, &n), S_OK);  // more than is left
  EXPECT_EQ(n, 1u);
  EXPECT_EQ(buffer[0], 3);
  EXPECT_EQ(stream->Read(buffer, 8, &n), S_OK);  // at the end
  EXPECT_EQ(n, 0u);
  // The count pointer is optional.
  EXPECT_EQ(stream->Read(buffer, 8, nullptr), S_OK);
  // Past the end there is nothing either.
  seek(stream.get(), 10, STREAM_SEEK_SET);
  EXPECT_EQ(stream->Read(buffer, 8, &n), S_OK);
  EXPECT_EQ(n, 0u);
}

TEST(MemoryStream, SeeksRefuseThePlaceBeforeTheStart) {
  auto stream = streamOn(blockWith(hex("01 02 03 04")), 4, true);
  EXPECT_EQ(seek(stream.get(), 3, STREAM_SEEK_SET), 3u);
  EXPECT_EQ(seek(stream.get(), -1, STREAM_SEEK_CUR), 2u);
  // The end is 4, so -4 lands exactly on 0, the lowest position accepted.
  EXPECT_EQ(seek(stream.get(), -4, STREAM_SEEK_END), 0u);
  EXPECT_EQ(seek(stream.get(), 2, STREAM_SEEK_CUR), 2u);
  // From position 2, a move of -3 would give -1; the next two calls reach -1 from the end and from
  // the start.
  seek(stream.get(), -3, STREAM_SEEK_CUR, STG_E_SEEKERROR);
  seek(stream.get(), -5, STREAM_SEEK_END, STG_E_SEEKERROR);
  seek(stream.get(), -1, STREAM_SEEK_SET, STG_E_SEEKERROR);
  // An unknown origin has an error code of its own, distinct from the one for a place before the
  // start.
  seek(stream.get(), 0, 7, STG_E_INVALIDFUNCTION);
  EXPECT_EQ(seek(stream.get(), 0, STREAM_SEEK_CUR), 2u) << "a refused seek leaves the position";
  EXPECT_EQ(seek(stream.get(), 100, STREAM_SEEK_END), 104u);  // past the end is allowed
  EXPECT_TRUE(stream->seekFromCurrent(-104));
  EXPECT_FALSE(stream->seekFromCurrent(-1));
  // INT64_MIN has no positive counterpart in 64 bits, so a range check that negated the distance
  // would overflow.
  EXPECT_FALSE(stream->seekFromCurrent(INT64_MIN));
  EXPECT_EQ(stream->position(), 0u);
}

TEST(MemoryStream, WritesGrowOverwriteAndFillGapsWithZeros) {
  auto stream = streamOn(blockWith(hex("01 02 03 04")), 4, true);
  // Writing 3 bytes at position 2 of 4 replaces 03 04 and adds one byte, which makes the size 5.
  seek(stream.get(), 2, STREAM_SEEK_SET);
  ULONG written = 0;
  const Bytes more = hex("AA BB CC");
  ASSERT_EQ(stream->Write(more.data(), 3, &written), S_OK);
  EXPECT_EQ(written, 3u);
  // This must come before readAll, which moves the position.
  EXPECT_EQ(seek(stream.get(), 0, STREAM_SEEK_CUR), 5u);
  EXPECT_EQ(readAll(stream.get()), hex("01 02 AA BB CC"));
  // The size is 5 and the write lands at 8, so offsets 5 to 7 must read as zeros and the size
  // becomes 9.
  seek(stream.get(), 8, STREAM_SEEK_SET);
  ASSERT_EQ(stream->Write(more.data(), 1, &written), S_OK);
  EXPECT_EQ(readAll(stream.get()), hex("01 02 AA BB CC 00 00 00 AA"));
  ASSERT_EQ(stream->Write(more.data(), 0, &written), S_OK);
  EXPECT_EQ(written, 0u);
}

TEST(MemoryStream, SetSizeAndCopyTo) {
  auto stream = streamOn(blockWith(hex("01 02 03 04")), 4, true);
  ULARGE_INTEGER size;
  size.QuadPart = 6;
  ASSERT_EQ(stream->SetSize(size), S_OK);
  EXPECT_EQ(readAll(stream.get()), hex("01 02 03 04 00 00"));
  size.QuadPart = 2;
  ASSERT_EQ(stream->SetSize(size), S_OK);
  EXPECT_EQ(readAll(stream.get()), hex("01 02"));

  // With a null handle the stream starts empty and finds its own memory on the first write.
  auto target = streamOn(nullptr, 0, true);
  seek(stream.get(), 1, STREAM_SEEK_SET);
  ULARGE_INTEGER count, read, written;
  // The source holds 2 bytes and stands at 1, so a request for 100 copies one byte and still
  // succeeds.
  count.QuadPart = 100;
  ASSERT_EQ(stream->CopyTo(target.get(), count, &read, &written), S_OK);
  EXPECT_EQ(read.QuadPart, 1u);
  EXPECT_EQ(written.QuadPart, 1u);
  EXPECT_EQ(readAll(target.get()), hex("02"));

  // Into itself: the block may move while the bytes are copied.
  auto self = streamOn(blockWith(Bytes(300, 0x5A)), 300, true);
  count.QuadPart = 300;
  seek(self.get(), 0, STREAM_SEEK_SET);
  // Reading 300 bytes leaves the position at 300, and the copy is written from there, which
  // doubles the content to 600.
  ASSERT_EQ(self->CopyTo(self.get(), count, &read, &written), S_OK);
  EXPECT_EQ(written.QuadPart, 300u);
  EXPECT_EQ(readAll(self.get()), Bytes(600, 0x5A));
}

TEST(MemoryStream, ACallersBlockIsNeverFreedAndAFixedOneNeverMoves) {
  HGLOBAL moveable = blockWith(hex("01 02"));
  HGLOBAL fixed = blockWith(hex("03 04"), GMEM_FIXED);
  {
    auto onMoveable = streamOn(moveable, GlobalSize(moveable), false);
    auto onFixed = streamOn(fixed, GlobalSize(fixed), false);
    seek(onMoveable.get(), 0, STREAM_SEEK_END);
    seek(onFixed.get(), 0, STREAM_SEEK_END);
    const Bytes more(1000, 0x11);
    ULONG written = 0;
    // A moveable block grows under its handle; a fixed one may only grow where it stands.
    EXPECT_EQ(onMoveable->Write(more.data(), 1000, &written), S_OK);
    EXPECT_EQ(written, 1000u);
    // Whether a fixed block can grow in place is up to the heap, so both outcomes pass. A failure
    // must report nothing written and leave the old content whole.
    const HRESULT hr = onFixed->Write(more.data(), 1000, &written);
    if (FAILED(hr)) {
      EXPECT_EQ(hr, E_OUTOFMEMORY);
      EXPECT_EQ(written, 0u);
      EXPECT_EQ(readAll(onFixed.get()), hex("03 04"));
    }
  }
  // Both handles are still the caller's and still valid: freeing them is the caller's job.
  EXPECT_GE(GlobalSize(moveable), 1002u);
  EXPECT_EQ(static_cast<BYTE*>(GlobalLock(fixed))[0], 0x03);
  GlobalUnlock(fixed);
  GlobalFree(moveable);
  GlobalFree(fixed);
}

TEST(MemoryStream, RefusesASizeLargerThanItsBlock) {
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, 4);
  MemoryStream* raw = nullptr;
  // One byte more than the block holds is refused, and no stream is handed out. The test still
  // owns the block after both refusals.
  EXPECT_EQ(tslv::createMemoryStream(block, 5, false, &raw), E_INVALIDARG);
  EXPECT_EQ(raw, nullptr);
  EXPECT_EQ(tslv::createMemoryStream(block, 4, false, nullptr), E_POINTER);
  GlobalFree(block);
}

TEST(MemoryStream, AnswersItsInterfacesOnly) {
  auto stream = streamOn(nullptr, 0, true);
  void* p = nullptr;
  for (const IID* iid : {&IID_IUnknown, &IID_ISequentialStream, &IID_IStream}) {
    ASSERT_EQ(stream->QueryInterface(*iid, &p), S_OK);
    EXPECT_EQ(p, static_cast<IStream*>(stream.get()));
    // Each successful query adds a reference, which is given back through the pointer it returned.
    static_cast<IUnknown*>(p)->Release();
  }
  const IID other = {0x12345678, 0, 0, {0, 0, 0, 0, 0, 0, 0, 1}};
  EXPECT_EQ(stream->QueryInterface(other, &p), E_NOINTERFACE);
  // p still held the last interface before this query, so null here shows that a refusal clears
  // it.
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(stream->QueryInterface(other, nullptr), E_POINTER);
}

}  // namespace
