// SPDX-License-Identifier: MIT
// Writing nested records.
//
// A record's length is known only when it is closed, so every open record keeps its contents in the
// record buffer, behind room for the largest header (10 bytes). Closing a nested record writes its
// header into the end of that room, and the bytes of room in front of a shorter header are left as a
// gap in the enclosing record's contents, noted in gaps_.
//
// Closing an outermost record for the object's own output, a block of its own that the stream is
// positioned at the end of, leaves the record where it is: its header goes into its room, and the
// record is held back in the record buffer behind those held before it, its gaps noted with theirs (a
// small one is moved up instead). A short record closed while none are held, or only the short one
// before, waits only until the next one closes, which writes it to the stream. Nothing else sees the
// stream while records are held, so they are written to it, in one piece without their gaps, only
// when something is about to move its position (seek, reset, a skip of a load); getWriteBuf and
// get_Size take them as they lie. A writer that makes its output and hands it out so copies each byte
// of a long record once into the record buffer and once out of it.
//
// Any other outermost record goes to the main stream when it is closed: into the object's own output
// in one piece, its header stored in front of the contents and the gaps left out while copying; into
// a caller's stream with the gaps squeezed out first, then the header field by field and the contents.
// Each byte is so copied a bounded number of times, however deep it is nested.
#include <algorithm>
#include <cstring>

#include "format/byte_order.h"
#include "memops/copy_bytes.h"
#include "format/record_header.h"
#include "com/hresult.h"
#include "record_writer.h"

namespace tslv {

using namespace tslv::format;

namespace {

// Frames: at most 2^25 on the stack, room doubling from 1.
constexpr std::size_t kLargestFrameRoom = 67108863;

// The most bytes a memory stream holds.
constexpr std::uint64_t kLargestStreamSize = 0xFFFFFFFFu;

// Records of at most this many content bytes are short: one with no gaps closed with none held, or
// with only the short one before held, waits only until the next is closed (holdShortRecord); among
// other held records it is moved up to the record before it instead of leaving a gap.
constexpr std::uint64_t kLargestShortRecord = 128;

// How far the short records held one at a time may creep through the record buffer.
constexpr std::size_t kLargestShortRecordCreep = std::size_t{64} * 1024;

// The largest block initWrite keeps from the output before.
constexpr ULONGLONG kLargestKeptOutput = ULONGLONG{64} * 1024 * 1024;

std::size_t contentStart(const RecordFrame& frame) noexcept {
  return frame.state == RecordFrame::State::open ? frame.base + kLargestHeaderSize : frame.base;
}

}  // namespace

void RecordWriter::renewContent(RecordFrame& frame) noexcept {
  // The frame's bytes, and the gaps among them, are the last in the buffer: dropping them leaves the
  // enclosing records as they were.
  buffer_.truncate(frame.base);
  gaps_.truncate(frame.gapCount);
  gapBytes_ = frame.gapBytes;
  frame.state = RecordFrame::State::idle;
  frame.hasRoom = true;
}

bool RecordWriter::pushFrame() noexcept { return frames_.push(current_, kLargestFrameRoom); }

void RecordWriter::popFrame() noexcept {
  if (frames_.empty()) return;
  current_ = frames_.back();
  frames_.truncate(frames_.size() - 1);
}

std::uint64_t RecordWriter::contentLength(const RecordFrame& frame) const noexcept {
  if (!frame.hasRoom) return 0;
  // Every gap made since the frame began lies inside its contents.
  return buffer_.size() - contentStart(frame) - (gapBytes_ - frame.gapBytes);
}

// The gaps made since the frame began, in the order of their places: they were noted as records
// closed, innermost first, so that records one after another left them in that order already, and a
// chain of records each nested in the one before in the opposite order.
HeaderGap* RecordWriter::sortGaps(const RecordFrame& frame) noexcept {
  HeaderGap* first = gaps_.begin() + frame.gapCount;
  const auto before = [](const HeaderGap& a, const HeaderGap& b) { return a.offset < b.offset; };
  const auto after = [](const HeaderGap& a, const HeaderGap& b) { return a.offset > b.offset; };
  if (std::is_sorted(first, gaps_.end(), before)) return first;
  if (std::is_sorted(first, gaps_.end(), after)) {
    std::reverse(first, gaps_.end());
  } else {
    std::sort(first, gaps_.end(), before);
  }
  return first;
}

void RecordWriter::squeezeGaps(const RecordFrame& frame) noexcept {
  if (gaps_.size() <= frame.gapCount) return;
  HeaderGap* first = sortGaps(frame);
  BYTE* bytes = buffer_.bytes();
  std::size_t to = first->offset;
  for (HeaderGap* gap = first; gap != gaps_.end(); ++gap) {
    const std::size_t from = gap->offset + gap->size;
    const std::size_t until = (gap + 1 != gaps_.end()) ? (gap + 1)->offset : buffer_.size();
    std::memmove(bytes + to, bytes + from, until - from);
    to += until - from;
  }
  buffer_.truncate(to);
  gaps_.truncate(frame.gapCount);
  gapBytes_ = frame.gapBytes;
}

// Copies the bytes from begin to end into to, leaving out the gaps from gap to lastGap, which lie
// between them in the order of their places.
void RecordWriter::copyLeavingOutGaps(const BYTE* begin, const BYTE* end, const HeaderGap* gap,
                                      const HeaderGap* lastGap, BYTE* to) noexcept {
  const BYTE* bytes = buffer_.bytes();
  const BYTE* from = begin;
  for (; gap != lastGap; ++gap) {
    const BYTE* until = bytes + gap->offset;
    memops::copyBytes(to, from, static_cast<std::size_t>(until - from));
    to += until - from;
    from = until + gap->size;
  }
  memops::copyBytes(to, from, static_cast<std::size_t>(end - from));
}

HRESULT RecordWriter::writeBytes(const void* bytes, ULONG count, ISequentialStream* destination,
                                 ULONG* written) noexcept {
  if (destination == nullptr || written == nullptr) return E_POINTER;
  *written = 0;
  const HRESULT hr = destination->Write(bytes, count, written);
  if (FAILED(hr)) return hr;
  return *written == count ? S_OK : E_OUTOFMEMORY;
}

HRESULT RecordWriter::writeULong(ULONG value, ISequentialStream* destination, ULONG* written) noexcept {
  BYTE bytes[4];
  storeBigEndian32(bytes, value);
  return writeBytes(bytes, 4, destination, written);
}

HRESULT RecordWriter::writeUShort(unsigned short value, ISequentialStream* destination, ULONG* written) noexcept {
  BYTE bytes[2];
  storeBigEndian16(bytes, value);
  return writeBytes(bytes, 2, destination, written);
}

HRESULT RecordWriter::writeByte(BYTE value, ISequentialStream* destination, ULONG* written) noexcept {
  return writeBytes(&value, 1, destination, written);
}

// The header of an outermost record goes to the main stream field by field, each from its value: the
// extension word of an extended header, the type word, the schema and the length field, each with a
// Write of its own.
HRESULT RecordWriter::writeRecordHeader(const RecordFrame& frame, ULONG length, IStream* destination) noexcept {
  const HeaderShape shape = writtenShape(frame.recordType, frame.schema, length);
  const auto flags = static_cast<unsigned short>(writtenFlagByte(frame.schema, length) << 8);
  ULONG written = 0;
  if (shape.extended) {
    TSLV_RETURN_IF_FAILED(
        writeUShort(static_cast<unsigned short>(flags | (detail::kExtensionMarker << 8)), destination, &written));
    TSLV_RETURN_IF_FAILED(writeUShort(frame.recordType, destination, &written));
  } else {
    TSLV_RETURN_IF_FAILED(writeUShort(static_cast<unsigned short>(flags | frame.recordType), destination, &written));
  }
  if (shape.schemaField) TSLV_RETURN_IF_FAILED(writeUShort(frame.schema, destination, &written));
  switch (shape.lengthFieldSize) {
    case 1:
      return writeByte(static_cast<BYTE>(length), destination, &written);
    case 2:
      return writeUShort(static_cast<unsigned short>(length), destination, &written);
    case 4:
      return writeULong(length, destination, &written);
    default:
      return S_OK;
  }
}

// Emits an outermost record: its gaps squeezed out, the header field by field, then the contents in
// one Write. Where the destination can tell its position and its size, a failed emission is
// withdrawn: the position goes back, and the size too where it had grown, so that the record, still
// open, can be emitted again whole. A destination that cannot tell them (a pipe, a socket, a stream
// whose Seek or Stat fails) gets plain Writes, and what a failed emission wrote there stays.
HRESULT RecordWriter::writeRecord(const RecordFrame& frame, IStream* destination) noexcept {
  if (destination == nullptr) return E_POINTER;
  const std::uint64_t length = contentLength(frame);
  if (length > 0xFFFFFFFFu) return E_FAIL;  // beyond what a header can carry; nothing is written
  squeezeGaps(frame);

  // The withdrawal needs both where the record starts and the size before it: when either query
  // fails, the stream gets plain Writes, as one that cannot seek does.
  ULARGE_INTEGER start{};
  LARGE_INTEGER none{};
  STATSTG stat{};
  const bool canWithdraw = SUCCEEDED(destination->Seek(none, STREAM_SEEK_CUR, &start)) &&
                           SUCCEEDED(destination->Stat(&stat, STATFLAG_NONAME));

  HRESULT hr = writeRecordHeader(frame, static_cast<ULONG>(length), destination);
  if (SUCCEEDED(hr) && length != 0) {
    ULONG written = 0;
    hr = destination->Write(buffer_.bytes() + contentStart(frame), static_cast<ULONG>(length), &written);
    if (SUCCEEDED(hr) && written != length) hr = E_FAIL;
  }
  if (FAILED(hr) && canWithdraw) {
    LARGE_INTEGER back;
    back.QuadPart = static_cast<LONGLONG>(start.QuadPart);
    destination->Seek(back, STREAM_SEEK_SET, nullptr);
    STATSTG after{};
    if (SUCCEEDED(destination->Stat(&after, STATFLAG_NONAME)) && after.cbSize.QuadPart > stat.cbSize.QuadPart) {
      destination->SetSize(stat.cbSize);
    }
  }
  return FAILED(hr) ? hr : S_OK;
}

HRESULT RecordWriter::closeNested() noexcept {
  const std::uint64_t length = contentLength(current_);
  if (length > 0xFFFFFFFFu) return E_FAIL;
  // The header's size, before its room is sure to be there; stored at the room's end below.
  const std::size_t gap =
      kLargestHeaderSize - recordHeaderSize(current_.recordType, current_.schema, static_cast<ULONG>(length));
  if (gap != 0) {
    if (!gaps_.push(HeaderGap{current_.base, gap})) return E_OUTOFMEMORY;
    gapBytes_ += gap;
  }
  if (!current_.hasRoom) {
    // No room was made for this record: it was opened without any, and closes empty.
    if (!buffer_.appendRoom(kLargestHeaderSize)) {
      if (gap != 0) {
        gaps_.truncate(gaps_.size() - 1);
        gapBytes_ -= gap;
      }
      return E_OUTOFMEMORY;
    }
  }
  storeRecordHeaderBefore(buffer_.bytes() + current_.base + kLargestHeaderSize, current_.recordType, current_.schema,
                          static_cast<ULONG>(length));
  return S_OK;
}

HRESULT RecordWriter::initWrite() noexcept {
  // A main stream of the object's own on a moveable block of its own, which only the object holds,
  // is emptied and kept with its block: a writer that makes one output after another does not grow
  // a new block each time (under Wine every growth copies, and every new block is fresh pages). A
  // large block is let go, so that one big output does not hold memory for the small ones after it.
  // Records held back for the output before are dropped with it.
  MemoryStream* own = heldStream_ != nullptr ? heldStream_ : main_.source.ownStream();
  forgetHeld();
  if (own != nullptr && own->emptyForReuse(kLargestKeptOutput)) {
    main_.source = ByteSource::ownBlock(own);
  } else {
    main_.release();
    MemoryStream* stream = nullptr;
    TSLV_RETURN_IF_FAILED(createMemoryStream(GlobalAlloc(GMEM_MOVEABLE, 0), 0, true, &stream));
    main_.attachOwn(stream);
  }
  renewContent(current_);
  // With no record open, a large record buffer is let go, as the output's block is.
  if (frames_.empty()) {
    forgetHeld();
    if (buffer_.capacity() > kLargestKeptOutput) buffer_.release();
  }
  return S_OK;
}

HRESULT RecordWriter::startRecord(unsigned short recordType_, unsigned short schema) noexcept {
  if (current_.state == RecordFrame::State::open) return startNested(recordType_, schema);
  renewContent(current_);  // what the idle frame collected is dropped
  openFrame(recordType_, schema, current_.base, true);
  return S_OK;
}

// A record nested in one without room gets none either: nothing of it could reach the output, so its
// saves fail rather than take bytes that would be lost.
HRESULT RecordWriter::startNested(unsigned short recordType_, unsigned short schema) noexcept {
  const bool enclosingHasRoom = current_.hasRoom;
  if (!pushFrame()) return E_FAIL;
  openFrame(recordType_, schema, buffer_.size(), enclosingHasRoom);
  return S_OK;
}

void RecordWriter::openFrame(unsigned short recordType_, unsigned short schema, std::size_t base,
                             bool makeRoom) noexcept {
  current_.recordType = recordType_;
  current_.schema = schema;
  current_.state = RecordFrame::State::open;
  current_.base = base;
  current_.gapCount = gaps_.size();
  current_.gapBytes = gapBytes_;
  current_.hasRoom = makeRoom && buffer_.appendRoom(kLargestHeaderSize);
}

// Emits the outermost record into the object's own output, which no caller sees: the header goes
// into the room in front of the contents, and the record into the stream in one piece, whole or not
// at all. The nested records' gaps are left out on the way, so each byte is copied once here. False
// when the record is not one this can emit: it has no room, or it would not fit in a stream.
bool RecordWriter::emitIntoOwnStream(MemoryStream* own, HRESULT* result) noexcept {
  const std::size_t contents = current_.base + kLargestHeaderSize;  // the frame is open
  const std::uint64_t length = buffer_.size() - contents - (gapBytes_ - current_.gapBytes);
  if (!current_.hasRoom || length > 0xFFFFFFFFu - kLargestHeaderSize) return false;
  BYTE* from = buffer_.bytes() + contents;
  const ULONG size = storeRecordHeaderBefore(from, current_.recordType, current_.schema, static_cast<ULONG>(length));
  from -= size;
  BYTE* to = nullptr;
  *result = own->writeRoom(size + static_cast<ULONG>(length), &to);
  if (FAILED(*result)) return true;
  if (gaps_.size() == current_.gapCount) {
    memops::copyBytes(to, from, size + static_cast<std::size_t>(length));
  } else {
    const HeaderGap* first = sortGaps(current_);
    copyLeavingOutGaps(from, buffer_.bytes() + buffer_.size(), first, gaps_.end(), to);
  }
  return true;
}

// Holds back the outermost record from the object's own output: its header goes into the room in
// front of its contents and the record stays where it is in the record buffer, behind the records
// held before it, with its gaps noted; a short one with no gaps is moved up to the one before
// instead, which costs less than the gap would when the records are copied out. The stream gets
// them all in one write when something looks at it (emitHeld), and getWriteBuf copies them out
// without ever writing them there. Made while records are held (startHolding began it). False, with
// nothing changed, when the record is not one this can hold: it has no room, or does not follow the
// held ones; the held records would not fit in a stream; the gaps cannot be noted.
bool RecordWriter::holdRecord() noexcept {
  const std::size_t contents = current_.base + kLargestHeaderSize;  // the frame is open
  const std::size_t nestedGaps = gapBytes_ - current_.gapBytes;
  const std::uint64_t length = buffer_.size() - contents - nestedGaps;
  if (!current_.hasRoom || current_.base != heldEnd_ ||
      heldStream_->size() + heldSize() + kLargestHeaderSize + length > kLargestStreamSize) {
    return false;
  }
  BYTE* bytes = buffer_.bytes();
  const ULONG size =
      storeRecordHeaderBefore(bytes + contents, current_.recordType, current_.schema, static_cast<ULONG>(length));
  const std::size_t gapCount = gaps_.size() - current_.gapCount;
  const std::size_t front = kLargestHeaderSize - size;
  const bool moved = gapCount == 0 && length <= kLargestShortRecord;
  if (moved) {
    const auto count = static_cast<std::size_t>(size + length);
    std::memmove(bytes + current_.base, bytes + contents - size, count);
    buffer_.truncate(current_.base + count);
  } else {
    if (!heldGaps_.reserveMore(gapCount + 1)) return false;
    if (front != 0) heldGaps_.push(HeaderGap{current_.base, front});
    if (gapCount != 0) {
      const HeaderGap* first = sortGaps(current_);
      std::copy(first, static_cast<const HeaderGap*>(gaps_.end()), heldGaps_.end());
      heldGaps_.grow(gapCount);
    }
    heldGapBytes_ += front + nestedGaps;
  }
  heldEnd_ = buffer_.size();
  current_.base = heldEnd_;  // the frame starts again behind the record, which stays
  renewContent(current_);
  // The gaps and their notes may take at most twice the room of the records' own bytes; beyond that
  // the records go to the stream now, as they would with no holding back.
  if (!moved && heldGaps_.size() * sizeof(HeaderGap) + heldGapBytes_ > 2 * heldSize() + 4096) emitHeld();
  return true;
}

// Starts holding records back, when the main stream is the object's own block positioned at its end.
bool RecordWriter::startHolding() noexcept {
  MemoryStream* stream = main_.source.ownStream();
  if (stream == nullptr || !stream->appendsToItsOwnBlock()) return false;
  heldStream_ = stream;
  main_.source = ByteSource::withoutView(&kHeldOutput, this);
  return true;
}

void RecordWriter::copyHeld(BYTE* to) noexcept {
  const BYTE* bytes = buffer_.bytes();
  copyLeavingOutGaps(bytes + heldBegin_, bytes + heldEnd_, heldGaps_.begin(), heldGaps_.end(), to);
}

// Writes the held records to the main stream, at its end, where they would have gone when they were
// closed. On failure nothing changes and they stay held.
HRESULT RecordWriter::emitHeld() noexcept {
  MemoryStream* stream = heldStream_;
  if (stream == nullptr) return S_OK;
  if (const std::size_t size = heldSize(); size != 0) {
    BYTE* to = nullptr;
    TSLV_RETURN_IF_FAILED(stream->writeRoom(static_cast<ULONG>(size), &to));
    copyHeld(to);
  }
  forgetHeld();
  main_.source = ByteSource::ownBlock(stream);
  return S_OK;
}

// Drops the held records. With no record open the record buffer starts again; else their bytes
// stay behind in it, in front of the open records, until it does. An outermost record always starts
// where the held ones end (an idle outermost frame's base is heldEnd_).
void RecordWriter::forgetHeld() noexcept {
  heldStream_ = nullptr;
  heldBegin_ = heldEnd_;
  heldGaps_.truncate(0);
  heldGapBytes_ = 0;
  lastShortOnly_ = false;
  if (frames_.empty() && current_.state != RecordFrame::State::open) {
    heldBegin_ = heldEnd_ = 0;
    current_.base = 0;
    buffer_.truncate(0);
  }
}

// The stream's bytes and then the records held back, copied out together: the stream stands at its
// end while records are held, and stays there.
HRESULT RecordWriter::handOutWithHeld(BYTE** pBuf, ULONG* pcActual) noexcept {
  const MemoryBytes& stream = heldStream_->bytes();
  const auto streamSize = static_cast<std::size_t>(stream.size);
  const std::size_t size = streamSize + heldSize();
  auto* buffer = static_cast<BYTE*>(CoTaskMemAlloc(static_cast<ULONG>(size)));
  *pBuf = buffer;
  if (buffer == nullptr) return E_OUTOFMEMORY;
  if (streamSize != 0) std::memcpy(buffer, stream.data, streamSize);
  copyHeld(buffer + streamSize);
  *pcActual = static_cast<ULONG>(size);
  return S_OK;
}

// While records are held the main stream stands at its end, and stays there: nothing is there to
// read, and every move of the position first writes them out.
const ByteSource::Operations RecordWriter::kHeldOutput = {
    [](void*, void*, ULONG, ULONG* delivered) noexcept -> HRESULT {
      *delivered = 0;
      return S_OK;
    },
    [](void* context, LONGLONG distance) noexcept -> HRESULT {
      auto* self = static_cast<RecordWriter*>(context);
      TSLV_RETURN_IF_FAILED(self->emitHeld());
      return self->main_.source.skip(distance);
    },
};

HRESULT RecordWriter::endRecord() noexcept {
  if (!frames_.empty()) return endNested();
  if (current_.state != RecordFrame::State::open) return S_OK;
  if (buffer_.size() - current_.base <= kLargestHeaderSize + kLargestShortRecord && gaps_.size() == current_.gapCount &&
      current_.hasRoom) {
    if (heldStream_ == nullptr ? startHolding() : lastShortOnly_) return holdShortRecord();
  }
  if (heldStream_ == nullptr && !startHolding()) return emitOutermost();
  lastShortOnly_ = false;
  return holdOrEmit();
}

// A short record with no gaps, closed while none are held or only the short one before: the one
// before goes to the stream now, and this one is held in its place. Reading a record's bytes back
// right after they were stored, in pieces, waits until the stores have gone through (the processor
// forwards no stored pieces to a wider load); by the next record they have. When the record buffer
// has crept far from its start, both go to the stream now, and it starts again.
HRESULT RecordWriter::holdShortRecord() noexcept {
  const std::size_t contents = current_.base + kLargestHeaderSize;
  const auto length = static_cast<ULONG>(buffer_.size() - contents);
  if (current_.base > kLargestShortRecordCreep ||
      heldStream_->size() + heldSize() + kLargestHeaderSize + length > kLargestStreamSize) {
    TSLV_RETURN_IF_FAILED(emitOutermost());
    forgetHeld();
    return S_OK;
  }
  // The short record before, if one is held: emitHeld's write without its walk over the gaps, as a
  // short record held by itself has none, and the walk's setup costs a small record more than its
  // copy (docs/performance.md).
  if (const std::size_t size = heldSize(); size != 0) {
    BYTE* to = nullptr;
    TSLV_RETURN_IF_FAILED(heldStream_->writeRoom(static_cast<ULONG>(size), &to));
    memops::copyBytes(to, buffer_.bytes() + heldBegin_, size);
  }
  const ULONG size = storeRecordHeaderBefore(buffer_.bytes() + contents, current_.recordType, current_.schema, length);
  heldBegin_ = contents - size;
  heldEnd_ = buffer_.size();
  lastShortOnly_ = true;
  current_.base = heldEnd_;  // the frame starts again behind the record, which stays
  renewContent(current_);
  return S_OK;
}

// Holds the outermost record back, behind those held before it, or else emits them and it.
HRESULT RecordWriter::holdOrEmit() noexcept { return holdRecord() ? S_OK : emitOutermost(); }

// Emits the outermost record into the main stream now, after the records held before it.
HRESULT RecordWriter::emitOutermost() noexcept {
  TSLV_RETURN_IF_FAILED(emitHeld());
  HRESULT hr = S_OK;
  MemoryStream* own = main_.source.ownStream();
  if (own == nullptr || !emitIntoOwnStream(own, &hr)) hr = writeRecord(current_, main_.stream.get());
  TSLV_RETURN_IF_FAILED(hr);
  renewContent(current_);
  return S_OK;
}

HRESULT RecordWriter::endNested() noexcept {
  if (current_.state == RecordFrame::State::open && !frames_.back().hasRoom) {
    // The enclosing record has no room, so nothing of this one can reach the output: it is closed
    // all the same, and the failure answered, so that the records around it can still be closed.
    renewContent(current_);
    popFrame();
    return E_POINTER;
  }
  if (current_.state == RecordFrame::State::open) {
    TSLV_RETURN_IF_FAILED(closeNested());
  } else {
    renewContent(current_);  // nothing is emitted, and what the idle frame collected goes
  }
  popFrame();
  return S_OK;
}

}  // namespace tslv
