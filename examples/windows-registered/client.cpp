// SPDX-License-Identifier: MIT
// A Windows client of the registered component (regsvr32 tslv.dll first). It compiles against the
// header that widl makes from the type library's source, tslv_h.h, where __uuidof knows the
// interfaces and the class, and links the identifiers and the system's COM libraries (tslv::tslv).
// Exit status 0 when the object wrote and read back what it was given.
#include <tslv/tslv_h.h>

#include <cstdio>
#include <cstring>

int main() {
  if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return 1;
  ISTSLV3* tslv = nullptr;
  HRESULT hr = CoCreateInstance(__uuidof(TSLV), nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&tslv));
  std::printf("CoCreateInstance: 0x%08lX\n", static_cast<unsigned long>(hr));
  if (FAILED(hr)) {
    CoUninitialize();
    return 1;
  }

  // A record of type 1 in the default schema, with a double and a nested record holding a string.
  tslv->initWrite();
  tslv->startRecord(1, 1360);
  tslv->saveDouble(2.5);
  tslv->startRecord(5000, 9);
  BSTR text = SysAllocString(L"caf\u00E9");
  tslv->saveBSTR(text);
  tslv->endRecord();
  tslv->endRecord();
  BYTE* bytes = nullptr;
  ULONG count = 0;
  tslv->getWriteBuf(&bytes, &count);
  std::printf("wrote %lu bytes\n", count);

  // Read back: a copy of the bytes, then the outer header, the double and the nested header.
  tslv->initRead(bytes, count);
  CoTaskMemFree(bytes);
  TSLVHeaderDataTag outer{}, inner{};
  VARIANT_BOOL isEnd = 0;
  double value = 0;
  BSTR back = nullptr;
  tslv->loadHeader(&outer, &isEnd);
  tslv->loadDouble(&value, &isEnd);
  tslv->readHeader(&inner, &isEnd);
  tslv->loadBSTR(&back, &isEnd);
  std::printf("record %u holds %g and record %u\n", outer.recordType, value, inner.recordType);
  const bool same = outer.recordType == 1 && value == 2.5 && inner.recordType == 5000 && inner.schema == 9 &&
                    SysStringLen(back) == 4 && std::memcmp(back, text, 4 * sizeof(OLECHAR)) == 0;
  SysFreeString(back);
  SysFreeString(text);
  tslv->Release();
  CoUninitialize();
  return same ? 0 : 1;
}
