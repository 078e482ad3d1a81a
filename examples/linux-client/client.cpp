// SPDX-License-Identifier: MIT
// A Linux client of the installed library: it writes a record, hands the bytes back to the object
// on a stream over global memory, and reads them again. Exit status 0 when what it read is what it
// wrote.
//
//   CMake:      find_package(tslv) and target_link_libraries(client PRIVATE tslv::tslv)
//   pkg-config: c++ -std=c++20 client.cpp $(pkg-config --cflags --libs tslv)
#include <tslv/tslv.h>

#include <cstdio>
#include <cstring>

int main() {
  // The class object, as COM would hand it out on Windows.
  IClassFactory* factory = nullptr;
  if (FAILED(DllGetClassObject(CLSID_TSLV, IID_IClassFactory, reinterpret_cast<void**>(&factory)))) return 1;
  ISTSLV3* tslv = nullptr;
  const HRESULT created = factory->CreateInstance(nullptr, IID_ISTSLV3, reinterpret_cast<void**>(&tslv));
  factory->Release();
  if (FAILED(created)) return 1;

  // A record of type 291, schema 7, holding a long and a string.
  tslv->initWrite();
  tslv->startRecord(291, 7);
  tslv->saveLong(-2);
  BSTR text = SysAllocString(u"h\u00E9llo");
  tslv->saveBSTR(text);
  tslv->endRecord();
  BYTE* bytes = nullptr;
  ULONG count = 0;
  tslv->getWriteBuf(&bytes, &count);  // the caller's, freed with CoTaskMemFree
  std::printf("tslv %s wrote %lu bytes:", TSLV_VERSION_STRING, static_cast<unsigned long>(count));
  for (ULONG i = 0; i < count; ++i) std::printf(" %02X", bytes[i]);
  std::printf("\n");

  // The same bytes on a stream over global memory, which the stream frees with its last reference.
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, count);
  std::memcpy(GlobalLock(block), bytes, count);
  GlobalUnlock(block);
  CoTaskMemFree(bytes);
  IStream* stream = nullptr;
  CreateStreamOnHGlobal(block, TRUE, &stream);
  tslv->init(stream);
  stream->Release();

  TSLVHeaderDataTag hdr{};
  VARIANT_BOOL isEnd = 0;
  LONG value = 0;
  BSTR back = nullptr;
  tslv->loadHeader(&hdr, &isEnd);
  tslv->loadLong(&value, &isEnd);
  tslv->loadBSTR(&back, &isEnd);
  std::printf("record %u, schema %u, %lu bytes of contents: %ld and a string of %u units\n", hdr.recordType, hdr.schema,
              static_cast<unsigned long>(hdr.byteValueLength), static_cast<long>(value), SysStringLen(back));
  const bool same = hdr.recordType == 291 && hdr.schema == 7 && value == -2 &&
                    SysStringLen(back) == SysStringLen(text) &&
                    std::memcmp(back, text, SysStringLen(text) * sizeof(OLECHAR)) == 0 && isEnd == 0;
  SysFreeString(back);
  SysFreeString(text);
  tslv->Release();
  return same ? 0 : 1;
}
