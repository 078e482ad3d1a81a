// SPDX-License-Identifier: MIT
// A Windows client that uses the component with nothing registered. Its own manifest (resource 1 of
// type RT_MANIFEST, from client.rc) names the assembly Tellurion13.Tslv, whose manifest lies beside
// tslv.dll in the program's folder; CoCreateInstance finds the class there.
//
// Built without its manifest (the target client_without_manifest), the same program shows the
// difference: the class is not registered, REGDB_E_CLASSNOTREG. Exit status 0 when the object was
// created and wrote and read back a value, 2 when the class was not found, 1 otherwise.
#include <tslv/tslv.h>

#include <cstdio>

int main() {
  if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) return 1;
  ISTSLV3* tslv = nullptr;
  HRESULT hr = CoCreateInstance(CLSID_TSLV, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&tslv));
  std::printf("CoCreateInstance: 0x%08lX\n", static_cast<unsigned long>(hr));
  if (FAILED(hr)) {
    CoUninitialize();
    return hr == REGDB_E_CLASSNOTREG ? 2 : 1;
  }

  tslv->initWrite();
  tslv->startRecord(7, 1360);
  tslv->save32_16(70000);  // the 16/32 form: 80 01 11 70
  tslv->endRecord();
  BYTE* bytes = nullptr;
  ULONG count = 0;
  tslv->getWriteBuf(&bytes, &count);
  tslv->initRead(bytes, count);
  CoTaskMemFree(bytes);
  TSLVHeaderDataTag hdr{};
  VARIANT_BOOL isEnd = 0;
  ULONG value = 0;
  tslv->loadHeader(&hdr, &isEnd);
  tslv->load16_32(&value, &isEnd);
  std::printf("record %u of %lu bytes holds %lu\n", hdr.recordType, hdr.byteValueLength, value);
  const bool same = hdr.recordType == 7 && hdr.byteValueLength == 4 && value == 70000;
  tslv->Release();
  CoUninitialize();
  return same ? 0 : 1;
}
