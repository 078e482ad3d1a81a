// SPDX-License-Identifier: MIT
// Checks the code `tslv gen cpp` wrote for one schema on one stream that `tslv encode --schema` wrote
// from values that follow the schema (tests/generated/generated_code_test.py compiles it against
// GENERATED_HEADER, in namespace generated_test):
//   - the native decoder reads every record of the stream, and the native encoder writes the same bytes;
//   - save through the object writes the same bytes again;
//   - load through the object reads the same values as the native decoder;
//   - encoding record by record, the writes take every length the sizing pass noted in the
//     writer's Sizer: the number noted goes to stdout ("sized N"), for the test to compare with the
//     records of the stream that are not flat and the records nested in them.
// Exit status 0 when all hold; a message on stderr says which did not.
#include GENERATED_HEADER

#include <cstdio>
#include <cstring>
#include <vector>

namespace {

int failed(const char* what) {
  std::fprintf(stderr, "generated_driver: %s\n", what);
  return 1;
}

bool sameBytes(const std::uint8_t* a, std::size_t aSize, const std::vector<std::uint8_t>& b) {
  return aSize == b.size() && (aSize == 0 || std::memcmp(a, b.data(), aSize) == 0);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return failed("usage: generated_driver STREAM");
  std::FILE* file = std::fopen(argv[1], "rb");
  if (file == nullptr) return failed("cannot read the stream");
  std::vector<std::uint8_t> stream;
  std::uint8_t chunk[4096];
  for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, file)) != 0;)
    stream.insert(stream.end(), chunk, chunk + n);
  std::fclose(file);

  std::vector<generated_test::AnyRecord> decoded;
  tslv::codec::Reader reader(stream.data(), stream.size());
  if (!generated_test::decodeStream(reader, decoded)) return failed("the native decoder refused the stream");
  tslv::codec::Writer writer;
  generated_test::encodeStream(writer, decoded);
  if (!sameBytes(writer.data(), writer.size(), stream)) return failed("native encode gave other bytes");
  std::size_t sized = 0;
  tslv::codec::Writer one;
  for (const generated_test::AnyRecord& record : decoded) {
    one.sizer().clear();
    generated_test::encode(one, record);
    if (one.sizer().taken() != one.sizer().records()) return failed("a length of the sizing pass was not taken");
    sized += one.sizer().records();
  }
  if (!one.ok() || !sameBytes(one.data(), one.size(), stream))
    return failed("encode record by record gave other bytes");
  std::printf("sized %zu\n", sized);

  IClassFactory* factory = nullptr;
  if (FAILED(DllGetClassObject(CLSID_TSLV, IID_IClassFactory, reinterpret_cast<void**>(&factory)))) {
    return failed("no class object");
  }
  ISTSLV3* object = nullptr;
  const HRESULT created = factory->CreateInstance(nullptr, IID_ISTSLV3, reinterpret_cast<void**>(&object));
  factory->Release();
  if (FAILED(created)) return failed("no object");

  int status = 0;
  if (FAILED(object->initWrite()) || FAILED(generated_test::saveStream(object, decoded))) {
    status = failed("save through the object failed");
  } else {
    BYTE* saved = nullptr;
    ULONG count = 0;
    if (FAILED(object->getWriteBuf(&saved, &count)) || !sameBytes(saved, count, stream)) {
      status = failed("save through the object gave other bytes");
    }
    CoTaskMemFree(saved);
  }
  std::vector<generated_test::AnyRecord> loaded;
  if (FAILED(object->initRead(stream.data(), static_cast<ULONG>(stream.size())))) {
    status = failed("initRead failed");
  } else if (FAILED(generated_test::loadStream(object, loaded))) {
    status = failed("load through the object failed");
  } else if (loaded != decoded) {
    status = failed("load through the object gave other values than the native decoder");
  }
  object->Release();
  return status;
}
