// SPDX-License-Identifier: MIT
// The record writer by itself, with no object around it: the same trees of records give the same
// bytes in the object's own output (held back, then emitted) and in a caller's stream (written
// field by field).
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/memory_stream.h"
#include "serializer/main_stream.h"
#include "serializer/record_writer.h"
#include "test_bytes.h"

namespace {

using tslv::MainStream;
using tslv::MemoryStream;
using tslv::RecordWriter;
using tslv::test::Bytes;
using tslv::test::hex;
using tslv::test::operator+;

// One step of a tree: open a record, save bytes, close the current one.
struct Step {
  enum Kind { start, bytes, end } kind;
  std::uint16_t recordType = 0;
  std::uint16_t schema = 0;
  const char* stored = "";
};

Step start(std::uint16_t recordType, std::uint16_t schema = 1360) { return {Step::start, recordType, schema, ""}; }
Step bytes(const char* stored) { return {Step::bytes, 0, 0, stored}; }
Step end() { return {Step::end, 0, 0, ""}; }

struct Tree {
  const char* what;
  std::vector<Step> steps;
  const char* expected;
};

const Tree kTrees[] = {
    {"one compact record", {start(5), bytes("00 00 00 2A"), end()}, "40 05 04 00 00 00 2A"},
    {"an empty record", {start(7), end()}, "00 07"},
    {"an extended nested record with a schema, among values",
     {start(5), bytes("2A"), start(2000, 7), bytes("AA BB"), end(), bytes("CC"), end()},
     "40 05 0B 2A 64 00 07 D0 00 07 02 AA BB CC"},
    {"a chain of nested records, each shorter header leaving a gap",
     {start(1), start(2), start(3), bytes("01"), end(), end(), end()},
     "40 01 07 40 02 04 40 03 01 01"},
    {"outermost records one after another",
     {start(1), end(), start(2), bytes("FF"), end(), start(3), end()},
     "00 01 40 02 01 FF 00 03"},
};

Bytes written(const Tree& tree, bool callerStream) {
  MainStream main;
  MemoryStream* stream = nullptr;
  EXPECT_EQ(tslv::createMemoryStream(GlobalAlloc(GMEM_MOVEABLE, 0), 0, true, &stream), S_OK);
  RecordWriter writer(main);
  if (callerStream) {
    main.attachCaller(stream);  // through IStream's Write, as a caller's stream
    stream->Release();
  } else {
    EXPECT_EQ(writer.initWrite(), S_OK);  // the writer's own output
    stream->Release();
    stream = main.source.ownStream();
  }
  for (const Step& step : tree.steps) {
    switch (step.kind) {
      case Step::start:
        EXPECT_EQ(writer.startRecord(step.recordType, step.schema), S_OK) << tree.what;
        break;
      case Step::bytes: {
        const Bytes stored = hex(step.stored);
        EXPECT_EQ(writer.appendContent(stored.data(), stored.size()), S_OK) << tree.what;
        break;
      }
      case Step::end:
        EXPECT_EQ(writer.endRecord(), S_OK) << tree.what;
        break;
    }
  }
  EXPECT_EQ(writer.emitHeld(), S_OK);
  EXPECT_FALSE(writer.holding());
  auto* target = static_cast<MemoryStream*>(main.stream.get());
  const tslv::MemoryBytes& out = target->bytes();
  return Bytes(out.data, out.data + out.size);
}

TEST(RecordWriter, TreesGiveTheirBytesInBothKindsOfOutput) {
  for (const Tree& tree : kTrees) {
    const Bytes expected = hex(tree.expected);
    EXPECT_EQ(written(tree, false), expected) << tree.what << ", own output";
    EXPECT_EQ(written(tree, true), expected) << tree.what << ", a caller's stream";
  }
}

TEST(RecordWriter, ALongRecordGetsATwoByteLengthField) {
  // 300 content bytes: the length no longer fits one byte. Schema 7 takes a field of its own.
  std::string text = "AB";
  for (int i = 1; i < 300; ++i) text += " 00";
  const Tree tree{"300 bytes", {start(40, 7), bytes(text.c_str()), end()}, nullptr};
  const Bytes expected = hex("A0 28 00 07 01 2C AB") + Bytes(299, 0);
  EXPECT_EQ(written(tree, false), expected);
  EXPECT_EQ(written(tree, true), expected);
}

TEST(RecordWriter, WithNoMainStreamAnOutermostCloseFailsAndTheRecordStaysOpen) {
  MainStream main;
  RecordWriter writer(main);
  ASSERT_EQ(writer.startRecord(5, 1360), S_OK);
  const BYTE value[1] = {0x2A};
  ASSERT_EQ(writer.appendFixed(value), S_OK);
  EXPECT_EQ(writer.endRecord(), E_POINTER);
  // Given an output, the same record closes with what it held.
  MemoryStream* stream = nullptr;
  ASSERT_EQ(tslv::createMemoryStream(GlobalAlloc(GMEM_MOVEABLE, 0), 0, true, &stream), S_OK);
  main.attachCaller(stream);
  stream->Release();
  EXPECT_EQ(writer.endRecord(), S_OK);
  const tslv::MemoryBytes& out = static_cast<MemoryStream*>(main.stream.get())->bytes();
  EXPECT_EQ(Bytes(out.data, out.data + out.size), hex("40 05 01 2A"));
}

}  // namespace
