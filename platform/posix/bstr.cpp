// SPDX-License-Identifier: MIT
// BSTRs off Windows: a 4-byte byte length, the UTF-16 units, a 0 unit; and the variants that hold
// them. VariantInit and VariantClear know the value kinds the stand-in declares.
#include <cstdlib>
#include <cstring>

#include "tslv/win_standin.h"

namespace {

constexpr std::size_t kPrefix = sizeof(std::uint32_t);

}  // namespace

BSTR SysAllocStringLen(const OLECHAR* strIn, UINT ui) {
  // The byte length must fit its 32-bit prefix.
  if (ui > (0xFFFFFFFFu - kPrefix - sizeof(OLECHAR)) / sizeof(OLECHAR)) return nullptr;
  const std::size_t bytes = std::size_t{ui} * sizeof(OLECHAR);
  auto* block = static_cast<unsigned char*>(std::malloc(kPrefix + bytes + sizeof(OLECHAR)));
  if (block == nullptr) return nullptr;
  const auto length = static_cast<std::uint32_t>(bytes);
  std::memcpy(block, &length, kPrefix);
  auto* text = reinterpret_cast<OLECHAR*>(block + kPrefix);
  if (strIn != nullptr && ui != 0) std::memcpy(text, strIn, bytes);
  text[ui] = 0;
  return text;
}

BSTR SysAllocString(const OLECHAR* psz) {
  if (psz == nullptr) return nullptr;
  UINT length = 0;
  while (psz[length] != 0) ++length;
  return SysAllocStringLen(psz, length);
}

void SysFreeString(BSTR bstrString) {
  if (bstrString != nullptr) std::free(reinterpret_cast<unsigned char*>(bstrString) - kPrefix);
}

UINT SysStringLen(BSTR pbstr) {
  if (pbstr == nullptr) return 0;
  std::uint32_t length = 0;
  std::memcpy(&length, reinterpret_cast<unsigned char*>(pbstr) - kPrefix, kPrefix);
  return length / sizeof(OLECHAR);
}

void VariantInit(VARIANT* pvarg) {
  if (pvarg != nullptr) pvarg->vt = VT_EMPTY;
}

HRESULT VariantClear(VARIANT* pvarg) {
  if (pvarg == nullptr) return E_INVALIDARG;
  const VARTYPE vt = pvarg->vt;
  // A by-reference variant points at what someone else owns: nothing to free, whatever the type.
  if ((vt & VT_BYREF) != 0) {
    pvarg->vt = VT_EMPTY;
    return S_OK;
  }
  switch (vt) {
    case VT_BSTR:
      SysFreeString(pvarg->bstrVal);
      break;
    case VT_UNKNOWN:
    case VT_DISPATCH: {
      // An IDispatch is an IUnknown whose Release stands in the same slot.
      IUnknown* unknown = pvarg->punkVal;
      if (unknown != nullptr) unknown->Release();
      break;
    }
    case VT_RECORD: {
      IRecordInfo* info = pvarg->brecVal.pRecInfo;
      if (info != nullptr) {
        info->RecordClear(pvarg->brecVal.pvRecord);
        info->Release();
      }
      break;
    }
    case VT_EMPTY:
    case VT_NULL:
    case VT_I2:
    case VT_I4:
    case VT_R4:
    case VT_R8:
    case VT_CY:
    case VT_DATE:
    case VT_ERROR:
    case VT_BOOL:
    case VT_DECIMAL:
    case VT_I1:
    case VT_UI1:
    case VT_UI2:
    case VT_UI4:
    case VT_I8:
    case VT_UI8:
    case VT_INT:
    case VT_UINT:
      break;
    default:
      // VT_ARRAY among them: the stand-in has no SAFEARRAY to destroy.
      return DISP_E_BADVARTYPE;
  }
  pvarg->vt = VT_EMPTY;
  return S_OK;
}
