// SPDX-License-Identifier: MIT
// Saves of the fixed-width and variable-width value kinds: each appends the value's stored bytes to
// the current record. A value saved while no record is open goes into the idle frame and never
// reaches any output.
#include "csstslv.h"
#include "format/byte_order.h"
#include "format/value_encoding.h"

namespace tslv {

using namespace tslv::format;

HRESULT STDMETHODCALLTYPE CSSTSLV::saveByte(BYTE aVal) noexcept {
  const BYTE bytes[1] = {aVal};
  return writer_.appendFixed(bytes);
}

HRESULT STDMETHODCALLTYPE CSSTSLV::saveChar(BYTE aVal) noexcept { return saveByte(aVal); }

HRESULT STDMETHODCALLTYPE CSSTSLV::saveSChar(signed char aVal) noexcept { return saveByte(static_cast<BYTE>(aVal)); }

HRESULT STDMETHODCALLTYPE CSSTSLV::saveShort(short aVal) noexcept {
  BYTE bytes[2];
  storeBigEndian16(bytes, static_cast<std::uint16_t>(aVal));
  return writer_.appendFixed(bytes);
}

HRESULT STDMETHODCALLTYPE CSSTSLV::saveUShort(unsigned short aVal) noexcept {
  BYTE bytes[2];
  storeBigEndian16(bytes, aVal);
  return writer_.appendFixed(bytes);
}

HRESULT STDMETHODCALLTYPE CSSTSLV::saveLong(LONG aVal) noexcept {
  BYTE bytes[4];
  storeBigEndian32(bytes, static_cast<std::uint32_t>(aVal));
  return writer_.appendFixed(bytes);
}

HRESULT STDMETHODCALLTYPE CSSTSLV::saveULong(ULONG aVal) noexcept {
  BYTE bytes[4];
  storeBigEndian32(bytes, aVal);
  return writer_.appendFixed(bytes);
}

HRESULT STDMETHODCALLTYPE CSSTSLV::saveDouble(double aVal) noexcept {
  BYTE bytes[8];
  storeBigEndian64(bytes, bitsFromDouble(aVal));
  return writer_.appendFixed(bytes);
}

HRESULT STDMETHODCALLTYPE CSSTSLV::save16_8(short aVal) noexcept {
  const VarBytes stored = encodeForm8_16(aVal);
  return writer_.appendUpTo4(stored.bytes, stored.size);
}

HRESULT STDMETHODCALLTYPE CSSTSLV::save32_16(LONG aVal) noexcept {
  const VarBytes stored = encodeForm16_32(aVal);
  return writer_.appendUpTo4(stored.bytes, stored.size);
}

HRESULT STDMETHODCALLTYPE CSSTSLV::saveEnum(int aVal) noexcept { return save16_8(narrowEnum(aVal)); }

HRESULT STDMETHODCALLTYPE CSSTSLV::saveTwip(LONG aVal) noexcept { return save32_16(aVal); }

// In the twip groups a failure of a member before the last is E_FAIL, the last member's its own
// result; the members written before a failure stay.
HRESULT STDMETHODCALLTYPE CSSTSLV::saveTwipPoint(LONG tpx, LONG tpy) noexcept {
  if (!writer_.hasRoom()) return E_UNEXPECTED;
  if (FAILED(saveTwip(tpx))) return E_FAIL;
  return saveTwip(tpy);
}

HRESULT STDMETHODCALLTYPE CSSTSLV::saveTwipSize(LONG tscx, LONG tscy) noexcept { return saveTwipPoint(tscx, tscy); }

HRESULT STDMETHODCALLTYPE CSSTSLV::saveTwipRect(LONG trTop, LONG trBottom, LONG trLeft, LONG trRight) noexcept {
  if (!writer_.hasRoom()) return E_UNEXPECTED;
  // Stored left, top, right, bottom, whatever the order of the arguments.
  for (LONG member : {trLeft, trTop, trRight}) {
    if (FAILED(saveTwip(member))) return E_FAIL;
  }
  return saveTwip(trBottom);
}

HRESULT STDMETHODCALLTYPE CSSTSLV::saveBlock(BYTE* aBuf, ULONG ulLength) noexcept {
  if (aBuf == nullptr) return E_POINTER;
  // The record buffer takes a block whole or not at all: a block that cannot be taken is a failed
  // save, never a silent loss.
  return writer_.appendContent(aBuf, ulLength);
}

}  // namespace tslv
