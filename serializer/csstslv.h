// SPDX-License-Identifier: MIT
// The serializer object.
//
// It holds one main stream: the input being read, or the output being built. Loads read it at its
// current position and advance it by exactly the bytes delivered, with no read-ahead, so the position
// always stands just behind the last byte consumed. What is left of the current input record is kept
// as a signed 64-bit quantity, the record's content length less what the loads consumed since its
// header: a record longer than 2^31 bytes is then still skipped forward, and a caller that read past
// a record's end is brought back to it. Callers see its low 32 bits as UnreadBytesForCurRec.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>

#include "com/com_object.h"
#include "format/record_header.h"
#include "byte_source.h"
#include "com/com_ptr.h"
#include "growable_array.h"
#include "tslv/istslv.h"
#include "platform/memory_stream.h"
#include "record_buffer.h"

namespace tslv {

// One record being written. Its bytes lie in the object's record buffer from base on: for an open
// record, room for the largest header and then its contents, which run to the end of the buffer
// while it is the innermost record; for an idle frame, just the values saved into it, which never
// reach any output.
struct RecordFrame {
  enum class State : ULONG { idle = 0, open = 1 };

  unsigned short recordType = 0xFFFF;
  unsigned short schema = 0xFFFF;
  State state = State::idle;
  bool hasRoom = true;        // false when no room could be made for the record: saves then fail
  std::size_t base = 0;       // where the frame's bytes begin in the record buffer
  std::size_t gapCount = 0;   // how many header gaps the buffer held when the frame began
  std::size_t gapBytes = 0;   // and how many bytes they took
};

// Room left in front of a nested record's contents by a header shorter than the largest one.
struct HeaderGap {
  std::size_t offset;
  std::size_t size;
};

// The object gives out two interface pointers: ISupportErrorInfo, whose table goes on with the
// object's own four virtual operations, and ISTSLV3, which serves as ISTSLV and ISTSLV2 as well and is
// the object's identity. IUnknown comes from the wrapper that makes the object (com_object.h).
class CSSTSLV : public com::ObjectRoot, public ISupportErrorInfo, public ISTSLV3 {
 public:
  CSSTSLV() noexcept = default;

  // The interface table: ISTSLV3, ISTSLV2 and ISTSLV give the second pointer, ISupportErrorInfo the
  // first, IUnknown the identity. A pointer given out carries a new reference.
  HRESULT internalQueryInterface(REFIID riid, void** ppvObject) noexcept;

  // ISupportErrorInfo: S_OK for ISTSLV only. No operation sets error information all the same.
  HRESULT STDMETHODCALLTYPE InterfaceSupportsErrorInfo(REFIID riid) noexcept override;

  // Writing a record's header fields and an outermost record into a stream.
  virtual HRESULT writeULong(ULONG value, ISequentialStream* destination, ULONG* written) noexcept;
  virtual HRESULT writeUShort(unsigned short value, ISequentialStream* destination, ULONG* written) noexcept;
  virtual HRESULT writeByte(BYTE value, ISequentialStream* destination, ULONG* written) noexcept;
  virtual HRESULT writeRecord(RecordFrame frame, IStream* destination) noexcept;

  // Attaching, moving and handing out the main stream
  HRESULT STDMETHODCALLTYPE get_UnreadBytesForCurRec(ULONG* pVal) noexcept override;
  HRESULT STDMETHODCALLTYPE get_Size(ULONG* pVal) noexcept override;
  HRESULT STDMETHODCALLTYPE initRead(BYTE* bStream, ULONG ulLength) noexcept override;
  HRESULT STDMETHODCALLTYPE close() noexcept override;
  HRESULT STDMETHODCALLTYPE reset() noexcept override;
  HRESULT STDMETHODCALLTYPE seek(LONG byteLength) noexcept override;
  HRESULT STDMETHODCALLTYPE init(IStream* pStream) noexcept override;
  HRESULT STDMETHODCALLTYPE getWriteBuf(BYTE** pBuf, ULONG* pcActual) noexcept override;
  HRESULT STDMETHODCALLTYPE initRead2(BYTE* bStream, ULONG ulLength) noexcept override;

  // Record headers
  HRESULT STDMETHODCALLTYPE loadHeader(TSLVHeaderDataTag* hdr, VARIANT_BOOL* vbIsEnd) noexcept override;
  HRESULT STDMETHODCALLTYPE readHeader(TSLVHeaderDataTag* hdr, VARIANT_BOOL* vbIsEnd) noexcept override;

  // Value loads
  HRESULT STDMETHODCALLTYPE loadByte(BYTE* aVal, VARIANT_BOOL* vbIsEnd) noexcept override;
  HRESULT STDMETHODCALLTYPE loadChar(BYTE* aVal, VARIANT_BOOL* isEnd) noexcept override;
  HRESULT STDMETHODCALLTYPE loadSChar(signed char* aVal, VARIANT_BOOL* isEnd) noexcept override;
  HRESULT STDMETHODCALLTYPE loadShort(short* aVal, VARIANT_BOOL* vbIsEnd) noexcept override;
  HRESULT STDMETHODCALLTYPE loadUShort(unsigned short* aVal, VARIANT_BOOL* vbIsEnd) noexcept override;
  HRESULT STDMETHODCALLTYPE loadLong(LONG* aVal, VARIANT_BOOL* vbIsEnd) noexcept override;
  HRESULT STDMETHODCALLTYPE loadULong(ULONG* aVal, VARIANT_BOOL* vbIsEnd) noexcept override;
  HRESULT STDMETHODCALLTYPE loadDouble(double* aVal, VARIANT_BOOL* vbIsEnd) noexcept override;
  HRESULT STDMETHODCALLTYPE loadFloat(float* aVal, VARIANT_BOOL* vbIsEnd) noexcept override;
  HRESULT STDMETHODCALLTYPE load8_16(unsigned short* aVal, VARIANT_BOOL* isEnd) noexcept override;
  HRESULT STDMETHODCALLTYPE load16_32(ULONG* aVal, VARIANT_BOOL* isEnd) noexcept override;
  HRESULT STDMETHODCALLTYPE loadEnum(int* e, VARIANT_BOOL* vbIsEnd) noexcept override;
  HRESULT STDMETHODCALLTYPE loadTwip(LONG* td, VARIANT_BOOL* vbIsEnd) noexcept override;
  HRESULT STDMETHODCALLTYPE loadTwipPoint(LONG* tpx, LONG* tpy, VARIANT_BOOL* vbIsEnd) noexcept override;
  HRESULT STDMETHODCALLTYPE loadTwipSize(LONG* tscx, LONG* tscy, VARIANT_BOOL* vbIsEnd) noexcept override;
  HRESULT STDMETHODCALLTYPE loadTwipRect(LONG* trTop, LONG* trBottom, LONG* trLeft, LONG* trRight,
                                         VARIANT_BOOL* vbIsEnd) noexcept override;
  HRESULT STDMETHODCALLTYPE loadBlock(BYTE* buffer, ULONG blockSize, VARIANT_BOOL* vbIsEnd) noexcept override;

  // Dates, times and variants
  HRESULT STDMETHODCALLTYPE load(VARIANT* vtParam, VARIANT_BOOL* vbIsEnd) noexcept override;
  HRESULT STDMETHODCALLTYPE loadDateTime(DATE* date, VARIANT_BOOL* vbIsEnd) noexcept override;
  HRESULT STDMETHODCALLTYPE loadTime(DATE* date, VARIANT_BOOL* vbIsEnd) noexcept override;
  HRESULT STDMETHODCALLTYPE loadDate(DATE* date, VARIANT_BOOL* isEnd) noexcept override;
  HRESULT STDMETHODCALLTYPE saveDate(DATE aDate) noexcept override;
  HRESULT STDMETHODCALLTYPE saveTime(DATE aDate) noexcept override;
  HRESULT STDMETHODCALLTYPE saveDateTime(DATE aDate) noexcept override;

  // Strings
  HRESULT STDMETHODCALLTYPE loadBSTR(BSTR* aVal, VARIANT_BOOL* vbIsEnd) noexcept override;
  HRESULT STDMETHODCALLTYPE loadString(ISequentialStream* pStream, VARIANT_BOOL* vbIsEnd) noexcept override;
  HRESULT STDMETHODCALLTYPE saveBSTR(BSTR aVal) noexcept override;

  // Record writing
  HRESULT STDMETHODCALLTYPE startRecord(unsigned short recordType_, unsigned short schema) noexcept override;
  HRESULT STDMETHODCALLTYPE endRecord() noexcept override;
  HRESULT STDMETHODCALLTYPE initWrite() noexcept override;

  // Value saves
  HRESULT STDMETHODCALLTYPE save16_8(short aVal) noexcept override;
  HRESULT STDMETHODCALLTYPE save32_16(LONG aVal) noexcept override;
  HRESULT STDMETHODCALLTYPE saveByte(BYTE aVal) noexcept override;
  HRESULT STDMETHODCALLTYPE saveBlock(BYTE* aBuf, ULONG ulLength) noexcept override;
  HRESULT STDMETHODCALLTYPE saveChar(BYTE aVal) noexcept override;
  HRESULT STDMETHODCALLTYPE saveSChar(signed char aVal) noexcept override;
  HRESULT STDMETHODCALLTYPE saveDouble(double aVal) noexcept override;
  HRESULT STDMETHODCALLTYPE saveShort(short aVal) noexcept override;
  HRESULT STDMETHODCALLTYPE saveUShort(unsigned short aVal) noexcept override;
  HRESULT STDMETHODCALLTYPE saveLong(LONG aVal) noexcept override;
  HRESULT STDMETHODCALLTYPE saveULong(ULONG aVal) noexcept override;
  HRESULT STDMETHODCALLTYPE saveEnum(int aVal) noexcept override;
  HRESULT STDMETHODCALLTYPE saveTwip(LONG aVal) noexcept override;
  HRESULT STDMETHODCALLTYPE saveTwipSize(LONG tscx, LONG tscy) noexcept override;
  HRESULT STDMETHODCALLTYPE saveTwipPoint(LONG tpx, LONG tpy) noexcept override;
  HRESULT STDMETHODCALLTYPE saveTwipRect(LONG trTop, LONG trBottom, LONG trLeft, LONG trRight) noexcept override;

  // The string mode flag of the last header read: 1 for the length-prefixed string layout, 0 for the
  // legacy one.
  ULONG stringMode() const noexcept { return stringMode_; }

 protected:
  ~CSSTSLV() = default;

 private:
  // The main stream, and the source the loads read it through: the object's own memory stream or
  // the caller's stream, whichever it is; attached to nothing while there is no main stream.
  void attachOwnStream(MemoryStream* stream) noexcept;  // adopts the creation's reference
  void attachCallerStream(IStream* stream) noexcept;    // takes a reference of its own
  void releaseMainStream() noexcept;
  HRESULT rewind() noexcept;
  HRESULT seekMain(LONGLONG distance, DWORD origin, ULARGE_INTEGER* newPosition) noexcept;

  // The argument test of the loads: E_UNEXPECTED for a null pointer or when there is no main
  // stream, changing nothing; otherwise the values and the flag are cleared.
  template <class... Value>
  HRESULT beginLoad(VARIANT_BOOL* isEnd, Value*... values) noexcept {
    if (isEnd == nullptr || ((values == nullptr) || ...) || !source_.attached()) return E_UNEXPECTED;
    ((*values = 0), ...);
    *isEnd = VARIANT_FALSE;
    return S_OK;
  }

  // Reads up to count bytes into the zeroed buffer, lowers the unread count by what came and sets the
  // flag after a short read. Returns the read's own result.
  HRESULT readUnits(BYTE* buffer, ULONG count, VARIANT_BOOL* isEnd) noexcept {
    ULONG delivered = 0;
    const HRESULT hr = source_.read(buffer, count, &delivered);
    if (FAILED(hr)) return hr;
    unread_ -= delivered;
    if (delivered < count) *isEnd = VARIANT_TRUE;
    return hr;
  }

  // A fixed-width load of N bytes: clears the value and the flag, reads, and hands the bytes that
  // came (the high ones, after a short read) to decode. Returns the read's own result.
  template <std::size_t N, class T, class Decode>
  HRESULT loadFixed(T* value, VARIANT_BOOL* isEnd, Decode decode) noexcept;

  // Record headers: a whole header in the source's view is decoded in place, else field by field.
  HRESULT readHeaderFields(TSLVHeaderDataTag* hdr, VARIANT_BOOL* vbIsEnd) noexcept;
  HRESULT loadHeaderBeyondView(TSLVHeaderDataTag* hdr, VARIANT_BOOL* vbIsEnd) noexcept;
  void takeHeaderInView(const format::RecordHeader& header, TSLVHeaderDataTag* hdr) noexcept;

  // Strings: the stored bytes of a value, then its text handed to a target.
  class InternalBSTRSequentialStream;
  class TextTarget;
  HRESULT loadText(TextTarget& target) noexcept;
  HRESULT loadLengthPrefixedText(TextTarget& target) noexcept;
  HRESULT loadLegacyText(TextTarget& target) noexcept;

  // Record writing.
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
  void openFrame(unsigned short recordType, unsigned short schema, std::size_t base) noexcept;
  HRESULT endNested() noexcept;

  // Finished outermost records held back from the object's own output.
  bool holdRecord() noexcept;
  bool startHolding() noexcept;
  HRESULT emitOutermost() noexcept;
  HRESULT holdOrEmit() noexcept;
  HRESULT holdShortRecord() noexcept;
  std::size_t heldSize() const noexcept { return heldEnd_ - heldBegin_ - heldGapBytes_; }
  void copyHeld(BYTE* to) noexcept;
  HRESULT emitHeld() noexcept;
  void forgetHeld() noexcept;
  HRESULT handOutWithHeld(BYTE** pBuf, ULONG* pcActual) noexcept;
  static const ByteSource::Operations kHeldOutput;
  HRESULT writeBytes(const void* bytes, ULONG count, ISequentialStream* destination, ULONG* written) noexcept;
  HRESULT writeRecordHeader(const RecordFrame& frame, ULONG contentLength, IStream* destination) noexcept;

  // Appends a fixed-width value's stored bytes (at most 8) to the current record.
  template <std::size_t Count>
  HRESULT appendFixed(const BYTE (&bytes)[Count]) noexcept {
    static_assert(Count <= 8);
    if (!current_.hasRoom) return E_UNEXPECTED;
    std::uint64_t stored = 0;
    std::memcpy(&stored, bytes, Count);
    return buffer_.appendUpTo8(stored, Count) ? S_OK : E_OUTOFMEMORY;
  }
  // Appends a value's stored bytes to the current record.
  HRESULT appendContent(const void* bytes, std::size_t count) noexcept {
    if (!current_.hasRoom) return E_UNEXPECTED;
    return buffer_.append(bytes, count) ? S_OK : E_OUTOFMEMORY;
  }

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

  ComPtr<IStream> mainStream_;
  ByteSource source_;
  std::int64_t unread_ = 0;
  ULONG stringMode_ = 0;
};

// Makes a new serializer object; the caller receives its one reference.
HRESULT createSerializer(ISTSLV3** serializer) noexcept;

}  // namespace tslv
