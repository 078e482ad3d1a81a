// SPDX-License-Identifier: MIT
// libFuzzer target for `tslv encode`: random JSON. It must refuse what it cannot write, without
// crashing; what it writes, dumped again as JSON and encoded again, must come back unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "tools/read_ahead_buffer.h"
#include "tools/encoder.h"
#include "tools/output.h"
#include "tools/printers.h"
#include "tools/walker.h"

using namespace tslv::tool;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Output first(nullptr);
  if (!encodeText(reinterpret_cast<const char*>(data), size, first).ok) return 0;
  Output json(nullptr);
  {
    ReadAheadBuffer source(reinterpret_cast<const std::uint8_t*>(first.collected().data()), first.size());
    const auto sink = makeJsonPrinter(json);
    walk(source, *sink, WalkOptions{});
  }
  Output second(nullptr);
  const EncodeResult again = encodeText(json.collected().data(), json.size(), second);
  if (!again.ok || second.size() != first.size() ||
      (first.size() != 0 && std::memcmp(first.collected().data(), second.collected().data(), first.size()) != 0)) {
    std::fprintf(stderr, "encode, dump, encode differs (%s)\n", again.error.c_str());
    std::abort();
  }
  return 0;
}
