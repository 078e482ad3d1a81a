// SPDX-License-Identifier: MIT
// Loads of the fixed-width and variable-width value kinds.
//
// Each load clears its value and the isEnd flag, reads at the main stream's position, lowers the
// unread count by the bytes that came, and sets the flag when fewer came than asked. A short read is
// a success: the bytes that did come are the value's most significant ones.
#include "csstslv.h"
#include "com/hresult.h"
#include "format/byte_order.h"
#include "format/value_encoding.h"

namespace tslv {

using namespace tslv::format;

template <std::size_t N, class T, class Decode>
HRESULT CSSTSLV::loadFixed(T* value, VARIANT_BOOL* isEnd, Decode decode) noexcept {
  TSLV_RETURN_IF_FAILED(beginLoad(isEnd, value));
  BYTE bytes[N] = {};
  const HRESULT hr = readUnits(bytes, N, isEnd);
  if (FAILED(hr)) return hr;
  *value = decode(bytes);
  return hr;
}

namespace {

// The loads answer S_OK whatever success code the read gave; loadDouble alone passes it on.
HRESULT okUnlessFailed(HRESULT hr) noexcept { return FAILED(hr) ? hr : S_OK; }

}  // namespace

HRESULT STDMETHODCALLTYPE CSSTSLV::loadByte(BYTE* aVal, VARIANT_BOOL* vbIsEnd) noexcept {
  return okUnlessFailed(loadFixed<1>(aVal, vbIsEnd, [](const BYTE* b) { return b[0]; }));
}

HRESULT STDMETHODCALLTYPE CSSTSLV::loadChar(BYTE* aVal, VARIANT_BOOL* isEnd) noexcept { return loadByte(aVal, isEnd); }

HRESULT STDMETHODCALLTYPE CSSTSLV::loadSChar(signed char* aVal, VARIANT_BOOL* isEnd) noexcept {
  return okUnlessFailed(loadFixed<1>(aVal, isEnd, [](const BYTE* b) { return static_cast<signed char>(b[0]); }));
}

HRESULT STDMETHODCALLTYPE CSSTSLV::loadShort(short* aVal, VARIANT_BOOL* vbIsEnd) noexcept {
  return okUnlessFailed(
      loadFixed<2>(aVal, vbIsEnd, [](const BYTE* b) { return static_cast<short>(loadBigEndian16(b)); }));
}

HRESULT STDMETHODCALLTYPE CSSTSLV::loadUShort(unsigned short* aVal, VARIANT_BOOL* vbIsEnd) noexcept {
  return okUnlessFailed(loadFixed<2>(aVal, vbIsEnd, [](const BYTE* b) { return loadBigEndian16(b); }));
}

HRESULT STDMETHODCALLTYPE CSSTSLV::loadLong(LONG* aVal, VARIANT_BOOL* vbIsEnd) noexcept {
  return okUnlessFailed(
      loadFixed<4>(aVal, vbIsEnd, [](const BYTE* b) { return static_cast<LONG>(loadBigEndian32(b)); }));
}

HRESULT STDMETHODCALLTYPE CSSTSLV::loadULong(ULONG* aVal, VARIANT_BOOL* vbIsEnd) noexcept {
  // Of all the loads, this one answers a failing read with E_FAIL rather than the read's own code.
  TSLV_RETURN_IF_FAILED(beginLoad(vbIsEnd, aVal));
  return FAILED(loadFixed<4>(aVal, vbIsEnd, [](const BYTE* b) { return loadBigEndian32(b); })) ? E_FAIL : S_OK;
}

HRESULT STDMETHODCALLTYPE CSSTSLV::loadDouble(double* aVal, VARIANT_BOOL* vbIsEnd) noexcept {
  // The read's own success code, S_FALSE included.
  return loadFixed<8>(aVal, vbIsEnd, [](const BYTE* b) { return doubleFromBits(loadBigEndian64(b)); });
}

HRESULT STDMETHODCALLTYPE CSSTSLV::loadFloat(float*, VARIANT_BOOL*) noexcept {
  // Single precision has no layout in the format.
  return E_NOTIMPL;
}

// The variable-width forms: decoded in place without a branch on their size where the view holds
// their longest form, else unit by unit, as a caller's stream sees them read.
HRESULT STDMETHODCALLTYPE CSSTSLV::load8_16(unsigned short* aVal, VARIANT_BOOL* isEnd) noexcept {
  TSLV_RETURN_IF_FAILED(beginLoad(isEnd, aVal));
  if (const BYTE* at = main_.source.peek(2)) {
    const std::uint32_t size = decodeForm8_16(at, *aVal);
    main_.source.advance(size);
    unread_ -= size;
    return S_OK;
  }
  BYTE first[1] = {};
  TSLV_RETURN_IF_FAILED(readUnits(first, 1, isEnd));
  if (*isEnd != VARIANT_FALSE) return S_OK;
  if (!form8_16HasSecondByte(first[0])) {
    *aVal = first[0];
    return S_OK;
  }
  BYTE second[1] = {};
  TSLV_RETURN_IF_FAILED(readUnits(second, 1, isEnd));
  if (*isEnd == VARIANT_FALSE) *aVal = form8_16Combine(first[0], second[0]);
  return S_OK;
}

HRESULT STDMETHODCALLTYPE CSSTSLV::load16_32(ULONG* aVal, VARIANT_BOOL* isEnd) noexcept {
  TSLV_RETURN_IF_FAILED(beginLoad(isEnd, aVal));
  if (const BYTE* at = main_.source.peek(4)) {
    std::uint32_t value = 0;
    const std::uint32_t size = decodeForm16_32(at, value);
    *aVal = value;
    main_.source.advance(size);
    unread_ -= size;
    return S_OK;
  }
  // A unit that comes short ends the load with the value 0: never a partial value.
  BYTE first[2] = {};
  TSLV_RETURN_IF_FAILED(readUnits(first, 2, isEnd));
  if (*isEnd != VARIANT_FALSE) return S_OK;
  const std::uint16_t high = loadBigEndian16(first);
  if (!form16_32HasSecondUnit(high)) {
    *aVal = high;
    return S_OK;
  }
  BYTE second[2] = {};
  TSLV_RETURN_IF_FAILED(readUnits(second, 2, isEnd));
  if (*isEnd == VARIANT_FALSE) *aVal = form16_32Combine(high, loadBigEndian16(second));
  return S_OK;
}

HRESULT STDMETHODCALLTYPE CSSTSLV::loadEnum(int* e, VARIANT_BOOL* vbIsEnd) noexcept {
  TSLV_RETURN_IF_FAILED(beginLoad(vbIsEnd, e));
  unsigned short value = 0;
  const HRESULT hr = load8_16(&value, vbIsEnd);
  if (hr == S_OK) *e = value;
  return hr;
}

HRESULT STDMETHODCALLTYPE CSSTSLV::loadTwip(LONG* td, VARIANT_BOOL* vbIsEnd) noexcept {
  TSLV_RETURN_IF_FAILED(beginLoad(vbIsEnd, td));
  ULONG value = 0;
  const HRESULT hr = load16_32(&value, vbIsEnd);
  if (hr == S_OK) *td = static_cast<LONG>(value);
  return hr;
}

// A member that comes short is 0 and no failure, so a group goes on to its next member; afterwards
// the flag tells whether the last member came short.
HRESULT STDMETHODCALLTYPE CSSTSLV::loadTwipPoint(LONG* tpx, LONG* tpy, VARIANT_BOOL* vbIsEnd) noexcept {
  TSLV_RETURN_IF_FAILED(beginLoad(vbIsEnd, tpx, tpy));
  const HRESULT hr = loadTwip(tpx, vbIsEnd);
  if (hr != S_OK) return hr;
  return loadTwip(tpy, vbIsEnd);
}

HRESULT STDMETHODCALLTYPE CSSTSLV::loadTwipSize(LONG* tscx, LONG* tscy, VARIANT_BOOL* vbIsEnd) noexcept {
  return loadTwipPoint(tscx, tscy, vbIsEnd);
}

HRESULT STDMETHODCALLTYPE CSSTSLV::loadTwipRect(LONG* trTop, LONG* trBottom, LONG* trLeft, LONG* trRight,
                                                VARIANT_BOOL* vbIsEnd) noexcept {
  if (trTop == nullptr || trBottom == nullptr || trLeft == nullptr || trRight == nullptr || vbIsEnd == nullptr) {
    return E_POINTER;
  }
  TSLV_RETURN_IF_FAILED(beginLoad(vbIsEnd, trTop, trBottom, trLeft, trRight));
  // Stored left, top, right, bottom, whatever the order of the arguments.
  for (LONG* member : {trLeft, trTop, trRight, trBottom}) {
    const HRESULT hr = loadTwip(member, vbIsEnd);
    if (hr != S_OK) return hr;
  }
  return S_OK;
}

HRESULT STDMETHODCALLTYPE CSSTSLV::loadBlock(BYTE* buffer, ULONG blockSize, VARIANT_BOOL* vbIsEnd) noexcept {
  if (buffer == nullptr || vbIsEnd == nullptr || !main_.source.attached()) return E_UNEXPECTED;
  if (blockSize == 0) return S_OK;
  *vbIsEnd = VARIANT_FALSE;
  // The buffer is never cleared: after a short read its tail keeps what it held. A success code other
  // than S_OK (a caller's stream may answer a short read with S_FALSE) still counts what came, so
  // that the unread count stays in step with the stream.
  return readUnits(buffer, blockSize, vbIsEnd);
}

}  // namespace tslv
