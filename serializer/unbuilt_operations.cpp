// Operations of the interface whose behaviour belongs to dates and variants. They are
// not built yet and answer E_NOTIMPL, changing nothing.
#include "csstslv.h"

namespace tslv {

HRESULT STDMETHODCALLTYPE CSSTSLV::load(VARIANT*, VARIANT_BOOL*) noexcept { return E_NOTIMPL; }
HRESULT STDMETHODCALLTYPE CSSTSLV::loadDateTime(DATE*, VARIANT_BOOL*) noexcept { return E_NOTIMPL; }
HRESULT STDMETHODCALLTYPE CSSTSLV::loadTime(DATE*, VARIANT_BOOL*) noexcept { return E_NOTIMPL; }
HRESULT STDMETHODCALLTYPE CSSTSLV::loadDate(DATE*, VARIANT_BOOL*) noexcept { return E_NOTIMPL; }
HRESULT STDMETHODCALLTYPE CSSTSLV::saveDate(DATE) noexcept { return E_NOTIMPL; }
HRESULT STDMETHODCALLTYPE CSSTSLV::saveTime(DATE) noexcept { return E_NOTIMPL; }
HRESULT STDMETHODCALLTYPE CSSTSLV::saveDateTime(DATE) noexcept { return E_NOTIMPL; }

}  // namespace tslv
