// SPDX-License-Identifier: MIT
// Schema files as the tool reads them, and records decoded by them where counts and nested records
// meet: each record's named counts are its own, whatever is decoded in between; files nested without
// bound, members unknown or given twice, and counts out of range are refused with a message that
// says where.
#include "tools/schema.h"

#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "tests/test_bytes.h"
#include "tools/output.h"
#include "tools/printers.h"
#include "tools/read_ahead_buffer.h"
#include "tools/walker.h"
#include "tests/tool/value_order_sink.h"

namespace {

using namespace tslv::tool;
using tslv::test::Bytes;
using tslv::test::hex;

Schema parse(const std::string& text) { return Schema::parse(text.data(), text.size()); }

std::string refusal(const std::string& text) {
  try {
    parse(text);
  } catch (const SchemaError& error) {
    return error.message;
  }
  return "(accepted)";
}

std::string dumpJson(const Bytes& bytes, const Schema& schema, std::uint64_t* mismatches = nullptr) {
  ReadAheadBuffer source(bytes.data(), bytes.size());
  Output out(nullptr);
  const auto sink = makeJsonPrinter(out);
  WalkOptions options;
  options.schema = &schema;
  const WalkResult result = walk(source, *sink, options);
  if (mismatches != nullptr) *mismatches = result.mismatches;
  return std::string(out.collected().data(), out.size());
}

// Type 5 holds a nested record before the count its block is sized by; 7 the count before a nested
// record (8) that has counts of its own; 9 nested records inside a counted group, then a block sized by
// the same count.
constexpr const char* kCounts = R"({"records": [
  {"type": 5, "values": [{"name": "r", "kind": "record"}, {"name": "n", "kind": "byte"},
                         {"name": "k", "kind": "block", "size": "n"}]},
  {"type": 6, "values": []},
  {"type": 7, "values": [{"name": "n", "kind": "byte"}, {"name": "r", "kind": "record"},
                         {"name": "k", "kind": "block", "size": "n"}]},
  {"type": 8, "values": [{"name": "m", "kind": "byte"},
                         {"name": "g", "kind": "group", "count": "m", "values": [{"name": "v", "kind": "byte"}]}]},
  {"type": 9, "values": [{"name": "n", "kind": "byte"},
                         {"name": "g", "kind": "group", "count": "n", "values": [{"name": "r", "kind": "record"}]},
                         {"name": "k", "kind": "block", "size": "n"}]}
]})";

TEST(ToolSchema, NamedCountsBesideNestedRecordsAreEachRecordsOwn) {
  const Schema schema = parse(kCounts);
  struct Case {
    const char* bytes;
    const char* json;
  };
  const Case cases[] = {
      {"40 05 05 00 06 02 AA BB",
       R"({"offset":0,"type":5,"schema":1360,"length":5,"hdr":3,"strings":"legacy","values":[)"
       R"({"name":"r","kind":"record","value":{"offset":3,"type":6,"schema":1360,"length":0,"hdr":2,"strings":"legacy","values":[]}},)"
       R"({"name":"n","kind":"byte","value":2},{"name":"k","kind":"block","value":"AABB"}]})"},
      {"40 07 09 02 40 08 03 02 0A 0B AA BB",
       R"({"offset":0,"type":7,"schema":1360,"length":9,"hdr":3,"strings":"legacy","values":[{"name":"n","kind":"byte","value":2},)"
       R"({"name":"r","kind":"record","value":{"offset":4,"type":8,"schema":1360,"length":3,"hdr":3,"strings":"legacy","values":[)"
       R"({"name":"m","kind":"byte","value":2},{"name":"g","kind":"group","value":[[{"name":"v","kind":"byte","value":10}],[{"name":"v","kind":"byte","value":11}]]}]}},)"
       R"({"name":"k","kind":"block","value":"AABB"}]})"},
      {"40 09 07 02 00 06 00 06 CC DD",
       R"({"offset":0,"type":9,"schema":1360,"length":7,"hdr":3,"strings":"legacy","values":[{"name":"n","kind":"byte","value":2},)"
       R"({"name":"g","kind":"group","value":[[{"name":"r","kind":"record","value":{"offset":4,"type":6,"schema":1360,"length":0,"hdr":2,)"
       R"("strings":"legacy","values":[]}}],[{"name":"r","kind":"record","value":{"offset":6,"type":6,"schema":1360,"length":0,)"
       R"("hdr":2,"strings":"legacy","values":[]}}]]},{"name":"k","kind":"block","value":"CCDD"}]})"},
  };
  for (const Case& c : cases) {
    std::uint64_t mismatches = 0;
    // Each stream twice in a row: what an earlier record left behind must not matter.
    const Bytes once = hex(c.bytes);
    Bytes twice = once;
    twice.insert(twice.end(), once.begin(), once.end());
    const std::string dumped = dumpJson(twice, schema, &mismatches);
    const std::string first = dumped.substr(0, dumped.find('\n'));
    EXPECT_EQ(first, c.json) << c.bytes;
    EXPECT_EQ(mismatches, 0u) << c.bytes << "\n" << dumped;
  }
}

// A group nested n deep, each level one byte and the next level.
std::string nestedGroups(int levels) {
  std::string text = R"({"records": [{"type": 1, "values": )";
  for (int i = 0; i < levels; ++i) text += R"([{"kind": "byte"}, {"kind": "group", "count": 1, "values": )";
  text += "[]";
  for (int i = 0; i < levels; ++i) text += "}]";
  return text + "}]}";
}

TEST(ToolSchema, NestingIsBoundedWithAMessageThatNamesTheLimit) {
  EXPECT_EQ(refusal(std::string(200000, '[')), "JSON nested deeper than 256 levels at byte 256");
  EXPECT_EQ(refusal(nestedGroups(20000)).rfind("JSON nested deeper than 256 levels", 0), 0u);
  EXPECT_NE(refusal(nestedGroups(kDeepestGroups + 1)).find("nests groups deeper than 100 levels"), std::string::npos);
  // The deepest that is taken is read, all of it.
  const Schema deepest = parse(nestedGroups(kDeepestGroups));
  Bytes record = hex("40 01 64");
  record.resize(3 + kDeepestGroups, 7);
  std::uint64_t mismatches = 1;
  const std::string dumped = dumpJson(record, deepest, &mismatches);
  EXPECT_EQ(mismatches, 0u) << dumped;
}

TEST(ToolSchema, MembersUnknownOrTwiceAndCountsOutOfRangeAreRefused) {
  struct Case {
    const char* text;
    const char* message;
  };
  const Case cases[] = {
      {"{\"records\": [\n  {\"type\": 1,\n   \"valeus\": []}]}",
       R"(records[0] has an unknown member "valeus" (line 3))"},
      {"{\"records\": [\n  {\"type\": 1, \"values\": [],\n   \"type\": 2}]}",
       R"(records[0] has "type" twice (line 2 and 3))"},
      {"{\"closed\": true, \"records\": [], \"closed\": false}", R"(the file has "closed" twice (line 1 and 1))"},
      {"{\"records\": [], \"comment\": 1}", R"(the file has an unknown member "comment" (line 1))"},
      {"{\"records\": [{\"type\": 1, \"values\": [\n{\"kind\": \"byte\", \"size\": 4}]}]}",
       R"(records[0].values[0] has a member "size", which a value of kind byte does not take (line 2))"},
      {"{\"records\": [{\"type\": 1, \"values\": [{\"kind\": \"group\", \"count\": 1, \"values\": [],\n\"kind\": "
       "\"block\"}]}]}",
       R"(records[0].values[0] has "kind" twice (line 1 and 2))"},
      {R"({"records": [{"type": 1, "values": [{"kind": "group", "count": 1e30, "values": []}]}]})",
       "records[0].values[0].count is out of range: at most 18446744073709551615"},
      {R"({"records": [{"type": 1, "values": [{"kind": "block", "size": 18446744073709551616}]}]})",
       "records[0].values[0].size is out of range: at most 18446744073709551615"},
      {R"({"records": [{"type": 1, "values": [{"kind": "block", "size": -1}]}]})",
       "records[0].values[0].size is not a whole number of 0 or more"},
      {R"({"records": [{"type": 1, "values": [{"kind": "block", "size": true}]}]})",
       "records[0].values[0].size is neither a number nor a string"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(refusal(c.text), c.message) << c.text;
  }
  // A 0 byte ends nothing: what follows it is still part of the file.
  const std::string zero("{\"records\": []}\0{", 17);
  EXPECT_EQ(refusal(zero).rfind("not JSON at byte 15", 0), 0u) << refusal(zero);
}

// A record whose every reading must hold a nested record that in turn must hold one, with no end, has
// no bytes at all: such a schema is refused, naming the cycle. A way out anywhere on it keeps it.
TEST(ToolSchema, RecordsThatMustContainThemselvesAreRefusedByTheirCycle) {
  const char* const kWayOut =
      ", with no way out (an optional value, a group that may repeat 0 times, or an allowed "
      "type that need not hold such a record)";
  struct Case {
    const char* records;
    const char* cycle;  // "" when the schema is taken
  };
  const Case cases[] = {
      {R"({"type": 6, "name": "node", "values": [{"name": "b", "kind": "record", "types": [6]}]})",
       R"(records[0].values[0] nests without end: type 6 ("node") must hold "b" of type 6 ("node"))"},
      // Through another entry, inside a group that always repeats, after other values.
      {R"({"type": 6, "name": "a", "values": [{"name": "n", "kind": "long"},
            {"name": "g", "kind": "group", "count": 2, "values": [{"name": "x", "kind": "record", "types": [7]}]}]},
          {"type": 7, "values": [{"kind": "record", "types": [6]}]})",
       R"(records[0].values[1].values[0] nests without end: type 6 ("a") must hold "x" of type 7, which must hold a record of type 6 ("a"))"},
      // An entry that leads into a cycle: the cycle is named, not the way into it.
      {R"({"type": 5, "values": [{"name": "r", "kind": "record", "types": [6]}]},
          {"type": 6, "schema": 3, "values": [{"name": "s", "kind": "record", "types": [6]}]},
          {"type": 6, "values": [{"name": "t", "kind": "record", "types": [6]}]})",
       R"(records[1].values[0] nests without end: type 6 schema 3 must hold "s" of type 6 schema 3)"},
      // Any type, where every type has an entry that must hold one.
      {R"({"type": 6, "values": [{"name": "r", "kind": "record"}]})", ""},
      {R"({"type": 6, "values": [{"name": "b", "kind": "record", "types": [6], "optional": true}]})", ""},
      {R"({"type": 6, "values": [{"name": "g", "kind": "group", "count": "rest", "values": [
            {"name": "b", "kind": "record", "types": [6]}]}]})",
       ""},
      {R"({"type": 6, "values": [{"name": "n", "kind": "byte"}, {"name": "g", "kind": "group", "count": "n", "values": [
            {"name": "b", "kind": "record", "types": [6]}]}]})",
       ""},
      {R"({"type": 6, "values": [{"name": "g", "kind": "group", "count": 0, "values": [
            {"name": "b", "kind": "record", "types": [6]}]}]})",
       ""},
      // Another allowed type that need not hold one: one with an entry of no records, one with no
      // entry (shown as bytes), one with entries for some schema numbers only.
      {R"({"type": 6, "values": [{"name": "b", "kind": "record", "types": [6, 7]}]}, {"type": 7, "values": []})", ""},
      {R"({"type": 6, "values": [{"name": "b", "kind": "record", "types": [6, 8]}]})", ""},
      {R"({"type": 6, "schema": 1, "values": [{"name": "b", "kind": "record", "types": [6]}]})", ""},
      // The way out is found whichever entry comes first in the file.
      {R"({"type": 6, "values": [{"kind": "record", "types": [7]}]}, {"type": 7, "values": [{"kind": "record", "types": [8]}]},
          {"type": 8, "values": [{"kind": "record", "types": [6, 9]}]}, {"type": 9, "values": [{"kind": "long"}]})",
       ""},
  };
  for (const Case& c : cases) {
    const std::string text = std::string(R"({"records": [)") + c.records + "]}";
    EXPECT_EQ(refusal(text), *c.cycle != '\0' ? std::string(c.cycle) + kWayOut : "(accepted)") << c.records;
  }
  // With every type named by an entry that must hold a record of any type, a closed schema has no
  // way out either.
  std::string every = R"({"records": [)";
  for (int type = 0; type <= 0xFFFF; ++type) {
    every += (type != 0 ? ",{\"type\":" : "{\"type\":") + std::to_string(type) + R"(,"values":[{"kind":"record"}]})";
  }
  EXPECT_EQ(refusal(every + "]}"),
            std::string("records[0].values[0] nests without end: type 0 must hold a record of type 0") + kWayOut);
}

// check reads a record that fits its entry in one piece, without telling its values; what it reports
// must be what reading every value reports, on records that fit and on records that do not.
TEST(ToolSchema, CheckReportsWhatReadingEveryValueReports) {
  const Schema schema = parse(R"({"records": [
    {"type": 1, "values": [{"name": "n", "kind": "signedChar"}, {"name": "f", "kind": "form8_16"},
                           {"name": "t", "kind": "twipRect"}, {"name": "s", "kind": "string"},
                           {"name": "g", "kind": "group", "count": "n", "values": [{"name": "u", "kind": "short"},
                             {"name": "b", "kind": "block", "size": "n"}]},
                           {"name": "tail", "kind": "dateTime", "optional": true}]},
    {"type": 2, "values": [{"name": "r", "kind": "record"}, {"name": "k", "kind": "block", "size": "rest"}]},
    {"type": 3, "values": [{"name": "l", "kind": "long"}, {"name": "x", "kind": "double"}, {"name": "d", "kind": "date"},
                           {"name": "s", "kind": "string"}, {"name": "o", "kind": "byte", "optional": true},
                           {"name": "h", "kind": "short", "optional": true}]}]})");
  const char* const cases[] = {
      "40 01 11 01 05 00 01 00 02 80 00 00 03 00 04 41 00 00 07 09",  // fits, a long twip among them
      "40 01 19 01 05 00 01 00 02 80 00 00 03 00 04 41 00 00 07 09 00 00 00 01 00 00 00 02",  // with the tail
      "40 01 10 01 05 00 01 00 02 80 00 00 03 00 04 41 00 00 07",                             // the block cut short
      "40 01 12 01 05 00 01 00 02 80 00 00 03 00 04 41 00 00 07 09 FF",                       // a byte left over
      "40 01 0E FF 05 00 01 00 02 80 00 00 03 00 04 41 00",                                   // a negative count
      "40 01 0D 00 85 00 00 01 00 02 00 03 00 04 41 42",                                      // no terminator
      "50 01 0F 00 05 00 01 00 02 00 03 00 04 00 00 00 01 41",                                // length-prefixed, fits
      "50 01 0F 00 05 00 01 00 02 00 03 00 04 00 00 00 09 41",  // length-prefixed, count too large
      "40 02 05 00 01 AA BB CC",                                // a nested record that does not fit
      "40 02 0D 40 01 08 00 05 00 01 00 02 00 03 00 04 00 AA",  // one whose twips are cut short
      // Values of a fixed width in a row, read as one: whole, cut inside, ended before the optional
      // values, and cut inside the second of them.
      "40 03 15 00 00 00 01 3F F0 00 00 00 00 00 00 00 25 3D 8C 41 00 07 00 02",
      "40 03 0A 00 00 00 01 3F F0 00 00 00 00",
      "40 03 12 00 00 00 01 3F F0 00 00 00 00 00 00 00 25 3D 8C 41 00",
      "40 03 14 00 00 00 01 3F F0 00 00 00 00 00 00 00 25 3D 8C 41 00 07 00",
  };

  // Each case alone, then all of them in one stream, twice: records after the first are read in a row,
  // as they come from the buffer.
  std::vector<Bytes> inputs;
  Bytes all;
  for (const char* text : cases) {
    inputs.push_back(hex(text));
    all.insert(all.end(), inputs.back().begin(), inputs.back().end());
  }
  const Bytes once = all;
  all.insert(all.end(), once.begin(), once.end());
  inputs.push_back(all);

  for (std::size_t i = 0; i < inputs.size(); ++i) {
    const Bytes& bytes = inputs[i];
    std::string reports[2];
    for (const bool everyValue : {false, true}) {
      ReadAheadBuffer source(bytes.data(), bytes.size());
      Output out(nullptr);
      const auto printer = makeMismatchPrinter(out);
      test::EveryEvent forward(*printer);
      WalkOptions options;
      options.schema = &schema;
      walk(source, everyValue ? static_cast<Sink&>(forward) : *printer, options);
      reports[everyValue] = std::string(out.collected().data(), out.size());
    }
    EXPECT_EQ(reports[0], reports[1]) << (i < std::size(cases) ? cases[i] : "all of them, twice");
  }
}

}  // namespace
