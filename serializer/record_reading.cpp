// Reading record headers: loadHeader moves to the next record at the current level, readHeader reads
// the header of a record nested in the current one.
#include "csstslv.h"
#include "format/record_header.h"

namespace tslv {

using namespace tslv::format;

HRESULT STDMETHODCALLTYPE CSSTSLV::readHeader(TSLVHeaderDataTag* hdr, VARIANT_BOOL* vbIsEnd) noexcept {
  if (hdr == nullptr || vbIsEnd == nullptr || !mainStream_) return E_UNEXPECTED;

  unsigned short word = 0;
  HRESULT hr = loadUShort(&word, vbIsEnd);
  if (FAILED(hr)) return hr;
  std::uint16_t recordType = word & 0x0FFFu;
  ULONG headerLength = 2;
  if (*vbIsEnd == VARIANT_FALSE && isExtensionWord(word)) {
    // An extended header: the record type is the whole of the word after the extension word. A header
    // cut inside the extension is a cut type word.
    unsigned short fullType = 0;
    hr = loadUShort(&fullType, vbIsEnd);
    if (FAILED(hr)) return hr;
    recordType = fullType;
    headerLength = 4;
  }
  if (*vbIsEnd != VARIANT_FALSE) {
    *hdr = TSLVHeaderDataTag{};
    return S_OK;
  }

  const TypeWord decoded = decodeTypeWord(word);
  stringMode_ = decoded.stringMode ? 1 : 0;
  hdr->recordType = recordType;
  hdr->headerLength = headerLength;
  if (decoded.hasSchema) {
    hr = loadUShort(&hdr->schema, vbIsEnd);
    if (FAILED(hr) || *vbIsEnd != VARIANT_FALSE) return hr;
    hdr->headerLength += 2;
  } else {
    hdr->schema = kDefaultSchema;
  }

  hdr->byteValueLength = 0;
  ULONG length = 0;
  switch (decoded.lengthFieldSize) {
    case 0:
      return S_OK;
    case 1: {
      BYTE value = 0;
      hr = loadByte(&value, vbIsEnd);
      length = value;
      break;
    }
    case 2: {
      unsigned short value = 0;
      hr = loadUShort(&value, vbIsEnd);
      length = value;
      break;
    }
    default:
      hr = loadULong(&length, vbIsEnd);
      break;
  }
  if (FAILED(hr) || *vbIsEnd != VARIANT_FALSE) return hr;
  hdr->byteValueLength = length;
  hdr->headerLength += decoded.lengthFieldSize;
  return S_OK;
}

HRESULT STDMETHODCALLTYPE CSSTSLV::loadHeader(TSLVHeaderDataTag* hdr, VARIANT_BOOL* vbIsEnd) noexcept {
  if (hdr == nullptr || vbIsEnd == nullptr || !mainStream_) return E_UNEXPECTED;
  *hdr = TSLVHeaderDataTag{};
  *vbIsEnd = VARIANT_FALSE;

  // Skip what is left of the current record: forward past its unread contents, or back to its end
  // when the loads went beyond it.
  if (ownMainStream_ != nullptr) {
    if (!ownMainStream_->seekFromCurrent(unread_)) return STG_E_SEEKERROR;
    // A whole header in the object's own block is decoded in place: the same fields, position,
    // string mode and count as the field-by-field reading, which handles a header cut short.
    const BYTE* at = nullptr;
    const std::size_t available = ownMainStream_->available(&at);
    RecordHeader header;
    if (decodeRecordHeader(at, available, header)) {
      ownMainStream_->advance(header.headerLength);
      stringMode_ = header.stringMode ? 1 : 0;
      hdr->recordType = header.recordType;
      hdr->schema = header.schema;
      hdr->byteValueLength = header.contentLength;
      hdr->headerLength = header.headerLength;
      unread_ = header.contentLength;
      return S_OK;
    }
  } else {
    const HRESULT hr = seekMain(unread_, STREAM_SEEK_CUR, nullptr);
    if (FAILED(hr)) return hr;
  }
  const HRESULT hr = readHeader(hdr, vbIsEnd);
  if (FAILED(hr)) return hr;
  unread_ = hdr->byteValueLength;
  return S_OK;
}

}  // namespace tslv
