// SPDX-License-Identifier: MIT
// Reading record headers: loadHeader moves to the next record at the current level, readHeader reads
// the header of a record nested in the current one.
//
// Every whole header is decoded by the one codec of format/record_header.h: in place when the
// source's view holds it, or from the bytes that the field-by-field reading collected. The field by
// field reading (the object's own loadUShort, loadByte and loadULong) is what a caller's stream sees,
// and what reports a header that the end of the data cuts short.
#include "csstslv.h"
#include "memops/prefetch.h"
#include "format/record_header.h"
#include "com/hresult.h"

namespace tslv {

using namespace tslv::format;

namespace {

void report(const RecordHeader& header, TSLVHeaderDataTag* hdr) noexcept {
  hdr->recordType = header.recordType;
  hdr->schema = header.schema;
  hdr->byteValueLength = header.contentLength;
  hdr->headerLength = header.headerLength;
}

}  // namespace

HRESULT CSSTSLV::readHeaderFields(TSLVHeaderDataTag* hdr, VARIANT_BOOL* vbIsEnd) noexcept {
  BYTE bytes[kLargestHeaderSize] = {};
  ULONG size = 2;
  unsigned short word = 0;
  TSLV_RETURN_IF_FAILED(loadUShort(&word, vbIsEnd));
  storeBigEndian16(bytes, word);
  if (*vbIsEnd == VARIANT_FALSE && isExtensionWord(word)) {
    // An extended header: a header cut inside the extension is a cut type word.
    unsigned short fullType = 0;
    TSLV_RETURN_IF_FAILED(loadUShort(&fullType, vbIsEnd));
    storeBigEndian16(bytes + 2, fullType);
    size = 4;
  }
  if (*vbIsEnd != VARIANT_FALSE) {
    *hdr = TSLVHeaderDataTag{};
    return S_OK;
  }

  // From here on a cut header reports the fields as far as they came.
  const HeaderShape shape = shapeOfFirstWord(word);
  stringMode_ = shape.stringMode ? 1 : 0;
  hdr->recordType = size == 4 ? loadBigEndian16(bytes + 2) : compactRecordType(word);
  hdr->headerLength = size;
  HRESULT hr = S_OK;
  if (shape.schemaField) {
    hr = loadUShort(&hdr->schema, vbIsEnd);
    if (FAILED(hr) || *vbIsEnd != VARIANT_FALSE) return hr;
    storeBigEndian16(bytes + size, hdr->schema);
    size += 2;
    hdr->headerLength = size;
  } else {
    hdr->schema = kDefaultSchema;
  }
  hdr->byteValueLength = 0;
  switch (shape.lengthFieldSize) {
    case 0:
      break;
    case 1:
      hr = loadByte(bytes + size, vbIsEnd);
      break;
    case 2: {
      unsigned short value = 0;
      hr = loadUShort(&value, vbIsEnd);
      storeBigEndian16(bytes + size, value);
      break;
    }
    default: {
      ULONG value = 0;
      hr = loadULong(&value, vbIsEnd);
      storeBigEndian32(bytes + size, value);
      break;
    }
  }
  if (FAILED(hr) || *vbIsEnd != VARIANT_FALSE) return hr;
  size += shape.lengthFieldSize;

  RecordHeader header{};
  decodeRecordHeader(bytes, size, header);  // whole by now
  report(header, hdr);
  return S_OK;
}

namespace {

// A whole header at the start of the view's bytes: without a branch on its shape where the view
// holds the largest header's ten bytes, else with what is left checked field by field.
bool decodeWholeHeader(const BYTE* at, std::size_t ahead, RecordHeader& header) noexcept {
  if (ahead >= kLargestHeaderSize) {
    header = decodeRecordHeaderFrom10(at);
    return true;
  }
  return decodeRecordHeader(at, ahead, header);
}

}  // namespace

// A whole header decoded in the view: the position moved past it, the string mode taken, the header
// reported. The caller sets the unread count.
inline void CSSTSLV::takeHeaderInView(const RecordHeader& header, TSLVHeaderDataTag* hdr) noexcept {
  main_.source.advance(header.headerLength);
  stringMode_ = header.stringMode ? 1 : 0;
  report(header, hdr);
}

HRESULT STDMETHODCALLTYPE CSSTSLV::readHeader(TSLVHeaderDataTag* hdr, VARIANT_BOOL* vbIsEnd) noexcept {
  if (hdr == nullptr || vbIsEnd == nullptr || !main_.source.attached()) return E_UNEXPECTED;
  const BYTE* at = nullptr;
  const std::size_t ahead = main_.source.view(&at);
  RecordHeader header{};
  if (!decodeWholeHeader(at, ahead, header)) return readHeaderFields(hdr, vbIsEnd);
  takeHeaderInView(header, hdr);
  unread_ -= header.headerLength;  // the header is part of the current record
  *vbIsEnd = VARIANT_FALSE;
  return S_OK;
}

HRESULT STDMETHODCALLTYPE CSSTSLV::loadHeader(TSLVHeaderDataTag* hdr, VARIANT_BOOL* vbIsEnd) noexcept {
  if (hdr == nullptr || vbIsEnd == nullptr) return E_UNEXPECTED;
  // Skip what is left of the current record: forward past its unread contents, or back to its end
  // when the loads went beyond it. Then the header, as readHeader reads it. The walk through the
  // object's own block, with the largest header's room ahead, is the one to make short: no source
  // lets that room be there without being attached.
  const BYTE* at = nullptr;
  ULONGLONG where = 0;
  if (main_.source.viewAfter(unread_, kLargestHeaderSize, &at, &where)) {
    *vbIsEnd = VARIANT_FALSE;
    memops::prefetchAhead(at, memops::kHeaderWalkPrefetchDistance);
    const RecordHeader header = decodeRecordHeaderFrom10(at);
    main_.source.moveTo(where);
    takeHeaderInView(header, hdr);
    unread_ = header.contentLength;  // the new record is the current one
    return S_OK;
  }
  return loadHeaderBeyondView(hdr, vbIsEnd);
}

// The rest of loadHeader: a caller's stream, the end of the view, or a skip the view does not hold.
HRESULT CSSTSLV::loadHeaderBeyondView(TSLVHeaderDataTag* hdr, VARIANT_BOOL* vbIsEnd) noexcept {
  if (!main_.source.attached()) return E_UNEXPECTED;
  *hdr = TSLVHeaderDataTag{};
  *vbIsEnd = VARIANT_FALSE;
  const BYTE* at = nullptr;
  std::size_t ahead = 0;
  if (main_.source.skipWithinView(unread_, &at, &ahead)) {
    RecordHeader header{};
    if (decodeRecordHeader(at, ahead, header)) {
      takeHeaderInView(header, hdr);
      unread_ = header.contentLength;
      return S_OK;
    }
    TSLV_RETURN_IF_FAILED(readHeaderFields(hdr, vbIsEnd));
  } else {
    TSLV_RETURN_IF_FAILED(main_.source.skip(unread_));
    TSLV_RETURN_IF_FAILED(CSSTSLV::readHeader(hdr, vbIsEnd));
  }
  unread_ = hdr->byteValueLength;
  return S_OK;
}

}  // namespace tslv
