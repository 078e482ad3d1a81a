// SPDX-License-Identifier: MIT
// CreateStreamOnHGlobal for clients of the shared library off Windows, so that a caller of init can
// hand the object a stream without writing one.
//
// The stream is the memory stream of platform/memory_stream.h seen through the platform's rules,
// which differ from what the object needs of its own streams (it seeks past records longer than
// 2^31 bytes with 64-bit distances):
//   Seek     the move is its LowPart, a signed 32-bit number; the HighPart is not looked at. A
//            position before the start or past 2^32 - 1, or an origin past STREAM_SEEK_END, gives
//            STG_E_SEEKERROR and leaves the position;
//   SetSize  the new size is the LowPart; the HighPart is not looked at;
//   a block its caller freed (the stream does not own it, or the caller freed it anyway): Read
//            answers S_OK with 0 bytes, Write and SetSize E_OUTOFMEMORY, and no call touches the
//            freed memory; a block its caller reallocated (moved, shrunk) is followed;
//   Clone    E_NOTIMPL (a difference kept on purpose: docs/com.md).
#include <atomic>
#include <cstdint>
#include <new>

#include "global_memory.h"
#include "platform/memory_stream.h"

namespace {

class GlobalMemoryStream final : public IStream {
 public:
  explicit GlobalMemoryStream(tslv::MemoryStream* inner) noexcept
      : inner_(inner), serial_(tslv::posix::globalHandleSerial(inner->block())) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppvObject) noexcept override {
    if (ppvObject == nullptr) return E_POINTER;
    *ppvObject = nullptr;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_ISequentialStream) || IsEqualIID(riid, IID_IStream)) {
      *ppvObject = static_cast<IStream*>(this);
      AddRef();
      return S_OK;
    }
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() noexcept override { return references_.fetch_add(1, std::memory_order_relaxed) + 1; }
  ULONG STDMETHODCALLTYPE Release() noexcept override {
    const ULONG left = references_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) delete this;
    return left;
  }

  HRESULT STDMETHODCALLTYPE Read(void* pv, ULONG cb, ULONG* pcbRead) noexcept override {
    if (blockGone()) {
      if (pcbRead != nullptr) *pcbRead = 0;
      return S_OK;
    }
    return inner_->Read(pv, cb, pcbRead);
  }
  HRESULT STDMETHODCALLTYPE Write(const void* pv, ULONG cb, ULONG* pcbWritten) noexcept override {
    if (blockGone()) {
      if (pcbWritten != nullptr) *pcbWritten = 0;
      return E_OUTOFMEMORY;
    }
    return afterGrowth(inner_->Write(pv, cb, pcbWritten));
  }
  HRESULT STDMETHODCALLTYPE Seek(LARGE_INTEGER dlibMove, DWORD dwOrigin,
                                 ULARGE_INTEGER* plibNewPosition) noexcept override {
    blockGone();  // a position counts on its own; the block only brings the size up to date
    LONGLONG base = 0;
    switch (dwOrigin) {
      case STREAM_SEEK_SET:
        break;
      case STREAM_SEEK_CUR:
        base = static_cast<LONGLONG>(inner_->position());
        break;
      case STREAM_SEEK_END:
        base = static_cast<LONGLONG>(inner_->size());
        break;
      default:
        return refuseSeek(plibNewPosition);
    }
    // The LowPart alone, as a signed 32-bit move: 0xFFFFFFF4 is 12 bytes back, whatever the HighPart.
    const LONGLONG target = base + static_cast<LONG>(dlibMove.u.LowPart);
    if (target < 0 || target > 0xFFFFFFFFll) return refuseSeek(plibNewPosition);
    LARGE_INTEGER to;
    to.QuadPart = target;
    return inner_->Seek(to, STREAM_SEEK_SET, plibNewPosition);
  }
  HRESULT STDMETHODCALLTYPE SetSize(ULARGE_INTEGER libNewSize) noexcept override {
    if (blockGone()) return E_OUTOFMEMORY;
    ULARGE_INTEGER size;
    size.QuadPart = libNewSize.u.LowPart;
    return afterGrowth(inner_->SetSize(size));
  }
  HRESULT STDMETHODCALLTYPE CopyTo(IStream* pstm, ULARGE_INTEGER cb, ULARGE_INTEGER* pcbRead,
                                   ULARGE_INTEGER* pcbWritten) noexcept override {
    if (blockGone()) {
      if (pcbRead != nullptr) pcbRead->QuadPart = 0;
      if (pcbWritten != nullptr) pcbWritten->QuadPart = 0;
      return pstm == nullptr ? STG_E_INVALIDPOINTER : S_OK;
    }
    // Into itself, the copy goes through this face so that the block is followed.
    IStream* to = pstm == static_cast<IStream*>(this) ? static_cast<IStream*>(inner_) : pstm;
    return afterGrowth(inner_->CopyTo(to, cb, pcbRead, pcbWritten));
  }
  HRESULT STDMETHODCALLTYPE Commit(DWORD grfCommitFlags) noexcept override { return inner_->Commit(grfCommitFlags); }
  HRESULT STDMETHODCALLTYPE Revert() noexcept override { return inner_->Revert(); }
  HRESULT STDMETHODCALLTYPE LockRegion(ULARGE_INTEGER libOffset, ULARGE_INTEGER cb,
                                       DWORD dwLockType) noexcept override {
    return inner_->LockRegion(libOffset, cb, dwLockType);
  }
  HRESULT STDMETHODCALLTYPE UnlockRegion(ULARGE_INTEGER libOffset, ULARGE_INTEGER cb,
                                         DWORD dwLockType) noexcept override {
    return inner_->UnlockRegion(libOffset, cb, dwLockType);
  }
  HRESULT STDMETHODCALLTYPE Stat(STATSTG* pstatstg, DWORD grfStatFlag) noexcept override {
    blockGone();
    return inner_->Stat(pstatstg, grfStatFlag);
  }
  HRESULT STDMETHODCALLTYPE Clone(IStream** ppstm) noexcept override { return inner_->Clone(ppstm); }

 private:
  ~GlobalMemoryStream() { inner_->Release(); }

  // Whether the block under the stream is no longer the one it was given: freed, or freed and its
  // handle given to another block since. The stream then lets go of the handle for good.
  bool blockGone() noexcept {
    if (serial_ != 0 && tslv::posix::globalHandleSerial(inner_->block()) == serial_) {
      inner_->followBlock();
      return false;
    }
    if (inner_->block() != nullptr) inner_->abandonBlock();
    serial_ = 0;
    return true;
  }

  // After a call that may have grown the block: a stream's own fixed block moves to a new handle.
  HRESULT afterGrowth(HRESULT hr) noexcept {
    if (inner_->block() != nullptr) serial_ = tslv::posix::globalHandleSerial(inner_->block());
    return hr;
  }

  HRESULT refuseSeek(ULARGE_INTEGER* plibNewPosition) const noexcept {
    if (plibNewPosition != nullptr) plibNewPosition->QuadPart = inner_->position();
    return STG_E_SEEKERROR;
  }

  std::atomic<ULONG> references_{1};
  tslv::MemoryStream* inner_;  // its one reference is ours
  std::uint64_t serial_;       // of the block when last seen alive; 0 when it never was
};

}  // namespace

HRESULT CreateStreamOnHGlobal(HGLOBAL hGlobal, BOOL fDeleteOnRelease, IStream** ppstm) {
  if (ppstm == nullptr) return E_INVALIDARG;
  *ppstm = nullptr;
  tslv::MemoryStream* stream = nullptr;
  // A null handle stands for a new block of the stream's own, freed with it: no caller could reach
  // it to free it.
  const SIZE_T size = hGlobal != nullptr ? GlobalSize(hGlobal) : 0;
  const HRESULT hr = tslv::createMemoryStream(hGlobal, size, fDeleteOnRelease != FALSE, &stream);
  if (FAILED(hr)) return hr;
  auto* face = new (std::nothrow) GlobalMemoryStream(stream);
  if (face == nullptr) {
    stream->Release();
    return E_OUTOFMEMORY;
  }
  *ppstm = face;
  return S_OK;
}
