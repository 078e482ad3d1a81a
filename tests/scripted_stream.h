// SPDX-License-Identifier: MIT
// A caller's IStream for tests: bytes in memory, with faults on request.
//
// It can deliver at most a given number of bytes per Read, answer short reads with S_FALSE, and fail
// every call of a chosen kind from its k-th call on. It counts its calls and its references, so tests
// can see what the object asked of it and that nothing leaks.
#pragma once

#include <algorithm>
#include <cstring>
#include <vector>

#include "tslv/platform.h"

namespace tslv::test {

class ScriptedStream : public IStream {
 public:
  enum Call { kRead, kWrite, kSeek, kStat, kCallKinds };

  explicit ScriptedStream(std::vector<std::uint8_t> bytes = {}) : bytes_(std::move(bytes)) {}

  // Faults. failFrom[kind] = k: the k-th call of that kind (counted from 1) and every later one fail.
  ULONG chunk = 0xFFFFFFFFu;           // most bytes one Read delivers
  ULONG writeChunk = 0xFFFFFFFFu;      // most bytes one Write takes
  ULONG shortWriteFrom = 0;            // from this Write call on, each takes one byte less than asked
  bool shortReadIsFalse = false;       // answer a Read that delivers fewer than asked with S_FALSE
  HRESULT failure = E_FAIL;            // what a failing call returns
  ULONG failFrom[kCallKinds] = {0, 0, 0, 0};
  ULONG calls[kCallKinds] = {0, 0, 0, 0};

  std::vector<std::uint8_t>& bytes() { return bytes_; }
  ULONGLONG position() const { return position_; }
  ULONG references() const { return references_; }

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
  // Lives on the test's stack: references are counted, never deleted.
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override { return --references_; }

  HRESULT STDMETHODCALLTYPE Read(void* pv, ULONG cb, ULONG* pcbRead) override {
    if (pcbRead != nullptr) *pcbRead = 0;
    if (fails(kRead)) return failure;
    const ULONGLONG left = position_ < bytes_.size() ? bytes_.size() - position_ : 0;
    const auto n = static_cast<ULONG>(std::min<ULONGLONG>({cb, left, chunk}));
    if (n != 0) std::memcpy(pv, bytes_.data() + position_, n);
    position_ += n;
    if (pcbRead != nullptr) *pcbRead = n;
    return (n < cb && shortReadIsFalse) ? S_FALSE : S_OK;
  }
  HRESULT STDMETHODCALLTYPE Write(const void* pv, ULONG cb, ULONG* pcbWritten) override {
    if (pcbWritten != nullptr) *pcbWritten = 0;
    if (fails(kWrite)) return failure;
    cb = std::min(cb, writeChunk);
    if (shortWriteFrom != 0 && calls[kWrite] >= shortWriteFrom && cb != 0) --cb;
    if (position_ + cb > bytes_.size()) bytes_.resize(position_ + cb);
    if (cb != 0) std::memcpy(bytes_.data() + position_, pv, cb);
    position_ += cb;
    if (pcbWritten != nullptr) *pcbWritten = cb;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) override {
    if (fails(kSeek)) return failure;
    const LONGLONG base = origin == STREAM_SEEK_SET   ? 0
                          : origin == STREAM_SEEK_CUR ? static_cast<LONGLONG>(position_)
                                                      : static_cast<LONGLONG>(bytes_.size());
    if (move.QuadPart < -base) return STG_E_SEEKERROR;
    position_ = static_cast<ULONGLONG>(base + move.QuadPart);
    if (newPosition != nullptr) newPosition->QuadPart = position_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Stat(STATSTG* stat, DWORD) override {
    if (fails(kStat)) return failure;
    std::memset(stat, 0, sizeof *stat);
    stat->type = STGTY_STREAM;
    stat->cbSize.QuadPart = bytes_.size();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetSize(ULARGE_INTEGER size) override {
    bytes_.resize(static_cast<std::size_t>(size.QuadPart));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE Commit(DWORD) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE Revert() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Clone(IStream**) override { return E_NOTIMPL; }

 private:
  bool fails(Call kind) {
    ++calls[kind];
    return failFrom[kind] != 0 && calls[kind] >= failFrom[kind];
  }

  std::vector<std::uint8_t> bytes_;
  ULONGLONG position_ = 0;
  ULONG references_ = 1;
};

}  // namespace tslv::test
