// SPDX-License-Identifier: MIT
// A client program of the component, as any Windows application would be: it registers the DLL
// with regsvr32, creates serializer objects through the registry with CoCreateInstance from a
// single-threaded and a multithreaded apartment, writes a nested stream and reads it back, and
// unregisters the DLL again. Exit status 0 when everything held.
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "tslv/platform.h"
#include "run_program.h"
#include "tslv/istslv.h"

namespace {

int failures = 0;

void check(bool ok, const char* what) {
  if (!ok) {
    std::printf("FAILED: %s\n", what);
    ++failures;
  }
}

void writeAndRead(DWORD apartment, const char* name) {
  std::printf("apartment %s\n", name);
  check(SUCCEEDED(CoInitializeEx(nullptr, apartment)), "CoInitializeEx");
  CLSID clsid{};
  check(CLSIDFromProgID(L"Tellurion13.Tslv.1", &clsid) == S_OK && IsEqualGUID(clsid, CLSID_TSLV),
        "the programmatic identifier names the class");
  ISTSLV3* tslv = nullptr;
  HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_ISTSLV3, reinterpret_cast<void**>(&tslv));
  check(hr == S_OK && tslv != nullptr, "CoCreateInstance");
  if (tslv == nullptr) {
    CoUninitialize();
    return;
  }
  // Write: an outer record with a long, a nested extended record with a string, and a double.
  check(tslv->initWrite() == S_OK, "initWrite");
  check(tslv->startRecord(1, 1360) == S_OK, "startRecord");
  check(tslv->saveLong(-7) == S_OK, "saveLong");
  check(tslv->startRecord(5000, 9) == S_OK, "startRecord nested");
  BSTR text = SysAllocString(L"caf\u00E9 \u20AC");
  check(tslv->saveBSTR(text) == S_OK, "saveBSTR");
  check(tslv->endRecord() == S_OK, "endRecord nested");
  check(tslv->saveDouble(2.5) == S_OK, "saveDouble");
  check(tslv->endRecord() == S_OK, "endRecord");
  BYTE* bytes = nullptr;
  ULONG count = 0;
  check(tslv->getWriteBuf(&bytes, &count) == S_OK, "getWriteBuf");
  // 29 bytes of contents: the long, the nested record (7 header bytes, 10 of string), the double.
  static const BYTE expected[] = {0x40, 0x01, 0x1D, 0xFF, 0xFF, 0xFF, 0xF9, 0x64, 0x00, 0x13, 0x88,
                                  0x00, 0x09, 0x0A, 'c',  'a',  'f',  0xC3, 0xA9, ' ',  0xE2, 0x82,
                                  0xAC, 0x00, 0x40, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
  check(count == sizeof expected && std::memcmp(bytes, expected, count) == 0, "the bytes written");

  // Read back.
  check(tslv->initRead(bytes, count) == S_OK, "initRead");
  CoTaskMemFree(bytes);
  TSLVHeaderDataTag hdr{};
  VARIANT_BOOL isEnd = 0;
  check(tslv->loadHeader(&hdr, &isEnd) == S_OK && hdr.recordType == 1 && hdr.byteValueLength == 29, "loadHeader");
  LONG value = 0;
  check(tslv->loadLong(&value, &isEnd) == S_OK && value == -7, "loadLong");
  check(tslv->readHeader(&hdr, &isEnd) == S_OK && hdr.recordType == 5000 && hdr.schema == 9, "readHeader");
  BSTR back = nullptr;
  check(tslv->loadBSTR(&back, &isEnd) == S_OK && back != nullptr && std::wcscmp(back, text) == 0, "loadBSTR");
  SysFreeString(back);
  SysFreeString(text);
  double d = 0;
  check(tslv->loadDouble(&d, &isEnd) == S_OK && d == 2.5 && isEnd == 0, "loadDouble");
  check(tslv->loadHeader(&hdr, &isEnd) == S_OK && isEnd != 0, "the end of the data");
  ISupportErrorInfo* errorInfo = nullptr;
  check(tslv->QueryInterface(IID_ISupportErrorInfo, reinterpret_cast<void**>(&errorInfo)) == S_OK &&
            errorInfo->InterfaceSupportsErrorInfo(IID_ISTSLV) == S_OK,
        "ISupportErrorInfo");
  if (errorInfo != nullptr) errorInfo->Release();
  tslv->Release();
  CoUninitialize();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::printf("usage: tslv_com_client PATH-OF-tslv.dll\n");
    return 2;
  }
  wchar_t path[MAX_PATH] = {};
  MultiByteToWideChar(CP_ACP, 0, argv[1], -1, path, MAX_PATH);
  const std::wstring dll = path;
  check(tslv::test::runProgram(L"regsvr32.exe /s \"" + dll + L"\"") == 0, "regsvr32");
  std::thread singleThreaded(writeAndRead, static_cast<DWORD>(COINIT_APARTMENTTHREADED), "STA");
  singleThreaded.join();
  std::thread multithreaded(writeAndRead, static_cast<DWORD>(COINIT_MULTITHREADED), "MTA");
  multithreaded.join();
  check(tslv::test::runProgram(L"regsvr32.exe /u /s \"" + dll + L"\"") == 0, "regsvr32 /u");
  std::printf(failures == 0 ? "all held\n" : "%d failure(s)\n", failures);
  return failures == 0 ? 0 : 1;
}
