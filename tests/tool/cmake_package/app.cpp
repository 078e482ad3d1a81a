// SPDX-License-Identifier: MIT
// A record of the sample schema written by the generated code and read back: exit status 0 when it
// comes back equal.
#include "sample.tslv.h"

int main() {
  sample::Document document;
  document.version = 2;
  document.title = "generated";
  document.scale = 0.5;
  tslv::codec::Writer writer;
  sample::encode(writer, document);
  sample::Document back;
  tslv::codec::Reader reader(writer.data(), writer.size());
  return sample::decode(reader, back) && back == document ? 0 : 1;
}
