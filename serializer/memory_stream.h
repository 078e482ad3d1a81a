// The serializer's memory stream: an IStream on a global memory block.
//
// Every stream the object makes rests on one of these: the copy of a caller's buffer, the view of a
// caller's block, the output being written and the contents of each record being written. None is
// ever handed to a caller. The stream keeps its own size and position; the block's capacity grows
// geometrically with GlobalReAlloc and is not the size. The block stays locked while the stream holds
// it, so reads and writes are plain copies.
//
// Behaviour callers of the stream rely on:
//   Read   delivers what is there from the position on, fewer bytes (possibly 0) with S_OK at the end;
//   Write  stores at the position and grows the stream; a write that cannot grow takes 0 bytes and
//          fails with E_OUTOFMEMORY; a write past the end fills the gap with zeros;
//   Seek   refuses a position before the start and leaves the position; allows one past the end;
//   Stat   reports the size; no name is ever allocated.
// Sizes stay below 2^32, as for the platform's own stream on global memory.
#pragma once

#include <atomic>
#include <cstring>

#include "platform/platform.h"

namespace tslv {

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
  HRESULT STDMETHODCALLTYPE LockRegion(ULARGE_INTEGER libOffset, ULARGE_INTEGER cb,
                                       DWORD dwLockType) noexcept override;
  HRESULT STDMETHODCALLTYPE UnlockRegion(ULARGE_INTEGER libOffset, ULARGE_INTEGER cb,
                                         DWORD dwLockType) noexcept override;
  HRESULT STDMETHODCALLTYPE Stat(STATSTG* pstatstg, DWORD grfStatFlag) noexcept override;
  HRESULT STDMETHODCALLTYPE Clone(IStream** ppstm) noexcept override;

  // Direct forms of Read and of Seek from the current position, for the object that made the
  // stream: the same effects without the indirect call.
  ULONG readDirect(void* pv, ULONG cb) noexcept {
    if (position_ < size_ && cb <= size_ - position_) {
      // All of it: with a constant count, inlined into a load, this is one move.
      if (cb != 0) std::memcpy(pv, bytes_ + position_, cb);
      position_ += cb;
      return cb;
    }
    const ULONG n = position_ < size_ ? static_cast<ULONG>(size_ - position_) : 0;
    if (n != 0) std::memcpy(pv, bytes_ + position_, n);
    position_ += n;
    return n;
  }
  // The bytes from the position to the end, for decoding in place; advance past what was decoded.
  std::size_t available(const BYTE** at) const noexcept {
    *at = bytes_ + (position_ < size_ ? position_ : size_);
    return position_ < size_ ? static_cast<std::size_t>(size_ - position_) : 0;
  }
  void advance(ULONG count) noexcept { position_ += count; }
  bool seekFromCurrent(LONGLONG distance) noexcept {
    if (distance < 0) {
      const ULONGLONG back = 0 - static_cast<ULONGLONG>(distance);
      if (back > position_) return false;
      position_ -= back;
    } else {
      if (static_cast<ULONGLONG>(distance) > kLargestPosition - position_) return false;
      position_ += static_cast<ULONGLONG>(distance);
    }
    return true;
  }

  ULONGLONG size() const noexcept { return size_; }
  ULONGLONG position() const noexcept { return position_; }

 private:
  friend HRESULT createMemoryStream(HGLOBAL block, SIZE_T size, bool deleteOnRelease,
                                    MemoryStream** stream) noexcept;

  // The position may stand far beyond the end (reads there deliver nothing); the size stays below
  // 2^32.
  static constexpr ULONGLONG kLargestPosition = 0x7FFFFFFFFFFFFFFFull;
  static constexpr ULONGLONG kLargestSize = 0xFFFFFFFFull;

  MemoryStream(HGLOBAL block, BYTE* bytes, SIZE_T size, SIZE_T capacity, bool deleteOnRelease,
               bool moveable) noexcept;
  ~MemoryStream();

  bool reserve(ULONGLONG capacity) noexcept;

  std::atomic<ULONG> references_{1};
  HGLOBAL block_;
  BYTE* bytes_;  // the locked block; null while it has no bytes
  ULONGLONG size_;
  ULONGLONG capacity_;
  ULONGLONG position_ = 0;
  bool deleteOnRelease_;
  bool moveable_;  // a fixed block that is not ours must never move: its handle is its address
};

// Makes a stream on a global memory block, positioned at 0, of the given size (at most the block's).
// With deleteOnRelease the block is the stream's and is freed with its last reference; without, it
// stays the caller's and is never freed here. A null block stands for a new empty block of the
// stream's own. The one way streams are made.
HRESULT createMemoryStream(HGLOBAL block, SIZE_T size, bool deleteOnRelease, MemoryStream** stream) noexcept;

}  // namespace tslv
