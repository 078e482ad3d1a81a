// SPDX-License-Identifier: MIT
// libFuzzer target for the tool's schema decoder: a random schema file over a random stream.
//
// Input: two bytes (big-endian) giving the size of the schema text, the schema text, one byte of
// options (bit 0: guess nested records, bits 1-3: the deepest level shown), then the stream. A schema
// that does not parse is a finding only if the parser crashes; the stream is then read without one.
// Whatever the schema says, the JSON form must encode back to the very bytes of the stream, and the
// text form must not crash.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "serializer/csstslv.h"
#include "tools/read_ahead_buffer.h"
#include "tools/encoder.h"
#include "tools/output.h"
#include "tools/printers.h"
#include "tools/schema.h"
#include "tools/walker.h"

using namespace tslv::tool;

namespace {

HRESULT make(ISTSLV3** serializer) { return tslv::createSerializer(serializer); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  const std::size_t schemaSize = std::min<std::size_t>(static_cast<std::size_t>(data[0] << 8 | data[1]), size - 3);
  std::optional<Schema> schema;
  try {
    schema = Schema::parse(reinterpret_cast<const char*>(data + 2), schemaSize);
  } catch (const SchemaError&) {
  }
  const std::uint8_t options = data[2 + schemaSize];
  const std::uint8_t* stream = data + 3 + schemaSize;
  const std::size_t streamSize = size - 3 - schemaSize;

  WalkOptions walkOptions;
  walkOptions.schema = schema ? &*schema : nullptr;
  walkOptions.guess = (options & 1) != 0;
  walkOptions.maxDepth = (options >> 1) & 7;
  if (walkOptions.maxDepth == 7) walkOptions.maxDepth = 256;

  Output text(nullptr);
  {
    ReadAheadBuffer source(stream, streamSize);
    const auto sink = makeTextPrinter(text);
    walk(source, *sink, walkOptions);
  }
  Output json(nullptr);
  {
    ReadAheadBuffer source(stream, streamSize);
    const auto sink = makeJsonPrinter(json);
    walk(source, *sink, walkOptions);
  }
  Output encoded(nullptr);
  const EncodeResult result = encodeText(json.collected().data(), json.size(), encoded, make);
  if (!result.ok || encoded.size() != streamSize ||
      (streamSize != 0 && std::memcmp(encoded.collected().data(), stream, streamSize) != 0)) {
    std::fprintf(stderr, "round trip differs (%s): %zu bytes in, %zu out\n%.*s\n", result.error.c_str(), streamSize,
                 encoded.size(), static_cast<int>(json.size()), json.collected().data());
    std::abort();
  }
  return 0;
}
