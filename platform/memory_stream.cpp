// SPDX-License-Identifier: MIT
#include "memory_stream.h"

#include <algorithm>
#include <new>

namespace tslv {

namespace {

// Keeps a growable byte stream in a global memory block that stays locked, so data moves by plain
// copies. createMemoryStream checks and locks the block, then builds the stream with one
// reference, which the caller receives. Read, Write and Seek check their arguments and pass the
// work to the inline helpers in the header, which share the data pointer, size and position in
// state_. Writes past the capacity and SetSize go through reserve, which may change both the
// block's handle and its address. The last Release unlocks the block and frees it if the stream
// owns it.
constexpr ULONGLONG kSmallestCapacity = 256;

}  // namespace

MemoryStream::MemoryStream(HGLOBAL block, BYTE* bytes, SIZE_T size, SIZE_T capacity, bool deleteOnRelease,
                           bool moveable) noexcept
    : block_(block),
      state_{bytes, size, 0},
      capacity_(capacity),
      deleteOnRelease_(deleteOnRelease),
      moveable_(moveable) {}

MemoryStream::~MemoryStream() {
  // Null data means no lock is held, as with an empty moveable block or an abandoned one.
  if (state_.data != nullptr) GlobalUnlock(block_);
  if (deleteOnRelease_) GlobalFree(block_);
}

HRESULT STDMETHODCALLTYPE MemoryStream::QueryInterface(REFIID riid, void** ppvObject) noexcept {
  if (ppvObject == nullptr) return E_POINTER;
  *ppvObject = nullptr;
  if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_ISequentialStream) || IsEqualIID(riid, IID_IStream)) {
    *ppvObject = static_cast<IStream*>(this);
    AddRef();
    return S_OK;
  }
  return E_NOINTERFACE;
}

ULONG STDMETHODCALLTYPE MemoryStream::AddRef() noexcept {
  return references_.fetch_add(1, std::memory_order_relaxed) + 1;
}

ULONG STDMETHODCALLTYPE MemoryStream::Release() noexcept {
  // The count is kept in a local because no member may be read after delete this.
  const ULONG left = references_.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (left == 0) delete this;
  return left;
}

HRESULT STDMETHODCALLTYPE MemoryStream::Read(void* pv, ULONG cb, ULONG* pcbRead) noexcept {
  if (pv == nullptr && cb != 0) return STG_E_INVALIDPOINTER;
  const ULONG n = readDirect(pv, cb);
  if (pcbRead != nullptr) *pcbRead = n;
  return S_OK;
}

// Growth at least doubles the capacity: from 256, a request for 300 gives 512 and one for 1000
// gives exactly 1000. Pointers into the old bytes must not be used afterwards.
bool MemoryStream::reserve(ULONGLONG capacity) noexcept {
  if (capacity <= capacity_) return true;
  ULONGLONG grown = std::max({capacity, capacity_ * 2, kSmallestCapacity});
  // Callers keep the request itself within kLargestSize, so this trims just the doubling.
  grown = std::min(grown, kLargestSize);
  if (grown > static_cast<ULONGLONG>(static_cast<SIZE_T>(-1))) return false;

  if (state_.data != nullptr) GlobalUnlock(block_);
  // A block of our own may move to another handle; a caller's fixed block must stay where it is,
  // since its handle is its address.
  const UINT flags = (deleteOnRelease_ || moveable_) ? GMEM_MOVEABLE : 0u;
  HGLOBAL block = GlobalReAlloc(block_, static_cast<SIZE_T>(grown), flags);
  if (block != nullptr) block_ = block;
  // The lock is taken again even when reallocation failed, since the old block still holds the
  // stream's bytes.
  BYTE* bytes = static_cast<BYTE*>(GlobalLock(block_));
  if (block == nullptr || bytes == nullptr) {
    state_.data = bytes;
    return false;
  }
  state_.data = bytes;
  capacity_ = grown;
  return true;
}

HRESULT STDMETHODCALLTYPE MemoryStream::Write(const void* pv, ULONG cb, ULONG* pcbWritten) noexcept {
  // Cleared first so that a failed write reports 0; writeDirect is all or nothing, so success
  // means cb.
  if (pcbWritten != nullptr) *pcbWritten = 0;
  if (cb != 0 && pv == nullptr) return STG_E_INVALIDPOINTER;
  const HRESULT hr = writeDirect(pv, cb);
  if (SUCCEEDED(hr) && pcbWritten != nullptr) *pcbWritten = cb;
  return hr;
}

HRESULT STDMETHODCALLTYPE MemoryStream::Seek(LARGE_INTEGER dlibMove, DWORD dwOrigin,
                                             ULARGE_INTEGER* plibNewPosition) noexcept {
  ULONGLONG base = 0;
  switch (dwOrigin) {
    case STREAM_SEEK_SET:
      base = 0;
      break;
    case STREAM_SEEK_CUR:
      base = state_.position;
      break;
    case STREAM_SEEK_END:
      base = state_.size;
      break;
    default:
      return STG_E_INVALIDFUNCTION;
  }
  // seekFromCurrent works from the position, so the base is put there first and undone on refusal.
  // With size 100 and position 40, moving -120 from the end is refused at base 100, and the
  // position returns to 40.
  const ULONGLONG saved = state_.position;
  state_.position = base;
  HRESULT hr = S_OK;
  if (!seekFromCurrent(dlibMove.QuadPart)) {
    state_.position = saved;
    hr = STG_E_SEEKERROR;
  }
  // A refused seek reports the position it left in place, as the platform's stream does.
  if (plibNewPosition != nullptr) plibNewPosition->QuadPart = state_.position;
  return hr;
}

HRESULT STDMETHODCALLTYPE MemoryStream::SetSize(ULARGE_INTEGER libNewSize) noexcept {
  if (libNewSize.QuadPart > kLargestSize) return STG_E_INVALIDFUNCTION;
  if (!reserve(libNewSize.QuadPart)) return E_OUTOFMEMORY;
  // Bytes beyond the size may be left over from before a shrink, so growing from 4 back to 10 must
  // clear six of them. The position does not move.
  if (libNewSize.QuadPart > state_.size)
    std::memset(state_.data + state_.size, 0, static_cast<SIZE_T>(libNewSize.QuadPart - state_.size));
  state_.size = libNewSize.QuadPart;
  return S_OK;
}

HRESULT STDMETHODCALLTYPE MemoryStream::CopyTo(IStream* pstm, ULARGE_INTEGER cb, ULARGE_INTEGER* pcbRead,
                                               ULARGE_INTEGER* pcbWritten) noexcept {
  if (pcbRead != nullptr) pcbRead->QuadPart = 0;
  if (pcbWritten != nullptr) pcbWritten->QuadPart = 0;
  if (pstm == nullptr) return STG_E_INVALIDPOINTER;
  // A position past the end would make the unsigned subtraction wrap, so it counts as nothing
  // left.
  const ULONGLONG left = state_.position < state_.size ? state_.size - state_.position : 0;
  const auto n = static_cast<ULONG>(std::min(cb.QuadPart, left));
  if (n == 0) return S_OK;
  HRESULT hr = S_OK;
  ULONG written = 0;
  if (pstm == static_cast<IStream*>(this)) {
    // Writing into itself may move the block under the bytes being copied.
    BYTE* copy = new (std::nothrow) BYTE[n];
    if (copy == nullptr) return E_OUTOFMEMORY;
    std::memcpy(copy, state_.data + state_.position, n);
    // The position advances before the write, so a self-copy lands after its source: with size 10
    // and position 4, six bytes go to offset 10 and both end at 16.
    state_.position += n;
    hr = pstm->Write(copy, n, &written);
    delete[] copy;
  } else {
    const BYTE* from = state_.data + state_.position;
    state_.position += n;
    hr = pstm->Write(from, n, &written);
  }
  // The bytes count as read even if the target's write failed or fell short; the position stays
  // advanced.
  if (pcbRead != nullptr) pcbRead->QuadPart = n;
  if (pcbWritten != nullptr) pcbWritten->QuadPart = written;
  return hr;
}

// Writes reach the block at once, so there is nothing to flush.
HRESULT STDMETHODCALLTYPE MemoryStream::Commit(DWORD) noexcept { return S_OK; }

HRESULT STDMETHODCALLTYPE MemoryStream::Revert() noexcept { return S_OK; }

HRESULT STDMETHODCALLTYPE MemoryStream::LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) noexcept {
  return STG_E_INVALIDFUNCTION;
}

HRESULT STDMETHODCALLTYPE MemoryStream::UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) noexcept {
  return STG_E_INVALIDFUNCTION;
}

HRESULT STDMETHODCALLTYPE MemoryStream::Stat(STATSTG* pstatstg, DWORD) noexcept {
  if (pstatstg == nullptr) return STG_E_INVALIDPOINTER;
  // Zeroing also leaves the name pointer null, whatever the flag asks for.
  std::memset(pstatstg, 0, sizeof *pstatstg);
  pstatstg->type = STGTY_STREAM;
  pstatstg->cbSize.QuadPart = state_.size;
  return S_OK;
}

// These streams stay inside the object, which never clones them.
HRESULT STDMETHODCALLTYPE MemoryStream::Clone(IStream** ppstm) noexcept {
  if (ppstm != nullptr) *ppstm = nullptr;
  return E_NOTIMPL;
}

// Once the stream pointer is accepted, a failure frees the block if deleteOnRelease is set, so the
// caller must not free it again.
HRESULT createMemoryStream(HGLOBAL block, SIZE_T size, bool deleteOnRelease, MemoryStream** stream) noexcept {
  if (stream == nullptr) return E_POINTER;
  *stream = nullptr;
  if (block == nullptr) {
    block = GlobalAlloc(GMEM_MOVEABLE, 0);
    if (block == nullptr) return E_OUTOFMEMORY;
    size = 0;
    deleteOnRelease = true;
  }
  const SIZE_T capacity = GlobalSize(block);
  if (size > capacity || size > MemoryStream::kLargestSize) {
    if (deleteOnRelease) GlobalFree(block);
    return E_INVALIDARG;
  }
  // GlobalLock hands back a fixed block's handle itself, and null for a moveable block of 0 bytes.
  BYTE* bytes = static_cast<BYTE*>(GlobalLock(block));
  const bool moveable = bytes != static_cast<BYTE*>(block);
  // Null is normal for a moveable block of 0 bytes; with a nonzero capacity it means the lock
  // failed.
  if (bytes == nullptr && capacity != 0) {
    if (deleteOnRelease) GlobalFree(block);
    return E_OUTOFMEMORY;
  }
  *stream = new (std::nothrow) MemoryStream(block, bytes, size, capacity, deleteOnRelease, moveable);
  if (*stream == nullptr) {
    if (bytes != nullptr) GlobalUnlock(block);
    if (deleteOnRelease) GlobalFree(block);
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

}  // namespace tslv
