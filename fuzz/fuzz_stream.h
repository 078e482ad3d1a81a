// SPDX-License-Identifier: MIT
// A caller's IStream for the fuzz targets: fixed bytes, read in place, that can deliver short reads
// (at most k bytes a Read, k fixed or drawn afresh for every Read, never 0 before the end),
// overstate what a full read delivered, and fail every call from the k-th on. It logs each Read, Seek
// and Stat it serves, so that a target can check what the serializer asked for and what it was given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "tslv/platform.h"

namespace tslv::fuzz {

struct StreamBehaviour {
  ULONG largestRead = 0;       // a Read delivers at most this many bytes; 0: no limit
  bool variedReads = false;    // instead, every Read draws its own limit, from 1 byte to none
  std::uint32_t readSeed = 0;  // where the drawing of the limits starts
  ULONG failFromCall = 0;      // the k-th call and every later one fail with E_FAIL; 0: never
  bool shortReadIsFalse = false;  // a short read answers S_FALSE rather than S_OK
  bool overstatesFullReads = false;  // a full read of n bytes reports n + 3 in pcbRead
};

struct StreamEvent {
  enum Kind { read, seek, stat } kind;
  HRESULT hr;
  ULONG asked;                // Read: cb
  std::vector<BYTE> bytes;    // Read: what was delivered
  LONGLONG move;              // Seek
  DWORD origin;               // Seek
  ULONGLONG newPosition;      // Read and Seek: the position afterwards
};

// One line that says how a stream behaves, for the report of a failed check.
void describeBehaviour(std::FILE* out, const StreamBehaviour& behaviour);

class FuzzStream final : public IStream {
 public:
  // The stream starts with one reference, the creator's.
  FuzzStream(const BYTE* bytes, std::size_t size, StreamBehaviour behaviour);
  FuzzStream(const FuzzStream&) = delete;
  FuzzStream& operator=(const FuzzStream&) = delete;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppvObject) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;
  HRESULT STDMETHODCALLTYPE Read(void* pv, ULONG cb, ULONG* pcbRead) override;
  HRESULT STDMETHODCALLTYPE Write(const void* pv, ULONG cb, ULONG* pcbWritten) override;
  HRESULT STDMETHODCALLTYPE Seek(LARGE_INTEGER dlibMove, DWORD dwOrigin, ULARGE_INTEGER* plibNewPosition) override;
  HRESULT STDMETHODCALLTYPE SetSize(ULARGE_INTEGER libNewSize) override;
  HRESULT STDMETHODCALLTYPE CopyTo(IStream* pstm, ULARGE_INTEGER cb, ULARGE_INTEGER* pcbRead,
                                   ULARGE_INTEGER* pcbWritten) override;
  HRESULT STDMETHODCALLTYPE Commit(DWORD grfCommitFlags) override;
  HRESULT STDMETHODCALLTYPE Revert() override;
  HRESULT STDMETHODCALLTYPE LockRegion(ULARGE_INTEGER libOffset, ULARGE_INTEGER cb, DWORD dwLockType) override;
  HRESULT STDMETHODCALLTYPE UnlockRegion(ULARGE_INTEGER libOffset, ULARGE_INTEGER cb, DWORD dwLockType) override;
  HRESULT STDMETHODCALLTYPE Stat(STATSTG* pstatstg, DWORD grfStatFlag) override;
  HRESULT STDMETHODCALLTYPE Clone(IStream** ppstm) override;

  ULONG references() const { return references_; }
  ULONGLONG position() const { return position_; }
  std::size_t size() const { return bytes_.size(); }
  // Whether the position stands past the end because a Seek put it there (a Read never does).
  bool pastEndBySeek() const { return position_ > bytes_.size() && lastMoveWasSeek_; }
  std::vector<StreamEvent>& events() { return events_; }

 private:
  ~FuzzStream() = default;
  bool failing();  // counts the call; whether it fails
  ULONG readLimit();  // the most the next Read delivers; 0: no limit

  std::vector<BYTE> bytes_;
  StreamBehaviour behaviour_;
  ULONG references_ = 1;
  ULONG calls_ = 0;
  std::uint32_t draw_;  // the state the next read limit is drawn from
  ULONGLONG position_ = 0;
  bool lastMoveWasSeek_ = false;
  std::vector<StreamEvent> events_;
};

}  // namespace tslv::fuzz
