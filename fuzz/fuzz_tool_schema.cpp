// SPDX-License-Identifier: MIT
// libFuzzer target for the tool's schema decoder: a random schema file over a random stream.
//
// Input: three bytes (big-endian) giving the size of the schema part, the schema part, one byte of
// options (bit 0: guess nested records, bits 1-3: the deepest level shown, bit 4: the schema part is
// not text but the choices of the generator below), then the stream. A schema that does not parse is
// a finding only if the parser crashes; the stream is then read without one.
//
// The generator writes schema files that mutated text seldom reaches: entries for record types 0 to
// 7, so that nested records are often decoded by an entry of their own, holding integers, strings,
// blocks and groups whose sizes and counts name earlier integers, and nested records among them.
// Whatever the schema says, the JSON form must encode back to the very bytes of the stream, the text
// form must not crash, and check must report what a walk that reads every value reports.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "tests/tool/value_order_sink.h"
#include "tools/encoder.h"
#include "tools/output.h"
#include "tools/printers.h"
#include "tools/read_ahead_buffer.h"
#include "tools/schema.h"
#include "tools/walker.h"

using namespace tslv::tool;

namespace {

// A schema file from a sequence of choices, one byte each; it ends where they do.
class Generator {
 public:
  Generator(const std::uint8_t* choices, std::size_t size) : at_(choices), end_(choices + size) {}

  std::string schema() {
    std::string text = R"({"records": [)";
    for (int entry = 0; at_ != end_ && entry < 8; ++entry) {
      if (entry != 0) text += ", ";
      text += R"({"type": )" + std::to_string(next() % 8) + R"(, "values": )";
      std::vector<std::string> integers;
      text += values(0, integers) + "}";
    }
    return text + "]}";
  }

 private:
  std::uint8_t next() { return at_ == end_ ? 0xFF : *at_++; }

  // A count or size: a number, "rest", or the name of an integer read before it.
  std::string count(std::uint8_t choice, const std::vector<std::string>& integers) {
    if (!integers.empty() && (choice & 0x60) != 0) return '"' + integers[choice % integers.size()] + '"';
    return (choice & 0x80) != 0 ? std::string(R"("rest")") : std::to_string(choice & 3);
  }

  // The values of an entry or a group; integers holds the names that a count may refer to here.
  std::string values(int depth, std::vector<std::string> integers) {
    static constexpr const char* kKinds[] = {"byte",   "short", "long",   "form8_16", "twip",  "string",
                                             "double", "date",  "record", "record",   "block", "group"};
    std::string text = "[";
    for (int i = 0; i < 8; ++i) {
      const std::uint8_t choice = next();
      if (choice == 0xFF) break;  // the list ends
      const char* kind = kKinds[choice % (sizeof kKinds / sizeof kKinds[0])];
      const std::string name = "v" + std::to_string(names_++);
      if (i != 0) text += ", ";
      text += R"({"name": ")" + name + R"(", "kind": ")" + kind + '"';
      if (std::strcmp(kind, "block") == 0) text += R"(, "size": )" + count(next(), integers);
      if (std::strcmp(kind, "group") == 0) {
        // Repeated groups hold a byte first, so that their repetitions take bytes.
        text += R"(, "count": )" + count(next(), integers) + R"(, "values": )";
        const std::string inner = depth < 3 ? values(depth + 1, integers) : std::string("[]");
        text += inner == "[]" ? std::string(R"([{"kind": "byte"}])") : R"([{"kind": "byte"}, )" + inner.substr(1);
      }
      if (std::strcmp(kind, "record") == 0 && (choice & 0x80) != 0)
        text += R"(, "types": [)" + std::to_string(choice % 8) + "]";
      text += "}";
      if (choice % (sizeof kKinds / sizeof kKinds[0]) < 5) integers.push_back(name);
    }
    return text + "]";
  }

  const std::uint8_t* at_;
  const std::uint8_t* end_;
  int names_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  const std::size_t schemaSize =
      std::min<std::size_t>(static_cast<std::size_t>(data[0]) << 16 | std::size_t{data[1]} << 8 | data[2], size - 4);
  const std::uint8_t* schemaPart = data + 3;
  const std::uint8_t options = data[3 + schemaSize];
  const std::uint8_t* stream = data + 4 + schemaSize;
  const std::size_t streamSize = size - 4 - schemaSize;
  std::optional<Schema> schema;
  try {
    if ((options & 0x10) != 0) {
      const std::string text = Generator(schemaPart, schemaSize).schema();
      schema = Schema::parse(text.data(), text.size());
    } else {
      schema = Schema::parse(reinterpret_cast<const char*>(schemaPart), schemaSize);
    }
  } catch (const SchemaError&) {
  }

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
  // check reads records that fit in one piece: it must report what reading every value reports.
  Output checked[2] = {Output(nullptr), Output(nullptr)};
  for (int everyValue = 0; everyValue < 2; ++everyValue) {
    ReadAheadBuffer source(stream, streamSize);
    const auto printer = makeMismatchPrinter(checked[everyValue]);
    test::EveryEvent forward(*printer);
    walk(source, everyValue != 0 ? static_cast<Sink&>(forward) : *printer, walkOptions);
  }
  if (checked[0].size() != checked[1].size() ||
      (checked[0].size() != 0 &&
       std::memcmp(checked[0].collected().data(), checked[1].collected().data(), checked[0].size()) != 0)) {
    std::fprintf(stderr, "check differs from reading every value:\n%.*s---\n%.*s\n",
                 static_cast<int>(checked[0].size()), checked[0].collected().data(),
                 static_cast<int>(checked[1].size()), checked[1].collected().data());
    std::abort();
  }
  Output encoded(nullptr);
  const EncodeResult result = encodeText(json.collected().data(), json.size(), encoded);
  if (!result.ok || encoded.size() != streamSize ||
      (streamSize != 0 && std::memcmp(encoded.collected().data(), stream, streamSize) != 0)) {
    std::fprintf(stderr, "round trip differs (%s): %zu bytes in, %zu out\n%.*s\n", result.error.c_str(), streamSize,
                 encoded.size(), static_cast<int>(json.size()), json.collected().data());
    std::abort();
  }
  return 0;
}
