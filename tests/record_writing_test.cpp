// SPDX-License-Identifier: MIT
// Record writing: nested records, the frame states, random trees against a plain recursive writer,
// and emission into caller streams that fail.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <variant>

#include "format/record_header.h"
#include "header_vectors.h"
#include "serializer_fixture.h"
#include "test_bytes.h"

namespace {

using namespace tslv::test;

tslv::ComPtr<ISTSLV3> newWriter() {
  auto object = newSerializer();
  EXPECT_EQ(object->initWrite(), S_OK);
  return object;
}

TEST(RecordWriting, NestedRecordLandsInItsParentBetweenTheParentsValues) {
  auto w = newWriter();
  ASSERT_EQ(w->startRecord(1, 1360), S_OK);
  ASSERT_EQ(w->saveByte(0xAA), S_OK);
  ASSERT_EQ(w->startRecord(2, 1360), S_OK);
  ASSERT_EQ(w->saveByte(0xBB), S_OK);
  ASSERT_EQ(w->endRecord(), S_OK);
  ASSERT_EQ(w->saveByte(0xCC), S_OK);
  EXPECT_EQ(output(w.get()), Bytes{}) << "an open record is not in the output";
  ASSERT_EQ(w->endRecord(), S_OK);
  EXPECT_EQ(output(w.get()), hex("40 01 06 AA 40 02 01 BB CC"));
}

TEST(RecordWriting, HeadersOfEveryShape) {
  for (const HeaderVector& row : kHeaderVectors) {
    if (!row.written || row.contentLength > 70000) continue;
    SCOPED_TRACE(row.bytes);
    Bytes contents(row.contentLength);
    for (ULONG i = 0; i < row.contentLength; ++i) contents[i] = static_cast<BYTE>(i * 7);
    for (bool nested : {false, true}) {
      auto w = newWriter();
      if (nested) {
        ASSERT_EQ(w->startRecord(9, 1360), S_OK);
      }
      ASSERT_EQ(w->startRecord(row.recordType, row.schema), S_OK);
      if (row.contentLength != 0) {
        ASSERT_EQ(w->saveBlock(contents.data(), row.contentLength), S_OK);
      }
      ASSERT_EQ(w->endRecord(), S_OK);
      if (nested) {
        ASSERT_EQ(w->endRecord(), S_OK);
      }
      Bytes expected = hex(row.bytes) + contents;
      if (nested) {
        const auto outer = tslv::format::encodeRecordHeader(9, 1360, static_cast<ULONG>(expected.size()));
        expected = Bytes(outer.bytes, outer.bytes + outer.size) + expected;
      }
      EXPECT_EQ(output(w.get()), expected);
    }
  }
}

TEST(RecordWriting, EndRecordWithNothingOpenDoesNothing) {
  auto w = newWriter();
  EXPECT_EQ(w->endRecord(), S_OK);
  ASSERT_EQ(w->startRecord(5, 1360), S_OK);
  ASSERT_EQ(w->saveByte(1), S_OK);
  EXPECT_EQ(w->endRecord(), S_OK);
  EXPECT_EQ(w->endRecord(), S_OK);
  EXPECT_EQ(w->endRecord(), S_OK);
  EXPECT_EQ(output(w.get()), hex("40 05 01 01"));
}

TEST(RecordWriting, ValuesSavedWithNoRecordOpenNeverAppear) {
  auto w = newWriter();
  ASSERT_EQ(w->saveLong(0x11111111), S_OK);
  ASSERT_EQ(w->startRecord(5, 1360), S_OK);
  ASSERT_EQ(w->saveByte(1), S_OK);
  ASSERT_EQ(w->endRecord(), S_OK);
  ASSERT_EQ(w->saveLong(0x22222222), S_OK);  // into the idle frame
  ASSERT_EQ(w->endRecord(), S_OK);
  ASSERT_EQ(w->startRecord(6, 1360), S_OK);  // drops it
  ASSERT_EQ(w->endRecord(), S_OK);
  EXPECT_EQ(output(w.get()), hex("40 05 01 01 00 06"));
}

TEST(RecordWriting, InitWriteInsideNestedRecordsKeepsTheEnclosingOnes) {
  auto w = newWriter();
  ASSERT_EQ(w->startRecord(1, 1360), S_OK);
  ASSERT_EQ(w->saveByte(0xA1), S_OK);
  ASSERT_EQ(w->startRecord(2, 1360), S_OK);
  ASSERT_EQ(w->saveByte(0xA2), S_OK);
  ASSERT_EQ(w->startRecord(3, 1360), S_OK);
  ASSERT_EQ(w->saveByte(0xA3), S_OK);
  ASSERT_EQ(w->initWrite(), S_OK);  // record 3 is dropped; 1 and 2 stay open
  EXPECT_EQ(output(w.get()), Bytes{});
  ASSERT_EQ(w->startRecord(4, 1360), S_OK);  // current without a push
  ASSERT_EQ(w->saveByte(0xA4), S_OK);
  ASSERT_EQ(w->endRecord(), S_OK);  // into record 2
  ASSERT_EQ(w->saveByte(0xB2), S_OK);
  ASSERT_EQ(w->endRecord(), S_OK);  // 2 into 1
  ASSERT_EQ(w->endRecord(), S_OK);  // 1 into the new main stream
  EXPECT_EQ(output(w.get()), hex("40 01 0A A1  40 02 06 A2 40 04 01 A4 B2"));

  // An endRecord with no record opened after initWrite just brings the enclosing one back.
  auto v = newWriter();
  ASSERT_EQ(v->startRecord(1, 1360), S_OK);
  ASSERT_EQ(v->startRecord(2, 1360), S_OK);
  ASSERT_EQ(v->saveByte(0xEE), S_OK);
  ASSERT_EQ(v->initWrite(), S_OK);
  ASSERT_EQ(v->saveByte(0xEF), S_OK);  // idle: dropped with the frame
  ASSERT_EQ(v->endRecord(), S_OK);
  ASSERT_EQ(v->saveByte(0xC1), S_OK);
  ASSERT_EQ(v->endRecord(), S_OK);
  EXPECT_EQ(output(v.get()), hex("40 01 01 C1"));
}

TEST(RecordWriting, GetWriteBufAgainReturnsTheSameBytesAndWhatFollowed) {
  auto w = newWriter();
  EXPECT_EQ(output(w.get()), Bytes{});
  ASSERT_EQ(w->startRecord(5, 1360), S_OK);
  ASSERT_EQ(w->saveByte(1), S_OK);
  ASSERT_EQ(w->endRecord(), S_OK);
  EXPECT_EQ(output(w.get()), hex("40 05 01 01"));
  ASSERT_EQ(w->startRecord(6, 1360), S_OK);
  ASSERT_EQ(w->endRecord(), S_OK);
  EXPECT_EQ(output(w.get()), hex("40 05 01 01 00 06"));
}

TEST(RecordWriting, WithoutAMainStreamAnOutermostRecordStaysOpen) {
  auto w = newSerializer();
  ASSERT_EQ(w->startRecord(5, 1360), S_OK);
  ASSERT_EQ(w->saveByte(7), S_OK);
  EXPECT_EQ(w->endRecord(), E_POINTER);
  ASSERT_EQ(w->close(), S_OK);
  EXPECT_EQ(w->endRecord(), E_POINTER);
  ASSERT_EQ(w->initWrite(), S_OK);  // renews the current frame: the open record goes
  ASSERT_EQ(w->endRecord(), S_OK);
  EXPECT_EQ(output(w.get()), Bytes{});

  // Written behind whatever the main stream holds, where it stands.
  Reader reader(hex("00 01 00 02"), Attach::copy);
  ASSERT_EQ(reader.object->seek(2), S_OK);
  ASSERT_EQ(reader.object->startRecord(3, 1360), S_OK);
  ASSERT_EQ(reader.object->endRecord(), S_OK);
  EXPECT_EQ(output(reader.object.get()), hex("00 01 00 03"));
}

// ---- Random trees against a plain recursive writer ---------------------------------------------

struct Node {
  unsigned short type;
  unsigned short schema;
  std::vector<std::variant<Bytes, Node>> parts;
};

Bytes serialize(const Node& node) {
  Bytes contents;
  for (const auto& part : node.parts) {
    contents =
        contents + (std::holds_alternative<Bytes>(part) ? std::get<Bytes>(part) : serialize(std::get<Node>(part)));
  }
  const auto header = tslv::format::encodeRecordHeader(node.type, node.schema, static_cast<ULONG>(contents.size()));
  return Bytes(header.bytes, header.bytes + header.size) + contents;
}

Node randomNode(std::mt19937& rng, int depth, int maxDepth) {
  static const unsigned short types[] = {0, 5, 1023, 1024, 4095, 65535};
  static const unsigned short schemas[] = {1360, 1360, 0, 7};
  Node node{types[rng() % 6], schemas[rng() % 4], {}};
  const int parts = static_cast<int>(rng() % 5);
  for (int i = 0; i < parts; ++i) {
    if (depth < maxDepth && rng() % 3 == 0) {
      node.parts.emplace_back(randomNode(rng, depth + 1, maxDepth));
    } else {
      static const std::size_t sizes[] = {0, 1, 3, 200, 255, 256, 300, 70000};
      Bytes bytes(sizes[rng() % 8]);
      for (auto& b : bytes) b = static_cast<BYTE>(rng());
      node.parts.emplace_back(std::move(bytes));
    }
  }
  return node;
}

void write(ISTSLV3* w, const Node& node);

// Opens the node's record and writes its parts, leaving it open.
void writeOpen(ISTSLV3* w, const Node& node) {
  ASSERT_EQ(w->startRecord(node.type, node.schema), S_OK);
  for (const auto& part : node.parts) {
    if (std::holds_alternative<Bytes>(part)) {
      Bytes bytes = std::get<Bytes>(part);
      BYTE none = 0;
      ASSERT_EQ(w->saveBlock(bytes.empty() ? &none : bytes.data(), static_cast<ULONG>(bytes.size())), S_OK);
    } else {
      write(w, std::get<Node>(part));
    }
  }
}

void write(ISTSLV3* w, const Node& node) {
  writeOpen(w, node);
  ASSERT_EQ(w->endRecord(), S_OK);
}

TEST(RecordWriting, RandomTreesComeOutAsTheirPlainSerialization) {
  std::mt19937 rng(1222);
  for (int round = 0; round < 60; ++round) {
    auto w = newWriter();
    Bytes expected;
    const int records = 1 + static_cast<int>(rng() % 3);
    for (int i = 0; i < records; ++i) {
      const Node node = randomNode(rng, 0, round % 2 == 0 ? 4 : 12);
      write(w.get(), node);
      expected = expected + serialize(node);
    }
    ASSERT_EQ(output(w.get()), expected) << "round " << round;
  }
}

TEST(RecordWriting, RecordsOfManyEmptyNestedOnesBetweenShortAndLongOnes) {
  // Each empty nested record leaves most of its header's room as a gap: held back, such records take
  // far more room than their bytes, and go to the output before that grows without bound.
  Node built{9, 1360, {}};
  for (int i = 0; i < 3000; ++i) built.parts.emplace_back(Node{static_cast<unsigned short>(i % 3000), 1360, {}});
  const Node many = built;
  const Node shortOne{5, 1360, {Bytes{1, 2, 3}}};
  const Node longOne{6, 7, {Bytes(1000, 0x42)}};
  auto w = newWriter();
  Bytes expected;
  for (const Node* node : {&shortOne, &longOne, &many, &shortOne, &many, &longOne, &shortOne}) {
    write(w.get(), *node);
    expected = expected + serialize(*node);
    ULONG size = 0;
    ASSERT_EQ(w->get_Size(&size), S_OK);
    EXPECT_EQ(size, expected.size());
  }
  EXPECT_EQ(output(w.get()), expected);
}

TEST(RecordWriting, ARunOfShortRecordsOfEverySizeComesOutWhole) {
  // A short record goes to the output one record late, and a run of them long enough starts the
  // record buffer again: records of every content size up to the short limit and past it, compact
  // and extended, with and without a schema, and then long ones among them.
  const Node longOne{6, 1360, {Bytes(1000, 0x42)}};
  auto w = newWriter();
  Bytes expected;
  for (int round = 0; round < 12; ++round) {
    for (std::size_t size = 0; size <= (round < 8 ? 128u : 130u); ++size) {
      const auto type = static_cast<unsigned short>((size * 509 + round) % 2048);
      const auto schema = static_cast<unsigned short>(size % 3 == 0 ? 7 : 1360);
      const Node node{type, schema, {Bytes(size, static_cast<BYTE>(size + round))}};
      write(w.get(), node);
      expected = expected + serialize(node);
    }
    if (round == 8 || round == 10) {
      write(w.get(), longOne);
      expected = expected + serialize(longOne);
    }
    ULONG size = 0;
    ASSERT_EQ(w->get_Size(&size), S_OK);
    EXPECT_EQ(size, expected.size());
  }
  EXPECT_EQ(output(w.get()), expected);
}

TEST(RecordWriting, DeepNestingAndAWideFrameStack) {
  for (int depth : {1, 2, 63, 64, 1000}) {
    SCOPED_TRACE(depth);
    Node node{7, 1360, {Bytes{1, 2, 3}}};
    for (int i = 1; i < depth; ++i)
      node = Node{static_cast<unsigned short>(i % 2000), 1360, {Bytes{9}, node, Bytes{8}}};
    auto w = newWriter();
    write(w.get(), node);
    EXPECT_EQ(output(w.get()), serialize(node));
  }
}

// ---- The object's own output against a caller's stream ------------------------------------------

// The object writes its own output in its own way (finished records may wait in its record buffer
// until something looks at the stream); a caller's stream gets every record as it is closed. Random
// scripts of writes, moves, loads and looks at the output must give the same answers on both.
TEST(RecordWriting, TheOwnOutputAnswersAsACallersStreamDoes) {
  static const unsigned short types[] = {0, 5, 1023, 1024, 65535};
  static const unsigned short schemas[] = {1360, 1360, 0, 7};
  static const std::size_t sizes[] = {0, 1, 3, 200, 255, 256, 300, 4000};
  std::mt19937 rng(2412);
  for (int round = 0; round < 300; ++round) {
    FaultyStream stream;
    auto own = newWriter();
    auto theirs = newSerializer();
    ASSERT_EQ(theirs->init(&stream), S_OK);
    std::string trace;
    for (int step = 0; step < 80; ++step) {
      const unsigned operation = rng() % 22;
      trace += std::to_string(operation) + " ";
      SCOPED_TRACE(testing::Message() << "round " << round << ", operations " << trace);
      HRESULT ours = S_OK;
      HRESULT expected = S_OK;
      if (operation < 5) {
        const unsigned short type = types[rng() % 5];
        const unsigned short schema = schemas[rng() % 4];
        ours = own->startRecord(type, schema);
        expected = theirs->startRecord(type, schema);
      } else if (operation < 9) {
        Bytes block(sizes[rng() % 8] + (rng() % 50 == 0 ? 70000 : 0), static_cast<BYTE>(rng()));
        BYTE none = 0;
        BYTE* at = block.empty() ? &none : block.data();
        ours = own->saveBlock(at, static_cast<ULONG>(block.size()));
        expected = theirs->saveBlock(at, static_cast<ULONG>(block.size()));
      } else if (operation < 10) {
        const auto value = static_cast<LONG>(rng());
        ours = own->saveLong(value);
        expected = theirs->saveLong(value);
      } else if (operation < 14) {
        ours = own->endRecord();
        expected = theirs->endRecord();
      } else if (operation == 14) {
        ULONG a = 1, b = 2;
        ours = own->get_Size(&a);
        expected = theirs->get_Size(&b);
        EXPECT_EQ(a, b);
      } else if (operation == 15) {
        const auto distance = static_cast<LONG>(rng() % 30) - 25;
        ours = SUCCEEDED(own->seek(distance)) ? S_OK : E_FAIL;
        expected = SUCCEEDED(theirs->seek(distance)) ? S_OK : E_FAIL;
      } else if (operation == 16) {
        ours = own->reset();
        expected = theirs->reset();
      } else if (operation == 17) {
        LONG a = 1, b = 2;
        VARIANT_BOOL endA = 3, endB = 4;
        ours = own->loadLong(&a, &endA);
        expected = theirs->loadLong(&b, &endB);
        EXPECT_EQ(a, b);
        EXPECT_EQ(endA, endB);
      } else if (operation == 18) {
        TSLVHeaderDataTag a{}, b{};
        VARIANT_BOOL endA = 3, endB = 4;
        ours = own->loadHeader(&a, &endA);
        expected = theirs->loadHeader(&b, &endB);
        EXPECT_EQ(endA, endB);
        if (endA == 0 && endB == 0) {
          EXPECT_EQ(a.recordType, b.recordType);
          EXPECT_EQ(a.byteValueLength, b.byteValueLength);
        }
        ULONG unreadA = 1, unreadB = 2;
        own->get_UnreadBytesForCurRec(&unreadA);
        theirs->get_UnreadBytesForCurRec(&unreadB);
        EXPECT_EQ(unreadA, unreadB);
        if (unreadA > 100000) {
          // A header read where no record starts: its skip would put the writes gigabytes away.
          ASSERT_EQ(own->reset(), S_OK);
          ASSERT_EQ(theirs->reset(), S_OK);
        }
      } else if (operation == 19) {
        TSLVHeaderDataTag a{}, b{};
        VARIANT_BOOL endA = 3, endB = 4;
        ours = own->readHeader(&a, &endA);
        expected = theirs->readHeader(&b, &endB);
        EXPECT_EQ(endA, endB);
        EXPECT_EQ(a.recordType, b.recordType);
        EXPECT_EQ(a.byteValueLength, b.byteValueLength);
      } else if (operation == 20) {
        BSTR a = nullptr, b = nullptr;
        VARIANT_BOOL endA = 3, endB = 4;
        ours = own->loadBSTR(&a, &endA);
        expected = theirs->loadBSTR(&b, &endB);
        EXPECT_EQ(endA, endB);
        EXPECT_EQ(SysStringLen(a), SysStringLen(b));
        SysFreeString(a);
        SysFreeString(b);
      } else {
        EXPECT_EQ(output(own.get()), output(theirs.get()));
      }
      ASSERT_EQ(ours, expected);
    }
    EXPECT_EQ(output(own.get()), stream.bytes()) << "round " << round;
  }
}

// ---- Emission into a caller's stream that fails ------------------------------------------------

TEST(RecordWriting, AFailedEmissionIsWithdrawnAndARepeatedCloseGivesAValidStream) {
  // An extended header with a schema and a 2-byte length: four header Writes, then the contents.
  const Bytes before = hex("00 01");
  const Bytes contents(300, 0x5C);
  const Bytes record = hex("A4 00 13 88 00 07 01 2C") + contents;
  for (ULONG failingWrite = 1; failingWrite <= 5; ++failingWrite) {
    for (bool shortWrite : {false, true}) {
      SCOPED_TRACE(testing::Message() << "write " << failingWrite << (shortWrite ? " short" : " failing"));
      FaultyStream stream(before);
      auto w = newSerializer();
      ASSERT_EQ(w->init(&stream), S_OK);
      ASSERT_EQ(w->seek(2), S_OK);
      ASSERT_EQ(w->startRecord(5000, 7), S_OK);
      Bytes block = contents;
      ASSERT_EQ(w->saveBlock(block.data(), 300), S_OK);
      stream.faults.failure = STG_E_MEDIUMFULL;
      const ULONG chosen = stream.calls(FaultyStream::kWrite) + failingWrite;
      (shortWrite ? stream.faults.shortWriteFrom : stream.faults.failFrom[FaultyStream::kWrite]) = chosen;
      // A short header field is E_OUTOFMEMORY; short contents, E_FAIL.
      const HRESULT expected = !shortWrite ? STG_E_MEDIUMFULL : failingWrite <= 4 ? E_OUTOFMEMORY : E_FAIL;
      EXPECT_EQ(w->endRecord(), expected);
      EXPECT_EQ(stream.bytes(), before) << "withdrawn";
      EXPECT_EQ(stream.position(), 2u);
      stream.faults.failFrom[FaultyStream::kWrite] = 0;
      stream.faults.shortWriteFrom = 0;
      ASSERT_EQ(w->endRecord(), S_OK);  // still open: emitted again, whole
      EXPECT_EQ(stream.bytes(), before + record);
      ASSERT_EQ(w->endRecord(), S_OK);  // and closed now
      EXPECT_EQ(stream.bytes(), before + record);
      w.reset();
      EXPECT_EQ(stream.references(), 1u);
    }
  }
}

TEST(RecordWriting, AFailedEmissionOfANestedTreeKeepsItsBytes) {
  // The outermost record of a nested tree fails once, after its gaps were squeezed out; emitted
  // again it is exactly the plain serialization.
  std::mt19937 rng(7);
  const Node node = randomNode(rng, 0, 6);
  FaultyStream stream;
  auto w = newSerializer();
  ASSERT_EQ(w->init(&stream), S_OK);
  writeOpen(w.get(), node);  // everything but the outermost close
  stream.faults.failFrom[FaultyStream::kWrite] = stream.calls(FaultyStream::kWrite) + 2;
  EXPECT_EQ(w->endRecord(), E_FAIL);
  stream.faults.failFrom[FaultyStream::kWrite] = 0;
  ASSERT_EQ(w->saveByte(0x77), S_OK);  // lands at the end of the still open record
  ASSERT_EQ(w->endRecord(), S_OK);
  Node extended = node;
  extended.parts.emplace_back(Bytes{0x77});
  EXPECT_EQ(stream.bytes(), serialize(extended));
  w.reset();
}

TEST(RecordWriting, AStreamThatCannotSeekGetsPlainWrites) {
  // A pipe or a socket: Seek, Stat and SetSize are not implemented.
  for (bool failing : {false, true}) {
    SCOPED_TRACE(failing ? "a failing Write" : "every Write taken");
    FaultyStream stream;
    stream.faults.failure = E_NOTIMPL;
    stream.faults.failFrom[FaultyStream::kSeek] = 1;
    stream.faults.failFrom[FaultyStream::kStat] = 1;
    auto w = newSerializer();
    EXPECT_EQ(w->init(&stream), E_NOTIMPL);  // the rewind fails; the stream stays attached
    ASSERT_EQ(w->startRecord(5, 1360), S_OK);
    ASSERT_EQ(w->saveByte(1), S_OK);
    if (!failing) {
      EXPECT_EQ(w->endRecord(), S_OK);
      EXPECT_EQ(stream.bytes(), hex("40 05 01 01"));
      continue;
    }
    // The third Write, the contents, fails: the header fields written before stay, and the record
    // stays open.
    stream.faults.failure = STG_E_MEDIUMFULL;
    stream.faults.failFrom[FaultyStream::kWrite] = 3;
    EXPECT_EQ(w->endRecord(), STG_E_MEDIUMFULL);
    EXPECT_EQ(stream.bytes(), hex("40 05 01"));
    stream.faults.failFrom[FaultyStream::kWrite] = 0;
    EXPECT_EQ(w->endRecord(), S_OK);
    EXPECT_EQ(stream.bytes(), hex("40 05 01 40 05 01 01"));
  }
}

TEST(RecordWriting, AStreamWhosePositionOrSizeCannotBeToldGetsPlainWrites) {
  // A stream that seeks, but whose Seek from the current position or whose Stat fails at the close:
  // the emission has no guard, so it is made with plain Writes, and a failed one leaves what it
  // wrote, as for a stream that cannot seek; nothing is moved back behind the caller's back.
  for (FaultyStream::Call failing : {FaultyStream::kSeek, FaultyStream::kStat}) {
    SCOPED_TRACE(failing == FaultyStream::kSeek ? "Seek fails" : "Stat fails");
    FaultyStream stream;
    auto w = newSerializer();
    ASSERT_EQ(w->init(&stream), S_OK);
    ASSERT_EQ(w->startRecord(5, 1360), S_OK);
    ASSERT_EQ(w->saveByte(1), S_OK);
    stream.faults.failure = STG_E_MEDIUMFULL;
    stream.faults.failFrom[failing] = stream.calls(failing) + 1;
    stream.faults.failFrom[FaultyStream::kWrite] = stream.calls(FaultyStream::kWrite) + 3;  // the contents
    const ULONG seeks = stream.calls(FaultyStream::kSeek);
    EXPECT_EQ(w->endRecord(), STG_E_MEDIUMFULL);
    EXPECT_EQ(stream.bytes(), hex("40 05 01"));
    EXPECT_LE(stream.calls(FaultyStream::kSeek), seeks + 1) << "only the position query";
    stream.faults.failFrom[failing] = 0;
    stream.faults.failFrom[FaultyStream::kWrite] = 0;
    EXPECT_EQ(w->endRecord(), S_OK);
    EXPECT_EQ(stream.bytes(), hex("40 05 01 40 05 01 01"));
  }
}

TEST(RecordWriting, EveryInitWriteStartsAnEmptyOutputWhateverCameBefore) {
  // One output after another, after a copy of input, and after a caller's block read in place: each
  // initWrite starts from nothing, and the caller's block is never written to.
  const Bytes input = hex("40 05 03 AA BB CC");
  GlobalBlock block(input);
  auto w = newSerializer();
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    Bytes copy = input;
    if (round == 1) {
      ASSERT_EQ(w->initRead(copy.data(), static_cast<ULONG>(copy.size())), S_OK);
    }
    if (round == 2) {
      ASSERT_EQ(w->initRead2(block.asArgument(), 0), S_OK);
    }
    ASSERT_EQ(w->initWrite(), S_OK);
    EXPECT_EQ(output(w.get()), Bytes{});
    ULONG size = 1;
    ASSERT_EQ(w->get_Size(&size), S_OK);
    EXPECT_EQ(size, 0u);
    ASSERT_EQ(w->startRecord(static_cast<unsigned short>(round), 1360), S_OK);
    ASSERT_EQ(w->saveByte(0x11), S_OK);
    ASSERT_EQ(w->endRecord(), S_OK);
    EXPECT_EQ(output(w.get()), Bytes({0x40, static_cast<std::uint8_t>(round), 0x01, 0x11}));
  }
  const auto* held = static_cast<const std::uint8_t*>(GlobalLock(block.handle()));
  EXPECT_EQ(Bytes(held, held + input.size()), input);
  GlobalUnlock(block.handle());
}

}  // namespace
