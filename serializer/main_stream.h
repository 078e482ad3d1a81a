// SPDX-License-Identifier: MIT
// The object's main stream: the input being read or the output being built, and the source the
// loads read it through.
//
// The stream field holds the reference: to a memory stream of the object's own (initRead's copy,
// initRead2's view of a caller's block, initWrite's output) or to the caller's stream (init). The
// source reads that same stream, or, while the record writer holds finished records back from its
// own output, goes through the writer's operations (record_writer.cpp). Nothing is attached while
// there is no main stream.
#pragma once

#include <utility>

#include "byte_source.h"
#include "com/com_ptr.h"
#include "platform/memory_stream.h"
#include "tslv/platform.h"

namespace tslv {

struct MainStream {
  ComPtr<IStream> stream;
  ByteSource source;

  // Makes the object's own memory stream the main stream, adopting the creation's reference.
  void attachOwn(MemoryStream* own) noexcept {
    stream = ComPtr<IStream>::adopt(own);
    source = ByteSource::ownBlock(own);
  }
  // Makes the caller's stream the main stream, with a reference of its own taken before the former
  // one goes (the caller's stream may be held only through it).
  void attachCaller(IStream* caller) noexcept {
    ComPtr<IStream> taken(caller);
    source = ByteSource();
    stream = std::move(taken);
    source = ByteSource::callerStream(caller);
  }
  void release() noexcept {
    source = ByteSource();
    stream.reset();
  }
};

}  // namespace tslv
