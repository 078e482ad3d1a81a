// SPDX-License-Identifier: MIT
// Dates, times of day and variants.
//
// The stream stores a date as its day number and a time as seconds since midnight, 4 bytes each
// (format/calendar.h); a date-time is the date, then the time. At the interface both are a DATE.
// The two meet in a SYSTEMTIME, split and joined by the platform's own conversions, so that a DATE
// the platform cannot split is saved as what a SYSTEMTIME of zeros gives: day number 1721024, time 0.
#include "csstslv.h"
#include "com/hresult.h"
#include "format/byte_order.h"
#include "format/calendar.h"

namespace tslv {

using namespace tslv::format;

namespace {

// Which of the two stored values a date operation takes.
enum Parts : unsigned { kDay = 1, kTime = 2 };

// Reads the stored values with the object's own loadLong and joins them into a DATE. Fields without
// a stored value stay 0. A short read is no failure: what came is converted like any other value.
HRESULT loadParts(CSSTSLV& object, unsigned parts, DATE* date, VARIANT_BOOL* isEnd) noexcept {
  SYSTEMTIME st{};
  if ((parts & kDay) != 0) {
    LONG dayNumber = 0;
    const HRESULT hr = object.loadLong(&dayNumber, isEnd);
    if (hr != S_OK) return hr;
    const CalendarDate day = dayNumberToDate(dayNumber);
    st.wYear = static_cast<WORD>(day.year);  // a negative year as its 16-bit pattern
    st.wMonth = day.month;
    st.wDay = day.day;
    st.wDayOfWeek = static_cast<WORD>(dayOfWeek(dayNumber));
  }
  if ((parts & kTime) != 0) {
    LONG seconds = 0;
    const HRESULT hr = object.loadLong(&seconds, isEnd);
    if (hr != S_OK) return hr;
    const TimeOfDay time = secondsToTime(seconds);
    st.wHour = static_cast<WORD>(time.hour);
    st.wMinute = static_cast<WORD>(time.minute);
    st.wSecond = static_cast<WORD>(time.second);
  }
  // A SYSTEMTIME the platform refuses leaves the DATE at 0; the load still succeeds.
  SystemTimeToVariantTime(&st, date);
  return S_OK;
}

struct StoredParts {
  std::int32_t dayNumber;
  std::int32_t seconds;
};

StoredParts splitDate(DATE date) noexcept {
  SYSTEMTIME st{};
  VariantTimeToSystemTime(date, &st);  // a refused DATE leaves the zeros
  return StoredParts{dateToDayNumber(static_cast<std::int16_t>(st.wYear), st.wMonth, st.wDay),
                     timeToSeconds(st.wHour, st.wMinute, st.wSecond)};
}

}  // namespace

HRESULT STDMETHODCALLTYPE CSSTSLV::loadDate(DATE* date, VARIANT_BOOL* isEnd) noexcept {
  TSLV_RETURN_IF_FAILED(beginLoad(isEnd, date));
  return loadParts(*this, kDay, date, isEnd);
}

HRESULT STDMETHODCALLTYPE CSSTSLV::loadTime(DATE* date, VARIANT_BOOL* vbIsEnd) noexcept {
  TSLV_RETURN_IF_FAILED(beginLoad(vbIsEnd, date));
  return loadParts(*this, kTime, date, vbIsEnd);
}

HRESULT STDMETHODCALLTYPE CSSTSLV::loadDateTime(DATE* date, VARIANT_BOOL* vbIsEnd) noexcept {
  TSLV_RETURN_IF_FAILED(beginLoad(vbIsEnd, date));
  return loadParts(*this, kDay | kTime, date, vbIsEnd);
}

HRESULT STDMETHODCALLTYPE CSSTSLV::saveDate(DATE aDate) noexcept {
  if (!writer_.hasRoom()) return E_UNEXPECTED;
  BYTE bytes[4];
  storeBigEndian32(bytes, static_cast<std::uint32_t>(splitDate(aDate).dayNumber));
  return writer_.appendContent(bytes, 4);
}

HRESULT STDMETHODCALLTYPE CSSTSLV::saveTime(DATE aDate) noexcept {
  if (!writer_.hasRoom()) return E_UNEXPECTED;
  BYTE bytes[4];
  storeBigEndian32(bytes, static_cast<std::uint32_t>(splitDate(aDate).seconds));
  return writer_.appendContent(bytes, 4);
}

HRESULT STDMETHODCALLTYPE CSSTSLV::saveDateTime(DATE aDate) noexcept {
  if (!writer_.hasRoom()) return E_UNEXPECTED;
  const StoredParts parts = splitDate(aDate);
  BYTE bytes[4];
  storeBigEndian32(bytes, static_cast<std::uint32_t>(parts.dayNumber));
  if (FAILED(writer_.appendContent(bytes, 4))) return E_OUTOFMEMORY;
  // Two appends: when the time cannot be taken the date stays. The record buffer takes each whole
  // or not at all, so nothing of the time is left behind.
  storeBigEndian32(bytes, static_cast<std::uint32_t>(parts.seconds));
  if (FAILED(writer_.appendContent(bytes, 4))) return E_OUTOFMEMORY;
  return S_OK;
}

// Loads the value kind the variant's type names into its member. The type, and every other byte of
// the variant, stay as they were.
HRESULT STDMETHODCALLTYPE CSSTSLV::load(VARIANT* vtParam, VARIANT_BOOL* vbIsEnd) noexcept {
  if (vtParam == nullptr || vbIsEnd == nullptr || !main_.source.attached()) return E_UNEXPECTED;
  switch (vtParam->vt) {
    case VT_I2:
      return loadShort(&vtParam->iVal, vbIsEnd);
    case VT_I4:
      return loadLong(&vtParam->lVal, vbIsEnd);
    case VT_R4:
      return loadFloat(&vtParam->fltVal, vbIsEnd);
    case VT_R8:
      return loadDouble(&vtParam->dblVal, vbIsEnd);
    case VT_DATE:
      return loadDate(&vtParam->date, vbIsEnd);
    case VT_BSTR: {
      // The caller owns whatever the member held: it is overwritten, not freed, and only by a
      // string that did load.
      BSTR text = nullptr;
      const HRESULT hr = loadBSTR(&text, vbIsEnd);
      if (FAILED(hr)) {
        SysFreeString(text);
        return hr;
      }
      vtParam->bstrVal = text;
      return hr;
    }
    case VT_I1:
      return loadChar(&vtParam->bVal, vbIsEnd);
    case VT_UI1:
      return loadByte(&vtParam->bVal, vbIsEnd);
    case VT_UI2:
      return loadUShort(&vtParam->uiVal, vbIsEnd);
    case VT_UI4:
      return loadULong(&vtParam->ulVal, vbIsEnd);
    default:
      return E_UNEXPECTED;
  }
}

}  // namespace tslv
