// Operations of the interface whose behaviour belongs to the writing side, to strings and to dates
// and variants. They are not built yet and answer E_NOTIMPL, changing nothing.
#include "csstslv.h"

namespace tslv {

HRESULT STDMETHODCALLTYPE CSSTSLV::load(VARIANT*, VARIANT_BOOL*) noexcept { return E_NOTIMPL; }
HRESULT STDMETHODCALLTYPE CSSTSLV::loadDateTime(DATE*, VARIANT_BOOL*) noexcept { return E_NOTIMPL; }
HRESULT STDMETHODCALLTYPE CSSTSLV::loadTime(DATE*, VARIANT_BOOL*) noexcept { return E_NOTIMPL; }
HRESULT STDMETHODCALLTYPE CSSTSLV::loadDate(DATE*, VARIANT_BOOL*) noexcept { return E_NOTIMPL; }
HRESULT STDMETHODCALLTYPE CSSTSLV::loadBSTR(BSTR*, VARIANT_BOOL*) noexcept { return E_NOTIMPL; }
HRESULT STDMETHODCALLTYPE CSSTSLV::loadString(ISequentialStream*, VARIANT_BOOL*) noexcept { return E_NOTIMPL; }
HRESULT STDMETHODCALLTYPE CSSTSLV::startRecord(unsigned short, unsigned short) noexcept { return E_NOTIMPL; }
HRESULT STDMETHODCALLTYPE CSSTSLV::endRecord() noexcept { return E_NOTIMPL; }
HRESULT STDMETHODCALLTYPE CSSTSLV::initWrite() noexcept { return E_NOTIMPL; }
HRESULT STDMETHODCALLTYPE CSSTSLV::save16_8(short) noexcept { return E_NOTIMPL; }
HRESULT STDMETHODCALLTYPE CSSTSLV::save32_16(LONG) noexcept { return E_NOTIMPL; }
HRESULT STDMETHODCALLTYPE CSSTSLV::saveByte(BYTE) noexcept { return E_NOTIMPL; }
HRESULT STDMETHODCALLTYPE CSSTSLV::saveBlock(BYTE*, ULONG) noexcept { return E_NOTIMPL; }
HRESULT STDMETHODCALLTYPE CSSTSLV::saveChar(BYTE) noexcept { return E_NOTIMPL; }
HRESULT STDMETHODCALLTYPE CSSTSLV::saveSChar(signed char) noexcept { return E_NOTIMPL; }
HRESULT STDMETHODCALLTYPE CSSTSLV::saveDouble(double) noexcept { return E_NOTIMPL; }
HRESULT STDMETHODCALLTYPE CSSTSLV::saveShort(short) noexcept { return E_NOTIMPL; }
HRESULT STDMETHODCALLTYPE CSSTSLV::saveUShort(unsigned short) noexcept { return E_NOTIMPL; }
HRESULT STDMETHODCALLTYPE CSSTSLV::saveLong(LONG) noexcept { return E_NOTIMPL; }
HRESULT STDMETHODCALLTYPE CSSTSLV::saveULong(ULONG) noexcept { return E_NOTIMPL; }
HRESULT STDMETHODCALLTYPE CSSTSLV::saveEnum(int) noexcept { return E_NOTIMPL; }
HRESULT STDMETHODCALLTYPE CSSTSLV::saveBSTR(BSTR) noexcept { return E_NOTIMPL; }
HRESULT STDMETHODCALLTYPE CSSTSLV::saveDate(DATE) noexcept { return E_NOTIMPL; }
HRESULT STDMETHODCALLTYPE CSSTSLV::saveTime(DATE) noexcept { return E_NOTIMPL; }
HRESULT STDMETHODCALLTYPE CSSTSLV::saveDateTime(DATE) noexcept { return E_NOTIMPL; }
HRESULT STDMETHODCALLTYPE CSSTSLV::saveTwip(LONG) noexcept { return E_NOTIMPL; }
HRESULT STDMETHODCALLTYPE CSSTSLV::saveTwipSize(LONG, LONG) noexcept { return E_NOTIMPL; }
HRESULT STDMETHODCALLTYPE CSSTSLV::saveTwipPoint(LONG, LONG) noexcept { return E_NOTIMPL; }
HRESULT STDMETHODCALLTYPE CSSTSLV::saveTwipRect(LONG, LONG, LONG, LONG) noexcept { return E_NOTIMPL; }

}  // namespace tslv
