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
#include "main_stream.h"
#include "record_writer.h"
#include "tslv/istslv.h"

namespace tslv {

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

  // Writing a record's header fields and an outermost record into a stream: the record writer's.
  virtual HRESULT writeULong(ULONG value, ISequentialStream* destination, ULONG* written) noexcept {
    return RecordWriter::writeULong(value, destination, written);
  }
  virtual HRESULT writeUShort(unsigned short value, ISequentialStream* destination, ULONG* written) noexcept {
    return RecordWriter::writeUShort(value, destination, written);
  }
  virtual HRESULT writeByte(BYTE value, ISequentialStream* destination, ULONG* written) noexcept {
    return RecordWriter::writeByte(value, destination, written);
  }
  virtual HRESULT writeRecord(RecordFrame frame, IStream* destination) noexcept {
    return writer_.writeRecord(frame, destination);
  }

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

  // Record writing: the record writer's.
  HRESULT STDMETHODCALLTYPE startRecord(unsigned short recordType_, unsigned short schema) noexcept override {
    return writer_.startRecord(recordType_, schema);
  }
  HRESULT STDMETHODCALLTYPE endRecord() noexcept override { return writer_.endRecord(); }
  HRESULT STDMETHODCALLTYPE initWrite() noexcept override { return writer_.initWrite(); }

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
  // Another main stream, or none: the records held back for the one before go with it.
  void attachCallerStream(IStream* stream) noexcept;  // takes a reference of its own
  void releaseMainStream() noexcept;
  HRESULT rewind() noexcept;
  HRESULT seekMain(LONGLONG distance, DWORD origin, ULARGE_INTEGER* newPosition) noexcept;

  // The argument test of the loads: E_UNEXPECTED for a null pointer or when there is no main
  // stream, changing nothing; otherwise the values and the flag are cleared.
  template <class... Value>
  HRESULT beginLoad(VARIANT_BOOL* isEnd, Value*... values) noexcept {
    if (isEnd == nullptr || ((values == nullptr) || ...) || !main_.source.attached()) return E_UNEXPECTED;
    ((*values = 0), ...);
    *isEnd = VARIANT_FALSE;
    return S_OK;
  }

  // Reads up to count bytes into the zeroed buffer, lowers the unread count by what came and sets the
  // flag after a short read. Returns the read's own result.
  HRESULT readUnits(BYTE* buffer, ULONG count, VARIANT_BOOL* isEnd) noexcept {
    ULONG delivered = 0;
    const HRESULT hr = main_.source.read(buffer, count, &delivered);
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

  MainStream main_;
  RecordWriter writer_{main_};
  std::int64_t unread_ = 0;
  ULONG stringMode_ = 0;
};

// Makes a new serializer object; the caller receives its one reference.
HRESULT createSerializer(ISTSLV3** serializer) noexcept;

}  // namespace tslv
