// SPDX-License-Identifier: MIT
// libFuzzer target for the decoders `tslv gen cpp` writes, on the sample's schema and on a schema of
// every kind with a named count (tests/generated/every_kind.schema.json): on any bytes they never read
// outside the input and never allocate beyond what its bytes can fill (ASan), and every record they
// accept is written back by the generated encoder as bytes that decode to the same values and encode
// to the same bytes again.
#define TSLV_GEN_NO_INTERFACE
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "every_kind.tslv.h"
#include "sample.tslv.h"

namespace {

void failed(const char* what) {
  std::fprintf(stderr, "fuzz_generated: %s\n", what);
  std::abort();
}

template <class Record>
void check(const std::uint8_t* data, std::size_t size) {
  tslv::codec::Reader reader(data, size);
  Record record;
  while (true) {
    const std::size_t before = reader.position();
    if (!decode(reader, record)) break;
    if (reader.position() <= before) failed("a record was accepted without being read");
    tslv::codec::Writer first;
    encode(first, record);
    tslv::codec::Reader again(first.data(), first.size());
    Record back;
    if (!decode(again, back) || !again.atEnd()) failed("the encoder's bytes do not decode");
    if (!(back == record)) failed("the encoder's bytes decode to other values");
    tslv::codec::Writer second;
    encode(second, back);
    if (second.size() != first.size() || std::memcmp(second.data(), first.data(), first.size()) != 0) {
      failed("encoding the values read back gave other bytes");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // decode and encode are found by the records' namespaces.
  check<sample::AnyRecord>(data, size);
  check<every_kind::AnyRecord>(data, size);
  return 0;
}
