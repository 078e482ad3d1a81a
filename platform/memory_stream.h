// SPDX-License-Identifier: MIT
// A memory stream: an IStream on a global memory block, built on every platform.
//
// The serializer's main stream rests on one of these whenever the object made it: the copy of a
// caller's buffer, the view of a caller's block, or the output being written. (The contents of
// records being written lie in the record buffer, and so may finished records of the output, held
// back until something looks at the stream: see serializer/record_writer.cpp.) Off Windows it is
// also the stand-in's CreateStreamOnHGlobal (platform/posix/global_memory_stream.cpp), so there it is
// handed to callers too, behind an adapter that gives it the platform's rules where the object's
// own use needs others (32-bit seeks there, 64-bit positions here) and notices a block its caller
// freed. The stream keeps its own size and position; the block's capacity grows geometrically with
// GlobalReAlloc and is not the size. The block stays locked while the stream holds it, so reads and
// writes are plain copies.
//
// Behaviour callers of the stream rely on:
//   Read   delivers what is there from the position on, fewer bytes (possibly 0) with S_OK at the end;
//   Write  stores at the position and grows the stream; a write that cannot grow takes 0 bytes and
//          fails with E_OUTOFMEMORY; a write past the end fills the gap with zeros;
//   Seek   refuses a position before the start and leaves the position; allows one past the end;
//   Stat   reports the size; no name is ever allocated.
// Sizes stay below 2^32, as for the platform's own stream on global memory.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstring>

#include "tslv/platform.h"

namespace tslv {

// The bytes of a memory stream and where it stands.
struct MemoryBytes {
  BYTE* data = nullptr;    // the locked block; null while it has no bytes
  ULONGLONG size = 0;      // stays below 2^32
  ULONGLONG position = 0;  // may stand far beyond the end: reads there deliver nothing
};

class MemoryStream final : public IStream {
 public:
  // IUnknown
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppvObject) noexcept override;
  ULONG STDMETHODCALLTYPE AddRef() noexcept override;
  ULONG STDMETHODCALLTYPE Release() noexcept override;
  // ISequentialStream
  HRESULT STDMETHODCALLTYPE Read(void* pv, ULONG cb, ULONG* pcbRead) noexcept override;
  HRESULT STDMETHODCALLTYPE Write(const void* pv, ULONG cb, ULONG* pcbWritten) noexcept override;
  // IStream
  HRESULT STDMETHODCALLTYPE Seek(LARGE_INTEGER dlibMove, DWORD dwOrigin,
                                 ULARGE_INTEGER* plibNewPosition) noexcept override;
  HRESULT STDMETHODCALLTYPE SetSize(ULARGE_INTEGER libNewSize) noexcept override;
  HRESULT STDMETHODCALLTYPE CopyTo(IStream* pstm, ULARGE_INTEGER cb, ULARGE_INTEGER* pcbRead,
                                   ULARGE_INTEGER* pcbWritten) noexcept override;
  HRESULT STDMETHODCALLTYPE Commit(DWORD grfCommitFlags) noexcept override;
  HRESULT STDMETHODCALLTYPE Revert() noexcept override;
  HRESULT STDMETHODCALLTYPE LockRegion(ULARGE_INTEGER libOffset, ULARGE_INTEGER cb, DWORD dwLockType) noexcept override;
  HRESULT STDMETHODCALLTYPE UnlockRegion(ULARGE_INTEGER libOffset, ULARGE_INTEGER cb,
                                         DWORD dwLockType) noexcept override;
  HRESULT STDMETHODCALLTYPE Stat(STATSTG* pstatstg, DWORD grfStatFlag) noexcept override;
  HRESULT STDMETHODCALLTYPE Clone(IStream** ppstm) noexcept override;

  // Direct forms of Read and of Seek from the current position, for the object that made the
  // stream: the same effects without the indirect call.
  ULONG readDirect(void* pv, ULONG cb) noexcept {
    const ULONG n =
        state_.position < state_.size ? static_cast<ULONG>(std::min<ULONGLONG>(cb, state_.size - state_.position)) : 0;
    if (n != 0) std::memcpy(pv, state_.data + state_.position, n);
    state_.position += n;
    return n;
  }
  // Write without the indirect call; all or nothing: a write that cannot grow the stream takes no
  // byte.
  HRESULT writeDirect(const void* pv, ULONG cb) noexcept {
    if (cb == 0) return S_OK;
    BYTE* to = nullptr;
    const HRESULT hr = writeRoom(cb, &to);
    if (SUCCEEDED(hr)) std::memcpy(to, pv, cb);
    return hr;
  }
  // Room for cb bytes at the position, for the caller to fill at once: the stream grown and the
  // position moved past them. Nothing changes when the stream cannot grow.
  HRESULT writeRoom(ULONG cb, BYTE** to) noexcept {
    const ULONGLONG position = state_.position;
    if (position > kLargestSize - cb) return STG_E_MEDIUMFULL;
    const ULONGLONG end = position + cb;
    if (end > capacity_ && !reserve(end)) return E_OUTOFMEMORY;
    if (position > state_.size) std::memset(state_.data + state_.size, 0, static_cast<SIZE_T>(position - state_.size));
    *to = state_.data + position;
    state_.position = end;
    if (end > state_.size) state_.size = end;
    return S_OK;
  }
  bool seekFromCurrent(LONGLONG distance) noexcept {
    if (distance < 0) {
      const ULONGLONG back = 0 - static_cast<ULONGLONG>(distance);
      if (back > state_.position) return false;
      state_.position -= back;
    } else {
      if (static_cast<ULONGLONG>(distance) > kLargestPosition - state_.position) return false;
      state_.position += static_cast<ULONGLONG>(distance);
    }
    return true;
  }

  // Empties the stream and puts it at 0, keeping its block, when the block is the stream's own and
  // moveable, holds at most largestCapacity bytes, and nothing but the caller holds the stream; false,
  // with nothing changed, otherwise.
  bool emptyForReuse(ULONGLONG largestCapacity) noexcept {
    if (!deleteOnRelease_ || !moveable_ || capacity_ > largestCapacity ||
        references_.load(std::memory_order_acquire) != 1) {
      return false;
    }
    state_.size = 0;
    state_.position = 0;
    return true;
  }

  // Whether the block is the stream's own (not a caller's, which the caller may look at any time)
  // and the position stands at the end, where writes append.
  bool appendsToItsOwnBlock() const noexcept { return deleteOnRelease_ && state_.position == state_.size; }

  // The stream's bytes and position, which a reader of the object's own stream decodes in place.
  MemoryBytes& bytes() noexcept { return state_; }

  ULONGLONG size() const noexcept { return state_.size; }
  ULONGLONG position() const noexcept { return state_.position; }
  // The block's handle, which growing a fixed block of the stream's own may change.
  HGLOBAL block() const noexcept { return block_; }
  // Takes the block as it stands now, after its owner may have reallocated it under the stream
  // (moved its bytes, or shrunk it): the stream's view of the bytes follows, and a size beyond the
  // block is cut to it.
  void followBlock() noexcept {
    if (block_ == nullptr) return;
    BYTE* now = static_cast<BYTE*>(GlobalLock(block_));
    if (now != nullptr) GlobalUnlock(block_);
    const ULONGLONG capacity = GlobalSize(block_);
    if (now == state_.data && capacity >= capacity_) return;
    state_.data = now;
    capacity_ = now != nullptr ? capacity : 0;
    if (state_.size > capacity_) state_.size = capacity_;
  }
  // Lets go of a block that someone freed under the stream: nothing touches its handle again, not
  // even the stream's end (no unlock, no free). The stream then holds no bytes.
  void abandonBlock() noexcept {
    block_ = nullptr;
    state_ = MemoryBytes{};
    capacity_ = 0;
    deleteOnRelease_ = false;
  }

 private:
  friend HRESULT createMemoryStream(HGLOBAL block, SIZE_T size, bool deleteOnRelease, MemoryStream** stream) noexcept;

  static constexpr ULONGLONG kLargestPosition = 0x7FFFFFFFFFFFFFFFull;
  static constexpr ULONGLONG kLargestSize = 0xFFFFFFFFull;

  MemoryStream(HGLOBAL block, BYTE* bytes, SIZE_T size, SIZE_T capacity, bool deleteOnRelease, bool moveable) noexcept;
  ~MemoryStream();

  bool reserve(ULONGLONG capacity) noexcept;

  std::atomic<ULONG> references_{1};
  HGLOBAL block_;
  MemoryBytes state_;
  ULONGLONG capacity_;
  bool deleteOnRelease_;
  bool moveable_;  // a fixed block that is not ours must never move: its handle is its address
};

// Makes a stream on a global memory block, positioned at 0, of the given size (at most the block's).
// With deleteOnRelease the block is the stream's and is freed with its last reference; without, it
// stays the caller's and is never freed here. A null block stands for a new empty block of the
// stream's own. The one way streams are made.
HRESULT createMemoryStream(HGLOBAL block, SIZE_T size, bool deleteOnRelease, MemoryStream** stream) noexcept;

}  // namespace tslv
