// Where the loads take the main stream's bytes from.
//
// The main stream is one of two kinds, and each has a source of its own:
//   OwnBlockSource      a memory stream the object made (initRead's copy, initRead2's view of the
//                       caller's block, initWrite's output): its bytes are decoded where they lie;
//   CallerStreamSource  the caller's own stream (init): read through its Read and Seek, one call for
//                       each read a load makes, so that the stream sees the calls the interface names
//                       and never a read ahead of the position.
//
// A source hands out a contiguous view of the bytes ahead of the position. The object's own block
// has one up to its end; a caller's stream never has one. A load takes its bytes from the view when
// they are all there, with one bounds check and a copy, and otherwise goes through the source's own
// read, which for the object's block delivers what is left and for a caller's stream calls Read.
// Decoders that need more than a fixed count (headers, strings) look at the view first and fall back
// to reads when it does not hold what they need.
#pragma once

#include <cstddef>
#include <cstring>

#include "memory_stream.h"
#include "platform/platform.h"

namespace tslv {

class ByteSource {
 public:
  ByteSource(const ByteSource&) = delete;
  ByteSource& operator=(const ByteSource&) = delete;

  // The next count bytes in place, the position moved past them; null, with nothing moved, when the
  // view does not hold them all.
  const BYTE* take(std::size_t count) noexcept {
    MemoryBytes& view = *view_;
    if (view.position >= view.size || count > view.size - view.position) return nullptr;
    const BYTE* at = view.data + view.position;
    view.position += count;
    return at;
  }

  // The bytes of the view ahead of the position (none for a caller's stream); advance moves the
  // position past those of them a decoder used.
  std::size_t view(const BYTE** at) const noexcept {
    const MemoryBytes& view = *view_;
    if (view.position >= view.size) {
      *at = nullptr;
      return 0;
    }
    *at = view.data + view.position;
    return static_cast<std::size_t>(view.size - view.position);
  }
  void advance(std::size_t count) noexcept { view_->position += count; }

  // Reads up to count bytes at the position; delivered is never more than count. Fewer at the end of
  // the data, with a success code: S_OK, or what a caller's stream answered.
  HRESULT read(void* to, ULONG count, ULONG* delivered) noexcept {
    if (const BYTE* at = take(count)) {
      if (count != 0) std::memcpy(to, at, count);
      *delivered = count;
      return S_OK;
    }
    return readBeyondView(to, count, delivered);
  }

  // Reads until count bytes have come or a read delivers none: a caller's stream may deliver fewer
  // bytes than asked before its end.
  HRESULT readFully(void* to, ULONG count, ULONG* delivered) noexcept;

  // Moves the position by distance bytes from where it stands, backwards for a negative one; past
  // the end is allowed, before the start refused.
  virtual HRESULT skip(LONGLONG distance) noexcept = 0;

 protected:
  explicit ByteSource(MemoryBytes* view) noexcept : view_(view) {}
  ~ByteSource() = default;
  void setView(MemoryBytes* view) noexcept { view_ = view; }

 private:
  virtual HRESULT readBeyondView(void* to, ULONG count, ULONG* delivered) noexcept = 0;

  MemoryBytes* view_;
};

// A memory stream of the object's own, which the main stream field holds the reference to.
class OwnBlockSource final : public ByteSource {
 public:
  OwnBlockSource() noexcept : ByteSource(&none_) {}
  void attach(MemoryStream* stream) noexcept {
    stream_ = stream;
    setView(stream != nullptr ? &stream->bytes() : &none_);
  }
  HRESULT skip(LONGLONG distance) noexcept override {
    return stream_->seekFromCurrent(distance) ? S_OK : STG_E_SEEKERROR;
  }

 private:
  HRESULT readBeyondView(void* to, ULONG count, ULONG* delivered) noexcept override {
    *delivered = stream_->readDirect(to, count);
    return S_OK;
  }

  MemoryStream* stream_ = nullptr;
  MemoryBytes none_;
};

// A caller's stream, which the main stream field holds the reference to.
class CallerStreamSource final : public ByteSource {
 public:
  CallerStreamSource() noexcept : ByteSource(&none_) {}
  void attach(IStream* stream) noexcept { stream_ = stream; }
  HRESULT skip(LONGLONG distance) noexcept override {
    LARGE_INTEGER move;
    move.QuadPart = distance;
    return stream_->Seek(move, STREAM_SEEK_CUR, nullptr);
  }

 private:
  HRESULT readBeyondView(void* to, ULONG count, ULONG* delivered) noexcept override {
    *delivered = 0;
    const HRESULT hr = stream_->Read(to, count, delivered);
    if (*delivered > count) *delivered = count;  // a stream claiming more than it was asked
    return hr;
  }

  IStream* stream_ = nullptr;
  MemoryBytes none_;  // a caller's stream has no view: empty, and never advanced
};

inline HRESULT ByteSource::readFully(void* to, ULONG count, ULONG* delivered) noexcept {
  *delivered = 0;
  auto* at = static_cast<BYTE*>(to);
  while (*delivered < count) {
    ULONG got = 0;
    const HRESULT hr = read(at + *delivered, count - *delivered, &got);
    *delivered += got;
    if (FAILED(hr)) return hr;
    if (got == 0) break;
  }
  return S_OK;
}

}  // namespace tslv
