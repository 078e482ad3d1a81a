// SPDX-License-Identifier: MIT
// A record written and read back with the code tslv_generate made from sample.schema.json: on the
// native codec, and through the serializer object, which must give the same bytes. Exit status 0
// when both agree and the values came back.
#include <cstdio>
#include <cstring>

#include "sample.tslv.h"

int main() {
  sample::Document document;
  document.version = 2;
  document.title = "generated";
  document.scale = 0.5;
  document.width = 40000;
  document.style = 3;
  sample::Frame frame;
  frame.bounds = {10, 20, 30, 40};
  frame.marker.flags = 0xAA;
  frame.marker.recordSchema = 9;
  document.frame = frame;

  tslv::codec::Writer writer;
  sample::encode(writer, document);  // the native codec: no object, no interface calls

  IClassFactory* factory = nullptr;
  if (FAILED(DllGetClassObject(CLSID_TSLV, IID_IClassFactory, reinterpret_cast<void**>(&factory)))) return 1;
  ISTSLV3* object = nullptr;
  const HRESULT created = factory->CreateInstance(nullptr, IID_ISTSLV3, reinterpret_cast<void**>(&object));
  factory->Release();
  if (FAILED(created)) return 1;
  object->initWrite();
  sample::save(object, document);  // the same through the object
  BYTE* saved = nullptr;
  ULONG count = 0;
  object->getWriteBuf(&saved, &count);
  const bool same = count == writer.size() && std::memcmp(saved, writer.data(), count) == 0;
  CoTaskMemFree(saved);

  sample::Document back;
  tslv::codec::Reader reader(writer.data(), writer.size());
  const bool decoded = sample::decode(reader, back) && back == document;
  sample::Document loaded;
  object->initRead(const_cast<BYTE*>(writer.data()), static_cast<ULONG>(writer.size()));
  const bool viaObject = sample::load(object, loaded) == S_OK && loaded == document;
  object->Release();
  std::printf("%zu bytes; object's bytes the same: %s; decoded: %s; loaded: %s\n", writer.size(), same ? "yes" : "no",
              decoded ? "yes" : "no", viaObject ? "yes" : "no");
  return same && decoded && viaObject ? 0 : 1;
}
