// SPDX-License-Identifier: MIT
// The tool's JSON form holds enough to rebuild a stream byte for byte: streams of random records that
// the serializer writes, decoded by a schema and as raw records, go through `dump --json` and
// `encode` unchanged; and so do streams that no writer makes (cut, stray, shaped headers).
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "com/com_ptr.h"
#include "serializer/csstslv.h"
#include "tests/test_bytes.h"
#include "tools/read_ahead_buffer.h"
#include "tools/encoder.h"
#include "tools/output.h"
#include "tools/printers.h"
#include "tools/schema.h"
#include "tools/walker.h"

namespace {

using tslv::ComPtr;
using namespace tslv::tool;
using tslv::test::Bytes;
using tslv::test::hex;

HRESULT make(ISTSLV3** serializer) { return tslv::createSerializer(serializer); }

// Every value kind, each record type a different mix; 9 nests records of the others.
constexpr const char* kSchema = R"({"records": [
  {"type": 1, "name": "integers", "values": [
    {"name": "b", "kind": "byte"}, {"name": "c", "kind": "char"}, {"name": "sc", "kind": "signedChar"},
    {"name": "s", "kind": "short"}, {"name": "us", "kind": "unsignedShort"}, {"name": "l", "kind": "long"},
    {"name": "ul", "kind": "unsignedLong"}, {"name": "d", "kind": "double"}]},
  {"type": 2, "name": "forms", "values": [
    {"name": "f8", "kind": "form8_16"}, {"name": "f16", "kind": "form16_32"}, {"name": "e", "kind": "enum"},
    {"name": "t", "kind": "twip"}, {"name": "p", "kind": "twipPoint"}, {"name": "z", "kind": "twipSize"},
    {"name": "r", "kind": "twipRect"}]},
  {"type": 3, "name": "times", "values": [
    {"name": "date", "kind": "date"}, {"name": "time", "kind": "time"}, {"name": "both", "kind": "dateTime"}]},
  {"type": 4, "name": "texts", "values": [
    {"name": "n", "kind": "byte"},
    {"name": "list", "kind": "group", "count": "n", "values": [{"name": "text", "kind": "string"}]},
    {"name": "tail", "kind": "block", "size": 3, "optional": true}]},
  {"type": 1100, "schema": 7, "name": "extended", "values": [
    {"name": "rest", "kind": "block", "size": "rest"}]},
  {"type": 9, "name": "tree", "values": [
    {"name": "children", "kind": "group", "count": "rest", "values": [{"name": "child", "kind": "record"}]}]}
]})";

class RandomWriter {
 public:
  explicit RandomWriter(unsigned seed) : random_(seed) {
    EXPECT_EQ(make(&raw_), S_OK);
    writer_ = ComPtr<ISTSLV3>::adopt(raw_);
  }

  Bytes stream(int records) {
    EXPECT_EQ(writer_->initWrite(), S_OK);
    for (int i = 0; i < records; ++i) record(0);
    BYTE* bytes = nullptr;
    ULONG size = 0;
    EXPECT_EQ(writer_->getWriteBuf(&bytes, &size), S_OK);
    Bytes result(bytes, bytes + size);
    CoTaskMemFree(bytes);
    return result;
  }

 private:
  std::uint32_t next() { return static_cast<std::uint32_t>(random_()); }
  // Mostly small numbers, now and then any, so that both widths of the variable forms come up.
  std::int32_t some(std::int32_t largest) {
    return static_cast<std::int32_t>(next() % 4 == 0 ? next() % (static_cast<std::uint32_t>(largest) + 1)
                                                     : next() % 300);
  }

  void record(int depth) {
    const int choice = depth < 4 ? static_cast<int>(next() % 6) : static_cast<int>(next() % 5);
    ISTSLV3* w = writer_.get();
    switch (choice) {
      case 0:
        EXPECT_EQ(w->startRecord(1, 1360), S_OK);
        w->saveByte(static_cast<BYTE>(next()));
        w->saveChar(static_cast<BYTE>(next()));
        w->saveSChar(static_cast<signed char>(next()));
        w->saveShort(static_cast<short>(next()));
        w->saveUShort(static_cast<unsigned short>(next()));
        w->saveLong(static_cast<LONG>(next()));
        w->saveULong(next());
        w->saveDouble(next() % 2 == 0 ? std::bit_cast<double>(std::uint64_t{next()} << 32 | next())
                                      : static_cast<double>(next()) / 7.0);
        break;
      case 1:
        EXPECT_EQ(w->startRecord(2, 1360), S_OK);
        w->save16_8(static_cast<short>(some(32767)));
        w->save32_16(some(0x7FFFFFFF));
        w->saveEnum(some(32767));
        w->saveTwip(some(0x7FFFFFFF));
        w->saveTwipPoint(some(0x7FFFFFFF), some(0x7FFFFFFF));
        w->saveTwipSize(some(0x7FFFFFFF), some(0x7FFFFFFF));
        w->saveTwipRect(some(0x7FFFFFFF), some(0x7FFFFFFF), some(0x7FFFFFFF), some(0x7FFFFFFF));
        break;
      case 2:
        EXPECT_EQ(w->startRecord(3, 1360), S_OK);
        // Any day number and second count, not only those a DATE holds.
        if (next() % 2 == 0) {
          w->saveDate(static_cast<DATE>(next() % 2958465));
          w->saveTime(static_cast<double>(next() % 86400) / 86400.0);
          w->saveDateTime(static_cast<double>(next() % 2958465) + static_cast<double>(next() % 86400) / 86400.0);
        } else {
          for (int i = 0; i < 4; ++i) w->saveLong(static_cast<LONG>(next()));
        }
        break;
      case 3: {
        EXPECT_EQ(w->startRecord(4, 1360), S_OK);
        const BYTE count = static_cast<BYTE>(next() % 4);
        w->saveByte(count);
        for (BYTE i = 0; i < count; ++i) text(w);
        if (next() % 2 == 0) {
          BYTE tail[3] = {1, 2, 3};
          w->saveBlock(tail, 3);
        }
        break;
      }
      case 4: {
        EXPECT_EQ(w->startRecord(1100, 7), S_OK);
        std::vector<BYTE> block(next() % 2 == 0 ? next() % 20 : next() % 70000);
        for (BYTE& byte : block) byte = static_cast<BYTE>(next());
        if (!block.empty()) w->saveBlock(block.data(), static_cast<ULONG>(block.size()));
        break;
      }
      default: {
        EXPECT_EQ(w->startRecord(9, 1360), S_OK);
        const int children = static_cast<int>(next() % 4);
        for (int i = 0; i < children; ++i) record(depth + 1);
        break;
      }
    }
    EXPECT_EQ(w->endRecord(), S_OK);
  }

  // Text of every sort: ASCII, other planes, lone surrogates, and the empty text (its terminator
  // alone). No 0 unit: it would end the text early.
  void text(ISTSLV3* w) {
    std::u16string units(next() % 12, u'a');
    for (char16_t& unit : units) {
      const std::uint32_t pick = next() % 6;
      unit = pick < 3    ? static_cast<char16_t>(0x20 + next() % 0x5F)
             : pick == 3 ? static_cast<char16_t>(0xD800 + next() % 0x800)
                         : static_cast<char16_t>(1 + next() % 0xFFFF);
    }
    BSTR value = SysAllocStringLen(reinterpret_cast<const OLECHAR*>(units.data()), static_cast<UINT>(units.size()));
    EXPECT_EQ(w->saveBSTR(value), S_OK);
    SysFreeString(value);
  }

  std::mt19937 random_;
  ISTSLV3* raw_ = nullptr;
  ComPtr<ISTSLV3> writer_;
};

struct Dumped {
  std::string json;
  WalkResult result;
};

Dumped dumpJson(const Bytes& bytes, const Schema* schema, bool guess = false) {
  ReadAheadBuffer source(bytes.data(), bytes.size());
  Output out(nullptr);
  const auto sink = makeJsonPrinter(out);
  WalkOptions options;
  options.schema = schema;
  options.guess = guess;
  Dumped dumped;
  dumped.result = walk(source, *sink, options);
  dumped.json.assign(out.collected().data(), out.size());
  return dumped;
}

Bytes encode(const std::string& json) {
  Output out(nullptr);
  const EncodeResult result = encodeText(json.data(), json.size(), out);
  EXPECT_TRUE(result.ok) << result.error;
  return Bytes(out.collected().begin(), out.collected().begin() + static_cast<std::ptrdiff_t>(out.size()));
}

TEST(ToolRoundTrip, RandomStreamsOfTheWriterByTheirSchemaAndRaw) {
  const Schema schema = Schema::parse(kSchema, std::strlen(kSchema));
  for (unsigned seed = 1; seed <= 60; ++seed) {
    RandomWriter writer(seed);
    const Bytes stream = writer.stream(1 + static_cast<int>(seed % 7));
    for (const bool bySchema : {true, false}) {
      const Dumped dumped = dumpJson(stream, bySchema ? &schema : nullptr, !bySchema && seed % 2 == 0);
      EXPECT_FALSE(dumped.result.damaged) << dumped.result.damage;
      if (bySchema) {
        EXPECT_EQ(dumped.result.mismatches, 0u) << "seed " << seed << "\n" << dumped.json;
      }
      EXPECT_EQ(encode(dumped.json), stream)
          << "seed " << seed << (bySchema ? " by schema\n" : " raw\n") << dumped.json;
    }
  }
}

// Inputs that no writer makes. Each is read by schema and raw and must come back byte for byte.
TEST(ToolRoundTrip, StreamsNoWriterMakes) {
  const Schema schema = Schema::parse(kSchema, std::strlen(kSchema));
  const char* const cases[] = {
      "",
      "40",                       // a stray byte: too few for a header
      "40 0A 04 00 00 00 00",     // one long 0 in type 10, which looks like two records
      "40 01 05 01 02",           // a record cut inside its contents
      "C0 09 FF FF FF FF 00 05",  // a huge length, cut
      "80 01 00 03 01 02 03",     // a two-byte length field for three bytes
      "C0 01 00 00 00 00",        // a four-byte length field for nothing
      "20 01 05 50",              // schema 1360 written out
      "10 04 0E 02 00 00 00 02 41 42 00 00 00 01 58 00 01 02 03",  // length-prefixed strings
      "10 04 09 01 00 00 00 03 41 00 42",                          // a length-prefixed string with a 0 in it
      "44 00 00 05 03 AA BB CC",                                   // type 5 in the extended form
      "4C 4C 02 01 02",                                            // compact type 3148
      "40 04 06 02 41 C0 80 00 00",                                // legacy text that stops at an illegal sequence
      "40 04 03 01 ED A0 80",                                      // an encoded surrogate with no terminator
      "40 02 03 80 05 00",                                         // the long form of a small value, cut
      "40 09 05 40 01 03 00 00",                                   // a nested record longer than its parent
      "00 05 00 05 40",                                            // two records and a stray byte
      "40 03 08 80 25 68 58 FF FF FF FF",                          // a date out of range
  };
  for (const char* text : cases) {
    const Bytes stream = hex(text);
    for (const Schema* used : {&schema, static_cast<const Schema*>(nullptr)}) {
      for (const bool guess : {false, true}) {
        const Dumped dumped = dumpJson(stream, used, guess);
        EXPECT_EQ(encode(dumped.json), stream) << text << "\n" << dumped.json;
      }
    }
  }
}

// Without a schema the contents are shown as bytes, never as nested records; a guess is marked as one.
TEST(ToolRoundTrip, NestingIsNotGuessedUnlessAsked) {
  const Bytes stream = hex("40 0A 04 00 00 00 00");
  EXPECT_EQ(dumpJson(stream, nullptr).json,
            "{\"offset\":0,\"type\":10,\"schema\":1360,\"length\":4,\"hdr\":3,\"strings\":\"legacy\",\"hex\":"
            "\"00000000\"}\n");
  const std::string guessed = dumpJson(stream, nullptr, true).json;
  EXPECT_NE(guessed.find("\"records\":[{\"offset\":3,\"type\":0"), std::string::npos) << guessed;
  EXPECT_NE(guessed.find("\"guess\":true"), std::string::npos) << guessed;
}

TEST(ToolRoundTrip, DamageIsReportedWithItsOffset) {
  struct Case {
    const char* bytes;
    std::uint64_t offset;
  };
  const Case cases[] = {{"00 05 40", 2}, {"00 05 40 01 05 01 02", 2}, {"C0", 0}};
  for (const Case& c : cases) {
    const Dumped dumped = dumpJson(hex(c.bytes), nullptr);
    EXPECT_TRUE(dumped.result.damaged) << c.bytes;
    EXPECT_EQ(dumped.result.damageOffset, c.offset) << c.bytes;
  }
}

TEST(ToolRoundTrip, MismatchesAgainstTheSchema) {
  const Schema schema = Schema::parse(kSchema, std::strlen(kSchema));
  struct Case {
    const char* bytes;
    const char* what;
  };
  const Case cases[] = {
      {"40 03 02 00 01", "cut short"},           // a date of two bytes
      {"40 04 05 00 05 06 07 08", "left over"},  // no strings, a tail of 3, then a byte the schema does not name
      {"40 04 03 01 41 42", "no terminator"},    // a legacy string running to the record's end
      {"40 09 03 40 01 05", "does not fit"},     // a nested record longer than what is left
  };
  for (const Case& c : cases) {
    const Dumped dumped = dumpJson(hex(c.bytes), &schema);
    EXPECT_EQ(dumped.result.mismatches, 1u) << c.bytes << "\n" << dumped.json;
    EXPECT_NE(dumped.json.find(c.what), std::string::npos) << dumped.json;
  }
  const char* closed = R"({"closed": true, "records": []})";
  const Schema closedSchema = Schema::parse(closed, std::strlen(closed));
  EXPECT_EQ(dumpJson(hex("00 07"), &closedSchema).result.mismatches, 1u);
}

TEST(ToolRoundTrip, SchemaFilesThatAreRefused) {
  const char* const cases[] = {
      "[]",
      R"({"records": [{"type": 1, "values": [{"kind": "lng"}]}]})",
      R"({"records": [{"type": 1, "values": [{"name": "a", "kind": "byte", "optional": true}, {"kind": "byte"}]}]})",
      R"({"records": [{"type": 1, "values": [{"kind": "group", "count": "n", "values": []}]}]})",
      R"({"records": [{"type": 1, "values": [{"kind": "group", "count": "rest", "values": [{"kind": "block", "size": "rest"}]}]}]})",
      R"({"records": [{"type": 1, "values": []}, {"type": 1, "values": []}]})",
      R"({"records": [{"type": 1, "values": [{"name": "s", "kind": "string"}, {"kind": "block", "size": "s"}]}]})",
  };
  for (const char* text : cases) {
    EXPECT_THROW(Schema::parse(text, std::strlen(text)), SchemaError) << text;
  }
}

TEST(ToolRoundTrip, EncodeRefusesWhatCannotBeWrittenAndKeepsTheLinesBefore) {
  // Each case comes after two lines that can be written: one byte for byte, then one through the
  // serializer, which may still hold its record when the third line fails. The run stops at line 3,
  // and the records of lines 1 and 2 are in the output, those of line 3 not.
  const std::string before =
      "{\"type\": 6, \"hex\": \"AA\"}\n{\"type\": 5, \"values\": [{\"name\": \"b\", \"byte\": 1}]}\n";
  const Bytes written = hex("40 06 01 AA 40 05 01 01");
  const char* const cases[] = {
      "{\"type\": 70000, \"hex\": \"\"}",
      "{\"type\": 1, \"hex\": \"ABC\"}",
      "{\"type\": 1, \"lengthField\": 0, \"hex\": \"AA\"}",
      "{\"type\": 1, \"values\": [{\"name\": \"x\", \"byte\": 256}]}",
      "{\"type\": 1, \"values\": [{\"name\": \"x\", \"string\": \"a\\u0000b\"}]}",
      "{\"type\": 1, \"values\": [{\"name\": \"x\", \"nothing\": 1}]}",
      "{\"type\": 1, \"values\": [{\"name\": \"a\", \"byte\": 2}, {\"name\": \"r\", \"record\": {\"type\": 2, "
      "\"values\": [{\"name\": \"x\", \"long\": 1.5}]}}]}",
      "not json",
  };
  for (const char* line : cases) {
    SCOPED_TRACE(line);
    const std::string text = before + line;
    Output out(nullptr);
    const EncodeResult result = encodeText(text.data(), text.size(), out);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.error.rfind("line 3: ", 0), 0u) << result.error;
    EXPECT_EQ(Bytes(out.collected().begin(), out.collected().begin() + static_cast<std::ptrdiff_t>(out.size())),
              written);
  }
}

}  // namespace
