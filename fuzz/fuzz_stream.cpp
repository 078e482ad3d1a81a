// SPDX-License-Identifier: MIT
#include "fuzz_stream.h"

#include <algorithm>
#include <cstring>

namespace tslv::fuzz {

// Tests variedReads before largestRead, the same precedence readLimit applies, so the line names
// the limit that was really in force. A failFromCall of 0 is printed as it stands and means that
// no call fails.
void describeBehaviour(std::FILE* out, const StreamBehaviour& behaviour) {
  std::fputs("  stream: ", out);
  if (behaviour.variedReads) {
    std::fprintf(out, "reads of varied sizes (seed %u)", behaviour.readSeed);
  } else if (behaviour.largestRead != 0) {
    std::fprintf(out, "reads of at most %u byte%s", behaviour.largestRead, behaviour.largestRead == 1 ? "" : "s");
  } else {
    std::fputs("whole reads", out);
  }
  std::fprintf(out, ", fails from call %u, short reads %s%s\n", behaviour.failFromCall,
               behaviour.shortReadIsFalse ? "S_FALSE" : "S_OK",
               behaviour.overstatesFullReads ? ", full reads overstated" : "");
}

// Copies the bytes, so the caller's block need not outlive the stream. The | 1 keeps the drawing
// state from being 0, where xorshift would stay for good: seed 0 gives state 1.
FuzzStream::FuzzStream(const BYTE* bytes, std::size_t size, StreamBehaviour behaviour)
    : bytes_(bytes, bytes + size), behaviour_(behaviour), draw_((behaviour.readSeed * 2654435761u) | 1) {}

ULONG FuzzStream::readLimit() {
  // A fixed limit leaves draw_ untouched; only varied reads advance it, so the same seed and the
  // same calls give the same limits.
  if (!behaviour_.variedReads) return behaviour_.largestRead;
  // xorshift32: its state is never 0 once it is not.
  draw_ ^= draw_ << 13;
  draw_ ^= draw_ >> 17;
  draw_ ^= draw_ << 5;
  // Mostly a few bytes, now and then a large chunk or no limit at all.
  static constexpr ULONG kLimits[16] = {1, 1, 1, 2, 2, 3, 3, 4, 5, 6, 7, 7, 8, 16, 1000, 0};
  // The low four bits of the state pick the entry: state 1 becomes 270369, whose remainder by 16
  // is 1, so the first limit after seed 0 is 1 byte.
  return kLimits[draw_ % 16];
}

// Counts before it compares, so failFromCall 1 already fails the first call. Each method that uses
// it must call it exactly once, or the numbering of later calls shifts.
bool FuzzStream::failing() {
  ++calls_;
  return behaviour_.failFromCall != 0 && calls_ >= behaviour_.failFromCall;
}

HRESULT STDMETHODCALLTYPE FuzzStream::QueryInterface(REFIID riid, void** ppvObject) {
  if (ppvObject == nullptr) return E_POINTER;
  *ppvObject = nullptr;
  if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_ISequentialStream) || IsEqualIID(riid, IID_IStream)) {
    *ppvObject = static_cast<IStream*>(this);
    AddRef();
    return S_OK;
  }
  return E_NOINTERFACE;
}

ULONG STDMETHODCALLTYPE FuzzStream::AddRef() { return ++references_; }

ULONG STDMETHODCALLTYPE FuzzStream::Release() {
  const ULONG left = --references_;
  // The stream must live on the heap, since the last Release deletes it; the count is returned
  // from a local because the member is gone by then.
  if (left == 0) delete this;
  return left;
}

HRESULT STDMETHODCALLTYPE FuzzStream::Read(void* pv, ULONG cb, ULONG* pcbRead) {
  StreamEvent event{StreamEvent::read, S_OK, cb, {}, 0, 0, 0};
  ULONG n = 0;
  if (failing()) {
    event.hr = E_FAIL;
  } else {
    // A Seek may have put the position past the end, where the unsigned subtraction would wrap to
    // a huge count.
    const ULONGLONG left = position_ < bytes_.size() ? bytes_.size() - position_ : 0;
    n = static_cast<ULONG>(std::min<ULONGLONG>(cb, left));
    if (const ULONG limit = readLimit(); limit != 0) n = std::min(n, limit);
    // A Read that delivers nothing leaves lastMoveWasSeek_ alone, so pastEndBySeek still holds
    // after an empty Read beyond the end.
    if (n != 0) {
      std::memcpy(pv, bytes_.data() + position_, n);
      event.bytes.assign(bytes_.data() + position_, bytes_.data() + position_ + n);
      position_ += n;
      lastMoveWasSeek_ = false;
    }
    if (n < cb && behaviour_.shortReadIsFalse) event.hr = S_FALSE;
  }
  // Only the reported count is raised: a full read of 8 bytes reports 11, while the event and the
  // position keep the 8 delivered.
  if (pcbRead != nullptr) *pcbRead = (behaviour_.overstatesFullReads && n == cb && cb != 0) ? n + 3 : n;
  event.newPosition = position_;
  events_.push_back(std::move(event));
  return events_.back().hr;
}

HRESULT STDMETHODCALLTYPE FuzzStream::Write(const void*, ULONG, ULONG* pcbWritten) {
  if (pcbWritten != nullptr) *pcbWritten = 0;
  // Called for its count alone; the answer is the same either way, and no event is logged.
  failing();
  return STG_E_INVALIDFUNCTION;
}

HRESULT STDMETHODCALLTYPE FuzzStream::Seek(LARGE_INTEGER dlibMove, DWORD dwOrigin, ULARGE_INTEGER* plibNewPosition) {
  StreamEvent event{StreamEvent::seek, S_OK, 0, {}, dlibMove.QuadPart, dwOrigin, 0};
  if (failing()) {
    event.hr = E_FAIL;
  } else {
    LONGLONG base = 0;
    switch (dwOrigin) {
      case STREAM_SEEK_SET: base = 0; break;
      case STREAM_SEEK_CUR: base = static_cast<LONGLONG>(position_); break;
      case STREAM_SEEK_END: base = static_cast<LONGLONG>(bytes_.size()); break;
      default: event.hr = STG_E_INVALIDFUNCTION; break;
    }
    // Before the start is refused; past the end is allowed, as for the platform's own streams.
    if (event.hr == S_OK && (dlibMove.QuadPart < -base)) event.hr = STG_E_INVALIDFUNCTION;
    // A refused move changes neither the position nor the caller's result. From position 10, a
    // move of -10 lands on 0 and -11 is refused.
    if (event.hr == S_OK) {
      position_ = static_cast<ULONGLONG>(base + dlibMove.QuadPart);
      lastMoveWasSeek_ = true;
      if (plibNewPosition != nullptr) plibNewPosition->QuadPart = position_;
    }
  }
  event.newPosition = position_;
  events_.push_back(std::move(event));
  return events_.back().hr;
}

HRESULT STDMETHODCALLTYPE FuzzStream::Stat(STATSTG* pstatstg, DWORD) {
  StreamEvent event{StreamEvent::stat, S_OK, 0, {}, 0, 0, position_};
  if (failing()) {
    event.hr = E_FAIL;
  } else if (pstatstg == nullptr) {
    event.hr = STG_E_INVALIDPOINTER;
  } else {
    // Zeroing also leaves pwcsName null, so the caller has no name to free, whatever the flag
    // asked for.
    std::memset(pstatstg, 0, sizeof *pstatstg);
    pstatstg->type = STGTY_STREAM;
    pstatstg->cbSize.QuadPart = bytes_.size();
  }
  events_.push_back(std::move(event));
  return events_.back().hr;
}

// Nothing else is expected of a stream being read.
HRESULT STDMETHODCALLTYPE FuzzStream::SetSize(ULARGE_INTEGER) {
  failing();
  return STG_E_INVALIDFUNCTION;
}

HRESULT STDMETHODCALLTYPE FuzzStream::CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER* pcbRead,
                                             ULARGE_INTEGER* pcbWritten) {
  if (pcbRead != nullptr) pcbRead->QuadPart = 0;
  if (pcbWritten != nullptr) pcbWritten->QuadPart = 0;
  failing();
  return E_NOTIMPL;
}

HRESULT STDMETHODCALLTYPE FuzzStream::Commit(DWORD) {
  failing();
  return S_OK;
}

HRESULT STDMETHODCALLTYPE FuzzStream::Revert() {
  failing();
  return S_OK;
}

HRESULT STDMETHODCALLTYPE FuzzStream::LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) {
  failing();
  return STG_E_INVALIDFUNCTION;
}

HRESULT STDMETHODCALLTYPE FuzzStream::UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) {
  failing();
  return STG_E_INVALIDFUNCTION;
}

HRESULT STDMETHODCALLTYPE FuzzStream::Clone(IStream** ppstm) {
  if (ppstm != nullptr) *ppstm = nullptr;
  failing();
  return E_NOTIMPL;
}

}  // namespace tslv::fuzz
