// SPDX-License-Identifier: MIT
// Where the loads take the main stream's bytes from.
//
// The main stream is one of two kinds, and the source has one set of operations for each:
//   ownBlock      a memory stream the object made (initRead's copy, initRead2's view of the caller's
//                 block, initWrite's output): its bytes are decoded where they lie;
//   callerStream  the caller's own stream (init): read through its Read and Seek, one call for each
//                 read a load makes, so that the stream sees the calls the interface names and never
//                 a read ahead of the position.
// A third kind has no view and operations of its owner's: the writer's, while it holds finished
// records back from its own output (record_writer.cpp).
//
// A source hands out a contiguous view of the bytes ahead of the position: the object's own block
// has one up to its end, a caller's stream never has one. A load takes its bytes from the view when
// they are all there, with one bounds check and a copy, and a skip within the view is made in
// place; anything else goes through the operations of the stream's kind, which for the object's
// block deliver what is left and for a caller's stream call Read or Seek. Decoders that need more
// than a fixed count (headers, strings) look at the view first and fall back to reads when it does
// not hold what they need. The object holds its source by value, so that the fast path is one load
// of the view's fields away.
#pragma once

#include <cstddef>
#include <cstring>

#include "platform/memory_stream.h"
#include "tslv/platform.h"

namespace tslv {

class ByteSource {
 public:
  // What each kind of main stream does beyond the view.
  struct Operations {
    HRESULT (*read)(void* context, void* to, ULONG count, ULONG* delivered) noexcept;
    HRESULT (*skip)(void* context, LONGLONG distance) noexcept;
  };

  // No main stream: nothing attached, nothing to read.
  ByteSource() noexcept = default;
  // The object's own memory stream, or a caller's stream; the main stream field holds the reference.
  static ByteSource ownBlock(MemoryStream* stream) noexcept { return ByteSource(&stream->bytes(), &kOwnBlock, stream); }
  static ByteSource callerStream(IStream* stream) noexcept { return ByteSource(&noView, &kCallerStream, stream); }
  // A source with no view whose every read and skip goes to the operations given.
  static ByteSource withoutView(const Operations* operations, void* context) noexcept {
    return ByteSource(&noView, operations, context);
  }

  bool attached() const noexcept { return context_ != nullptr; }
  // The object's own memory stream when that is the main stream, else null.
  MemoryStream* ownStream() const noexcept {
    return operations_ == &kOwnBlock ? static_cast<MemoryStream*>(context_) : nullptr;
  }

  // The next count bytes in place, the position moved past them; null, with nothing moved, when the
  // view does not hold them all.
  const BYTE* take(std::size_t count) noexcept {
    MemoryBytes& view = *view_;
    if (view.position >= view.size || count > view.size - view.position) return nullptr;
    const BYTE* at = view.data + view.position;
    view.position += count;
    return at;
  }

  // The next count bytes in place, when the view holds them all, without moving; else null.
  const BYTE* peek(std::size_t count) const noexcept {
    const MemoryBytes& view = *view_;
    if (view.position >= view.size || count > view.size - view.position) return nullptr;
    return view.data + view.position;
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
    return operations_->read(context_, to, count, delivered);
  }

  // Reads until count bytes have come or a read delivers none: a caller's stream may deliver fewer
  // bytes than asked before its end.
  HRESULT readFully(void* to, ULONG count, ULONG* delivered) noexcept;

  // Moves the position by distance bytes from where it stands, backwards for a negative one; past
  // the end is allowed, before the start refused. A move within the view's bytes is made here.
  HRESULT skip(LONGLONG distance) noexcept {
    const BYTE* at = nullptr;
    std::size_t ahead = 0;
    return skipWithinView(distance, &at, &ahead) ? S_OK : operations_->skip(context_, distance);
  }
  // The place distance bytes from the position, when at least room bytes of the view lie ahead of
  // it: true, with at and where set, and nothing moved (moveTo makes the move). False for a caller's
  // stream, whose view is empty. The sum is taken modulo 2^64: a position stands below 2^63, so a
  // move before the start wraps to beyond every view, and none wraps into one.
  bool viewAfter(LONGLONG distance, std::size_t room, const BYTE** at, ULONGLONG* where) const noexcept {
    const MemoryBytes& view = *view_;
    const ULONGLONG size = view.size;
    const ULONGLONG target = view.position + static_cast<ULONGLONG>(distance);
    if (target > size || size - target < room) return false;
    *at = view.data + target;
    *where = target;
    return true;
  }
  void moveTo(ULONGLONG position) noexcept { view_->position = position; }

  // Makes the move when it stays within the view's bytes, and gives the view from there on; false,
  // with nothing moved, when it does not.
  bool skipWithinView(LONGLONG distance, const BYTE** at, std::size_t* ahead) noexcept {
    MemoryBytes& view = *view_;
    const ULONGLONG position = view.position;
    if (view.data == nullptr || position > view.size) return false;
    if (distance >= 0 ? static_cast<ULONGLONG>(distance) > view.size - position
                      : 0 - static_cast<ULONGLONG>(distance) > position) {
      return false;
    }
    const ULONGLONG target = position + static_cast<ULONGLONG>(distance);  // modulo 2^64
    view.position = target;
    *at = view.data + target;
    *ahead = static_cast<std::size_t>(view.size - target);
    return true;
  }

 private:
  static const Operations kOwnBlock;
  static const Operations kCallerStream;
  static const Operations kNothing;
  // The view of a caller's stream, or of no stream: empty, and never moved.
  static MemoryBytes noView;

  ByteSource(MemoryBytes* view, const Operations* operations, void* context) noexcept
      : view_(view), operations_(operations), context_(context) {}

  MemoryBytes* view_ = &noView;
  const Operations* operations_ = &kNothing;
  void* context_ = nullptr;  // the MemoryStream or the caller's IStream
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
