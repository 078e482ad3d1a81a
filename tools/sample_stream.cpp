// SPDX-License-Identifier: MIT
#include "sample_stream.h"

#include <cstddef>

namespace tslv::tool {

namespace {

// Counts UTF-16 code units rather than characters, so U+1F600 in the sample text adds 2 to length.
// The BSTR belongs to this function and is freed whether or not saveBSTR succeeds.
HRESULT saveText(ISTSLV3* writer, const char16_t* text) {
  std::size_t length = 0;
  while (text[length] != 0) ++length;
  BSTR value = SysAllocStringLen(reinterpret_cast<const OLECHAR*>(text), static_cast<UINT>(length));
  if (value == nullptr) return E_OUTOFMEMORY;
  const HRESULT hr = writer->saveBSTR(value);
  SysFreeString(value);
  return hr;
}

}  // namespace

HRESULT writeSample(ISTSLV3* w) {
  HRESULT hr = S_OK;
  // Keeps the first failure: once hr has failed, later results no longer replace it. Each argument
  // is evaluated before the call, so the writer calls after a failure are still made.
  auto step = [&hr](HRESULT result) {
    if (SUCCEEDED(hr)) hr = result;
  };
  step(w->initWrite());
  step(w->startRecord(1, 1360));
  step(w->saveLong(1));
  step(saveText(w, u"TSLV sample"));
  step(w->saveDouble(1.0));
  step(w->save32_16(40000));
  step(w->saveEnum(70000));
  step(w->startRecord(291, 7));
  step(w->saveTwipRect(10, 200, 5, 40000));
  step(w->startRecord(5000, 9));  // an extended header
  step(w->saveByte(0xAA));
  step(w->endRecord());
  step(w->endRecord());
  step(w->endRecord());
  step(w->startRecord(1024, 1360));
  step(saveText(w, u"\u20AC \u00FCn\u00EFc\u00F6d\u00E9 \U0001F600"));
  step(w->endRecord());
  step(w->startRecord(40, 0));
  BYTE block[256];
  for (int i = 0; i < 256; ++i) block[i] = static_cast<BYTE>(i);
  step(w->saveBlock(block, sizeof block));
  step(w->endRecord());
  return hr;
}

}  // namespace tslv::tool
