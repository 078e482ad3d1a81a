// SPDX-License-Identifier: MIT
// A caller's IStream over bytes in memory, with faults on request, for the tests and the fuzz targets.
//
// Faults (FaultyStream::Faults): a Read delivers at most a given number of bytes, or a number drawn
// afresh for each Read (never 0 before the end); a short Read answers S_FALSE; a full Read reports
// more bytes than it delivered; a Write takes at most a given number of bytes, or one byte less than
// asked; and calls fail from the k-th on, counted by kind (Read, Write, Seek, Stat) or over every
// call. The faults can be changed between calls.
//
// It counts its calls and its references, and on request logs each Read, Seek and Stat it serves with
// what it delivered, so that a test can check what the serializer asked of it and what it was given.
// It lives where its maker puts it: on a test's stack, where references are counted and the last
// Release deletes nothing, or made by create(), on the heap, deleted by the last Release.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "tslv/platform.h"

namespace tslv::test {

class FaultyStream final : public IStream {
 public:
  enum Call { kRead, kWrite, kSeek, kStat, kCallKinds };

  struct Faults {
    ULONG largestRead = 0;          // a Read delivers at most this many bytes; 0: no limit
    bool variedReads = false;       // instead, each Read draws its own limit, from 1 byte to none
    std::uint32_t readSeed = 0;     // where the drawing of the limits starts (taken when the stream is made)
    bool shortReadIsFalse = false;  // a Read that delivers fewer bytes than asked answers S_FALSE
    ULONG overstatement = 0;        // a full Read of n bytes (n > 0) reports n + overstatement
    ULONG largestWrite = 0;         // a Write takes at most this many bytes; 0: no limit
    ULONG shortWriteFrom = 0;       // from this Write on, each takes one byte less than asked; 0: never
    bool readOnly = false;          // Write and SetSize refuse with STG_E_INVALIDFUNCTION
    HRESULT failure = E_FAIL;       // what a failing call returns
    // failFrom[kind] = k: the k-th call of that kind (counted from 1) and every later one fail;
    // failFromCall = k: the k-th call of any kind, and every later call of the four kinds. 0: never.
    ULONG failFrom[kCallKinds] = {0, 0, 0, 0};
    ULONG failFromCall = 0;
  };

  // One call, as the log keeps it.
  struct Event {
    enum Kind { read, seek, stat } kind;
    HRESULT hr;
    ULONG asked;              // Read: cb
    std::vector<BYTE> bytes;  // Read: what was delivered
    LONGLONG move;            // Seek
    DWORD origin;             // Seek
    ULONGLONG newPosition;    // the position afterwards
  };

  explicit FaultyStream(std::vector<std::uint8_t> bytes = {}) : FaultyStream(std::move(bytes), Faults{}) {}
  FaultyStream(std::vector<std::uint8_t> bytes, const Faults& initial)
      : faults(initial), bytes_(std::move(bytes)), draw_((initial.readSeed * 2654435761u) | 1) {}
  FaultyStream(const FaultyStream&) = delete;
  FaultyStream& operator=(const FaultyStream&) = delete;
  ~FaultyStream() = default;

  // A stream on the heap, with one reference, the caller's; the last Release deletes it.
  static FaultyStream* create(const BYTE* bytes, std::size_t size, const Faults& faults) {
    auto* stream = new FaultyStream(std::vector<std::uint8_t>(bytes, bytes + size), faults);
    stream->owned_ = true;
    return stream;
  }

  Faults faults;
  bool logCalls = false;  // keep an Event for each Read, Seek and Stat

  std::vector<std::uint8_t>& bytes() { return bytes_; }
  std::size_t size() const { return bytes_.size(); }
  ULONGLONG position() const { return position_; }
  ULONG references() const { return references_; }
  // Calls of one kind so far, failed ones included.
  ULONG calls(Call kind) const { return calls_[kind]; }
  std::vector<Event>& events() { return events_; }
  // Whether the position stands past the end because a Seek put it there (a Read never does).
  bool pastEndBySeek() const { return position_ > bytes_.size() && lastMoveWasSeek_; }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (ppv == nullptr) return E_POINTER;
    *ppv = nullptr;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_ISequentialStream) || IsEqualIID(riid, IID_IStream)) {
      *ppv = static_cast<IStream*>(this);
      AddRef();
      return S_OK;
    }
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --references_;
    if (left == 0 && owned_) delete this;
    return left;
  }

  HRESULT STDMETHODCALLTYPE Read(void* pv, ULONG cb, ULONG* pcbRead) override {
    if (pcbRead != nullptr) *pcbRead = 0;
    HRESULT hr = S_OK;
    ULONG n = 0;
    if (fails(kRead)) {
      hr = faults.failure;
    } else {
      const ULONGLONG left = position_ < bytes_.size() ? bytes_.size() - position_ : 0;
      n = static_cast<ULONG>(std::min<ULONGLONG>(cb, left));
      if (const ULONG limit = readLimit(); limit != 0) n = std::min(n, limit);
      if (n != 0) {
        std::memcpy(pv, bytes_.data() + position_, n);
        position_ += n;
        lastMoveWasSeek_ = false;
      }
      if (n < cb && faults.shortReadIsFalse) hr = S_FALSE;
      if (pcbRead != nullptr) *pcbRead = (n == cb && cb != 0) ? n + faults.overstatement : n;
    }
    if (logCalls) {
      Event event{Event::read, hr, cb, {}, 0, 0, position_};
      if (n != 0) event.bytes.assign(bytes_.data() + (position_ - n), bytes_.data() + position_);
      events_.push_back(std::move(event));
    }
    return hr;
  }

  HRESULT STDMETHODCALLTYPE Write(const void* pv, ULONG cb, ULONG* pcbWritten) override {
    if (pcbWritten != nullptr) *pcbWritten = 0;
    const bool failing = fails(kWrite);
    if (faults.readOnly) return STG_E_INVALIDFUNCTION;
    if (failing) return faults.failure;
    if (faults.largestWrite != 0) cb = std::min(cb, faults.largestWrite);
    if (faults.shortWriteFrom != 0 && calls_[kWrite] >= faults.shortWriteFrom && cb != 0) --cb;
    if (position_ + cb > bytes_.size()) bytes_.resize(static_cast<std::size_t>(position_ + cb));
    if (cb != 0) std::memcpy(bytes_.data() + position_, pv, cb);
    position_ += cb;
    lastMoveWasSeek_ = false;
    if (pcbWritten != nullptr) *pcbWritten = cb;
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) override {
    HRESULT hr = S_OK;
    if (fails(kSeek)) {
      hr = faults.failure;
    } else if (origin != STREAM_SEEK_SET && origin != STREAM_SEEK_CUR && origin != STREAM_SEEK_END) {
      hr = STG_E_INVALIDFUNCTION;
    } else {
      const LONGLONG base = origin == STREAM_SEEK_SET   ? 0
                            : origin == STREAM_SEEK_CUR ? static_cast<LONGLONG>(position_)
                                                        : static_cast<LONGLONG>(bytes_.size());
      // Before the start is refused; past the end is allowed, as for the platform's own streams.
      if (move.QuadPart < -base) {
        hr = STG_E_SEEKERROR;
      } else {
        position_ = static_cast<ULONGLONG>(base + move.QuadPart);
        lastMoveWasSeek_ = true;
        if (newPosition != nullptr) newPosition->QuadPart = position_;
      }
    }
    if (logCalls) events_.push_back(Event{Event::seek, hr, 0, {}, move.QuadPart, origin, position_});
    return hr;
  }

  HRESULT STDMETHODCALLTYPE Stat(STATSTG* stat, DWORD) override {
    HRESULT hr = S_OK;
    if (fails(kStat)) {
      hr = faults.failure;
    } else if (stat == nullptr) {
      hr = STG_E_INVALIDPOINTER;
    } else {
      std::memset(stat, 0, sizeof *stat);
      stat->type = STGTY_STREAM;
      stat->cbSize.QuadPart = bytes_.size();
    }
    if (logCalls) events_.push_back(Event{Event::stat, hr, 0, {}, 0, 0, position_});
    return hr;
  }

  // The rest is counted among all calls, and never fails with faults.failure.
  HRESULT STDMETHODCALLTYPE SetSize(ULARGE_INTEGER size) override {
    ++callsOfAnyKind_;
    if (faults.readOnly) return STG_E_INVALIDFUNCTION;
    bytes_.resize(static_cast<std::size_t>(size.QuadPart));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER* pcbRead,
                                   ULARGE_INTEGER* pcbWritten) override {
    ++callsOfAnyKind_;
    if (pcbRead != nullptr) pcbRead->QuadPart = 0;
    if (pcbWritten != nullptr) pcbWritten->QuadPart = 0;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE Commit(DWORD) override {
    ++callsOfAnyKind_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Revert() override {
    ++callsOfAnyKind_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override {
    ++callsOfAnyKind_;
    return STG_E_INVALIDFUNCTION;
  }
  HRESULT STDMETHODCALLTYPE UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override {
    ++callsOfAnyKind_;
    return STG_E_INVALIDFUNCTION;
  }
  HRESULT STDMETHODCALLTYPE Clone(IStream** ppstm) override {
    ++callsOfAnyKind_;
    if (ppstm != nullptr) *ppstm = nullptr;
    return E_NOTIMPL;
  }

 private:
  // Counts the call; whether it fails.
  bool fails(Call kind) {
    ++calls_[kind];
    ++callsOfAnyKind_;
    return (faults.failFrom[kind] != 0 && calls_[kind] >= faults.failFrom[kind]) ||
           (faults.failFromCall != 0 && callsOfAnyKind_ >= faults.failFromCall);
  }

  // The most the next Read delivers; 0: no limit.
  ULONG readLimit() {
    if (!faults.variedReads) return faults.largestRead;
    // xorshift32: its state is never 0 once it is not.
    draw_ ^= draw_ << 13;
    draw_ ^= draw_ >> 17;
    draw_ ^= draw_ << 5;
    // Mostly a few bytes, now and then a large chunk or no limit at all.
    static constexpr ULONG kLimits[16] = {1, 1, 1, 2, 2, 3, 3, 4, 5, 6, 7, 7, 8, 16, 1000, 0};
    return kLimits[draw_ % 16];
  }

  std::vector<std::uint8_t> bytes_;
  std::uint32_t draw_;  // the state the next read limit is drawn from
  ULONGLONG position_ = 0;
  bool lastMoveWasSeek_ = false;
  bool owned_ = false;
  ULONG references_ = 1;
  ULONG calls_[kCallKinds] = {0, 0, 0, 0};
  ULONG callsOfAnyKind_ = 0;
  std::vector<Event> events_;
};

}  // namespace tslv::test
