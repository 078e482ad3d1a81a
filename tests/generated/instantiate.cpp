// SPDX-License-Identifier: MIT
// Makes the compiler instantiate every decoder and encoder of a generated header (GENERATED_HEADER,
// namespace edge), through AnyRecord: what schema_edges_test.py compiles for each schema whose code
// must build warning-free. Run, it decodes and encodes an empty stream.
#include GENERATED_HEADER

#include <vector>

int main(int argc, char** argv) {
  (void)argv;
  std::vector<edge::AnyRecord> records;
  tslv::codec::Reader reader(nullptr, 0);
  const bool ok = edge::decodeStream(reader, records);
  tslv::codec::Writer writer;
  edge::encodeStream(writer, records);
#ifndef TSLV_GEN_NO_INTERFACE
  if (argc > 9) {  // never run: instantiated only
    edge::loadStream(nullptr, records);
    edge::saveStream(nullptr, records);
  }
#endif
  return ok && records == records && writer.size() == 0 ? 0 : 1;
}
