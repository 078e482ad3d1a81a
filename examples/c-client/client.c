// SPDX-License-Identifier: MIT
// The Linux client in C: the interfaces are structs whose lpVtbl points at their functions, called
// through the COBJMACROS macros (ISTSLV3_saveLong(tslv, ...)) as with widl's headers on Windows. It
// writes a record, hands the bytes back to the object on a stream over global memory, and reads them
// again. Exit status 0 when what it read is what it wrote.
//
//   CMake:      find_package(tslv) and target_link_libraries(client PRIVATE tslv::tslv)
//   pkg-config: cc -std=c11 client.c $(pkg-config --cflags --libs tslv)
#define COBJMACROS
#include <stdio.h>
#include <string.h>
#include <tslv/tslv.h>

int main(void) {
  // The class object; in C the identifiers are passed by address.
  IClassFactory* factory = NULL;
  if (FAILED(DllGetClassObject(&CLSID_TSLV, &IID_IClassFactory, (void**)&factory))) return 1;
  ISTSLV3* tslv = NULL;
  const HRESULT created = IClassFactory_CreateInstance(factory, NULL, &IID_ISTSLV3, (void**)&tslv);
  IClassFactory_Release(factory);
  if (FAILED(created)) return 1;

  // A record of type 291, schema 7, holding a long and a string.
  BSTR text = SysAllocString(u"h\u00E9llo");
  BYTE* bytes = NULL;
  ULONG count = 0;
  if (FAILED(ISTSLV3_initWrite(tslv)) || FAILED(ISTSLV3_startRecord(tslv, 291, 7)) ||
      FAILED(ISTSLV3_saveLong(tslv, -2)) || FAILED(ISTSLV3_saveBSTR(tslv, text)) || FAILED(ISTSLV3_endRecord(tslv)) ||
      FAILED(ISTSLV3_getWriteBuf(tslv, &bytes, &count))) {
    return 1;
  }
  printf("tslv %s wrote %lu bytes from C:", TSLV_VERSION_STRING, (unsigned long)count);
  for (ULONG i = 0; i < count; ++i) printf(" %02X", bytes[i]);
  printf("\n");

  // The same bytes on a stream over global memory, which the stream frees with its last reference.
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, count);
  memcpy(GlobalLock(block), bytes, count);
  GlobalUnlock(block);
  CoTaskMemFree(bytes);
  IStream* stream = NULL;
  if (FAILED(CreateStreamOnHGlobal(block, TRUE, &stream))) return 1;
  const HRESULT attached = ISTSLV3_init(tslv, stream);
  IStream_Release(stream);
  if (FAILED(attached)) return 1;

  TSLVHeaderDataTag hdr = {0};
  VARIANT_BOOL isEnd = 0;
  LONG value = 0;
  BSTR back = NULL;
  ISTSLV3_loadHeader(tslv, &hdr, &isEnd);
  ISTSLV3_loadLong(tslv, &value, &isEnd);
  ISTSLV3_loadBSTR(tslv, &back, &isEnd);
  printf("record %u, schema %u, %lu bytes of contents: %ld and a string of %u units\n", hdr.recordType, hdr.schema,
         (unsigned long)hdr.byteValueLength, (long)value, SysStringLen(back));
  const int same = hdr.recordType == 291 && hdr.schema == 7 && value == -2 &&
                   SysStringLen(back) == SysStringLen(text) &&
                   memcmp(back, text, SysStringLen(text) * sizeof(OLECHAR)) == 0 && isEnd == 0;
  SysFreeString(back);
  SysFreeString(text);
  ISTSLV3_Release(tslv);
  return same ? 0 : 1;
}
