// SPDX-License-Identifier: MIT
// The record writer: the records being written, from startRecord to the emission of an outermost
// record into the main stream.
//
// A record's length is known only when it is closed, so every open record keeps its contents in the
// record buffer, behind room for the largest header. The current record is the innermost open one
// (or the idle frame, when none is open); the frames of the records enclosing it wait on the frame
// stack. The writer shares the object's main stream (main_stream.h): an outermost record goes there
// when it is closed, or is held back in the record buffer while the main stream is the object's own
// output, until something looks at the stream. record_writer.cpp says how.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "growable_array.h"
#include "main_stream.h"
#include "platform/memory_stream.h"
#include "record_buffer.h"
#include "tslv/platform.h"

namespace tslv {

// One record being written. Its bytes lie in the record buffer from base on: for an open record,
// room for the largest header and then its contents, which run to the end of the buffer while it is
// the innermost record; for an idle frame, just the values saved into it, which never reach any
// output.
struct RecordFrame {
  enum class State : ULONG { idle = 0, open = 1 };

  unsigned short recordType = 0xFFFF;
  unsigned short schema = 0xFFFF;
  State state = State::idle;
  bool hasRoom = true;       // false when no room could be made for the record: saves then fail
  std::size_t base = 0;      // where the frame's bytes begin in the record buffer
  std::size_t gapCount = 0;  // how many header gaps the buffer held when the frame began
  std::size_t gapBytes = 0;  // and how many bytes they took
};

// Room left in front of a nested record's contents by a header shorter than the largest one.
struct HeaderGap {
  std::size_t offset;
  std::size_t size;
};

class RecordWriter {
 public:
  explicit RecordWriter(MainStream& main) noexcept : main_(main) {}
  RecordWriter(const RecordWriter&) = delete;
  RecordWriter& operator=(const RecordWriter&) = delete;

  // The interface's writing operations, with its results.
  HRESULT initWrite() noexcept;
  HRESULT startRecord(unsigned short recordType, unsigned short schema) noexcept;
  HRESULT endRecord() noexcept;

  // Values saved into the current record. E_UNEXPECTED when it has no room (its start could not
  // make any), E_OUTOFMEMORY when the record buffer cannot grow; a value is taken whole or not at all.
  bool hasRoom() const noexcept { return current_.hasRoom; }
  // A fixed-width value's stored bytes (at most 8).
  template <std::size_t Count>
  HRESULT appendFixed(const BYTE (&bytes)[Count]) noexcept {
    static_assert(Count <= 8);
    if (!current_.hasRoom) return E_UNEXPECTED;
    std::uint64_t stored = 0;
    std::memcpy(&stored, bytes, Count);
    return buffer_.appendUpTo8(stored, Count) ? S_OK : E_OUTOFMEMORY;
  }
  // The first count (at most 4) of the 4 bytes given.
  HRESULT appendUpTo4(const BYTE (&bytes)[4], std::size_t count) noexcept {
    if (!current_.hasRoom) return E_UNEXPECTED;
    return buffer_.appendUpTo4(bytes, count) ? S_OK : E_OUTOFMEMORY;
  }
  HRESULT appendContent(const void* bytes, std::size_t count) noexcept {
    if (!current_.hasRoom) return E_UNEXPECTED;
    return buffer_.append(bytes, count) ? S_OK : E_OUTOFMEMORY;
  }
  // Room for at most count bytes behind the current record's contents, for the caller to fill from
  // its start and then keep up to end with keepUpTo; null when the buffer cannot grow. The current
  // record must have room.
  BYTE* appendRoom(std::size_t count) noexcept {
    const std::size_t start = buffer_.size();
    return buffer_.appendRoom(count) ? buffer_.bytes() + start : nullptr;
  }
  void keepUpTo(const BYTE* end) noexcept { buffer_.truncate(static_cast<std::size_t>(end - buffer_.bytes())); }

  // A record's header fields and an outermost record, written into a stream with one Write a field.
  static HRESULT writeULong(ULONG value, ISequentialStream* destination, ULONG* written) noexcept;
  static HRESULT writeUShort(unsigned short value, ISequentialStream* destination, ULONG* written) noexcept;
  static HRESULT writeByte(BYTE value, ISequentialStream* destination, ULONG* written) noexcept;
  HRESULT writeRecord(const RecordFrame& frame, IStream* destination) noexcept;

  // Finished outermost records held back from the object's own output. While any are, the main
  // stream stands at its end and its size is outputSize.
  bool holding() const noexcept { return heldStream_ != nullptr; }
  ULONG outputSize() const noexcept { return static_cast<ULONG>(heldStream_->size() + heldSize()); }
  // Writes them to the main stream; on failure nothing changes and they stay held.
  HRESULT emitHeld() noexcept;
  // Drops them, as when the main stream goes.
  void forgetHeld() noexcept;
  // The main stream's bytes and the held records, in a new buffer of the task allocator.
  HRESULT handOutWithHeld(BYTE** pBuf, ULONG* pcActual) noexcept;

 private:
  static HRESULT writeBytes(const void* bytes, ULONG count, ISequentialStream* destination, ULONG* written) noexcept;
  HRESULT writeRecordHeader(const RecordFrame& frame, ULONG contentLength, IStream* destination) noexcept;

  void renewContent(RecordFrame& frame) noexcept;
  bool pushFrame() noexcept;
  void popFrame() noexcept;
  std::uint64_t contentLength(const RecordFrame& frame) const noexcept;
  HeaderGap* sortGaps(const RecordFrame& frame) noexcept;
  void squeezeGaps(const RecordFrame& frame) noexcept;
  void copyLeavingOutGaps(const BYTE* begin, const BYTE* end, const HeaderGap* gap, const HeaderGap* lastGap,
                          BYTE* to) noexcept;
  HRESULT closeNested() noexcept;
  bool emitIntoOwnStream(MemoryStream* own, HRESULT* result) noexcept;
  HRESULT startNested(unsigned short recordType, unsigned short schema) noexcept;
  void openFrame(unsigned short recordType, unsigned short schema, std::size_t base, bool makeRoom) noexcept;
  HRESULT endNested() noexcept;

  bool holdRecord() noexcept;
  bool startHolding() noexcept;
  HRESULT emitOutermost() noexcept;
  HRESULT holdOrEmit() noexcept;
  HRESULT holdShortRecord() noexcept;
  std::size_t heldSize() const noexcept { return heldEnd_ - heldBegin_ - heldGapBytes_; }
  void copyHeld(BYTE* to) noexcept;
  static const ByteSource::Operations kHeldOutput;

  MainStream& main_;

  // The records being written: the current one, and the open ones enclosing it, innermost on top.
  RecordFrame current_;
  RecordBuffer buffer_;
  GrowableArray<RecordFrame> frames_;
  GrowableArray<HeaderGap> gaps_;  // in the order the nested records were closed
  std::size_t gapBytes_ = 0;

  // The outermost records finished but not yet written to the object's own output stream, which is
  // heldStream_ (null while none are held): the record buffer's bytes from heldBegin_ to heldEnd_, with
  // the gaps in heldGaps_ (in the order of their places) left out.
  MemoryStream* heldStream_ = nullptr;
  std::size_t heldBegin_ = 0;
  std::size_t heldEnd_ = 0;
  GrowableArray<HeaderGap> heldGaps_;
  std::size_t heldGapBytes_ = 0;
  bool lastShortOnly_ = false;  // the held bytes are one short record, held by holdShortRecord
};

}  // namespace tslv
