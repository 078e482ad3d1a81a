// SPDX-License-Identifier: MIT
// The native codec (tslv/codec.h): its reader on tables of bytes and against the object's loads on
// arbitrary bytes, its writer against the object's saves.
#include "tslv/codec.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "format/utf_transcoding.h"
#include "fuzz/codec_agreement.h"
#include "header_vectors.h"
#include "serializer_fixture.h"
#include "test_bytes.h"

namespace tslv::test {
namespace {

using codec::Error;

// A copy of exactly the bytes, so that a read past them is a heap overflow for AddressSanitizer (a
// vector's capacity may run further).
struct Exact {
  explicit Exact(const Bytes& bytes) : size(bytes.size()), data(new std::uint8_t[bytes.size()]) {
    if (size != 0) std::memcpy(data.get(), bytes.data(), size);
  }
  codec::Reader reader(bool stringMode = false) const { return codec::Reader(data.get(), size, stringMode); }
  std::size_t size;
  std::unique_ptr<std::uint8_t[]> data;
};

std::string hexOf(std::string_view bytes) {
  std::string text;
  for (unsigned char c : bytes) {
    char two[4];
    std::snprintf(two, sizeof two, "%02X ", c);
    text += two;
  }
  if (!text.empty()) text.pop_back();
  return text;
}

// ---- Headers --------------------------------------------------------------------------------------

// The fields of the header vector v in h.
void expectFieldsOf(const HeaderVector& v, const codec::Header& h) {
  EXPECT_EQ(h.recordType, v.recordType);
  EXPECT_EQ(h.schema, v.schema);
  EXPECT_EQ(h.contentLength, v.contentLength);
  EXPECT_EQ(h.headerLength, hex(v.bytes).size());
  EXPECT_EQ(h.stringMode, v.stringMode != 0);
}

// Each header alone, where fewer than 10 bytes remain and the checked decoder runs, and with bytes
// behind it, where the branch-free one runs.
TEST(CodecReader, ReadsEveryHeaderVectorWithAndWithoutBytesBehind) {
  for (const HeaderVector& v : kHeaderVectors) {
    const Bytes header = hex(v.bytes);
    for (const Bytes& input : {header, header + Bytes(12, 0xEE)}) {
      SCOPED_TRACE(std::string(v.bytes) + " followed by " + std::to_string(input.size() - header.size()));
      const Exact exact(input);
      codec::Reader reader = exact.reader();
      codec::Header h{};
      ASSERT_TRUE(reader.readHeader(h));
      expectFieldsOf(v, h);
      EXPECT_EQ(reader.position(), header.size());
      EXPECT_TRUE(reader.ok());
    }
  }
}

// After a run of headers of one shape with a one-byte length field the reader takes the next ones by
// a shorter way while they keep that shape: every header vector read right after such a run, and the
// run's own headers, read as the checked decoder reads them. The shapes: three bytes (record types 0
// to 1023), with a schema field, extended, extended with a schema field, and compact headers of the
// types 1025 to 2047 that only a reader meets, whose flag bits are those of the extension marker;
// string mode or not, lengths 1 to 5.
TEST(CodecReader, ReadsEveryHeaderVectorAfterARunOfOneShape) {
  enum Shape { threeBytes, schemaField, extended, extendedSchema, compactFrom1024 };
  std::mt19937 random(1360);
  auto runHeader = [&](Shape shape) {
    const std::uint32_t length = 1 + random() % 5;
    Bytes bytes;
    if (shape == compactFrom1024) {
      std::uint32_t type = 1025 + random() % 1023;
      if (type % 256 == 0) ++type;  // 0x500 and the like: byte 2 is 0, but the marker is 0x4 only
      bytes = {static_cast<std::uint8_t>(0x40 | type >> 8), static_cast<std::uint8_t>(type),
               static_cast<std::uint8_t>(length)};
    } else {
      const bool wide = shape == extended || shape == extendedSchema;
      const bool withSchema = shape == schemaField || shape == extendedSchema;
      const auto type = static_cast<std::uint16_t>(wide ? 1024 + random() % 64512 : random() % 1024);
      const auto schema = static_cast<std::uint16_t>(withSchema ? random() % 1360 : format::kDefaultSchema);
      const format::EncodedHeader header = format::encodeRecordHeader(type, schema, length);
      bytes.assign(header.bytes, header.bytes + header.size);
    }
    if (random() % 2 == 0) bytes[0] |= 0x10;
    bytes.resize(bytes.size() + length, 0xEE);
    return bytes;
  };
  for (const Shape shape : {threeBytes, schemaField, extended, extendedSchema, compactFrom1024}) {
    for (const HeaderVector& v : kHeaderVectors) {
      for (const int run : {15, 16, 17, 40}) {
        SCOPED_TRACE(std::string(v.bytes) + " after " + std::to_string(run) + " of shape " + std::to_string(shape));
        Bytes input;
        for (int i = 0; i < run; ++i) input = input + runHeader(shape);
        const Bytes header = hex(v.bytes);
        input = input + header + Bytes(v.contentLength < 64 ? v.contentLength : 0, 0xDD) + hex("40 05 01 AA") +
                Bytes(12, 0);
        const Exact exact(input);
        codec::Reader reader = exact.reader();
        for (int i = 0; i < run; ++i) {
          format::RecordHeader expected{};
          ASSERT_TRUE(format::decodeRecordHeader(exact.data.get() + reader.position(), reader.remaining(), expected));
          codec::Header h{};
          ASSERT_TRUE(reader.readHeader(h));
          EXPECT_EQ(h.recordType, expected.recordType);
          EXPECT_EQ(h.schema, expected.schema);
          EXPECT_EQ(h.contentLength, expected.contentLength);
          EXPECT_EQ(h.headerLength, expected.headerLength);
          EXPECT_EQ(h.stringMode, expected.stringMode);
          EXPECT_EQ(reader.contents(h).remaining(), expected.contentLength);
        }
        codec::Header h{};
        ASSERT_TRUE(reader.readHeader(h));
        expectFieldsOf(v, h);
        if (v.contentLength >= 64) continue;
        reader.contents(h);
        ASSERT_TRUE(reader.readHeader(h));
        EXPECT_EQ(h.recordType, 5);
        EXPECT_EQ(reader.contents(h).readByte(), 0xAA);
      }
    }
  }
}

TEST(CodecReader, ACutHeaderIsCutAndTheEndIsNoError) {
  for (const CutHeaderVector& v : kCutHeaderVectors) {
    SCOPED_TRACE(v.bytes);
    const Exact exact(hex(v.bytes));
    codec::Reader reader = exact.reader();
    codec::Header h{};
    EXPECT_FALSE(reader.readHeader(h));
    EXPECT_EQ(reader.error(), exact.size == 0 ? Error::none : Error::cut);
    EXPECT_EQ(reader.position(), 0u);
  }
}

TEST(CodecWriter, WritesTheWrittenHeaderVectors) {
  for (const HeaderVector& v : kHeaderVectors) {
    if (!v.written) continue;
    SCOPED_TRACE(v.bytes);
    // The sized records' header store and size, also for the lengths too long to write here.
    const Bytes header = hex(v.bytes);
    std::uint8_t room[format::kLargestHeaderSize];
    std::memset(room, 0xEE, sizeof room);
    const std::uint32_t stored = format::storeRecordHeaderAt(room, v.recordType, v.schema, v.contentLength);
    ASSERT_EQ(stored, header.size());
    EXPECT_EQ(Bytes(room, room + stored), header);
    EXPECT_EQ(codec::Writer::headerSize(v.recordType, v.schema, v.contentLength), header.size());
    if (v.contentLength > (1u << 17)) continue;
    codec::Writer writer;
    writer.startRecord(v.recordType, v.schema);
    const Bytes contents(v.contentLength, 0x5A);
    writer.writeBlock(contents.data(), contents.size());
    writer.endRecord();
    // The same record with its length told ahead, behind a record already written.
    codec::SizedRecord sized = writer.startSized(v.recordType, v.schema, contents.size());
    sized.writeBlock(contents.data(), contents.size());
    writer.endSized(sized);
    const std::size_t record = header.size() + v.contentLength;
    ASSERT_TRUE(writer.ok());
    ASSERT_EQ(writer.size(), 2 * record);
    EXPECT_EQ(Bytes(writer.data(), writer.data() + header.size()), header);
    EXPECT_EQ(Bytes(writer.data() + record, writer.data() + record + header.size()), header);
    EXPECT_EQ(Bytes(writer.data() + record + header.size(), writer.data() + 2 * record), contents);
  }
}

// A sized record whose writes do not add up to the length told is dropped, with the records open
// around it, and the writer fails; what was whole before stays, and the writes past the length
// store nothing.
TEST(CodecWriter, DropsASizedRecordWhoseWritesMissItsLength) {
  struct Case {
    const char* what;
    std::size_t told;
    std::size_t written;  // bytes of 0x5A, in one block
    bool nested;          // inside an open record
  };
  const Case cases[] = {
      {"fewer bytes than told", 5, 4, false},
      {"more bytes than told", 5, 6, false},
      {"more than the room reaches past the length", 3, 100, false},
      {"nested, fewer", 8, 0, true},
      {"nested, more", 0, 1, true},
      {"a length past a header's reach", std::size_t{0xFFFFFFFF} + 1, 4, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    codec::Writer writer;
    writer.startRecord(1);
    writer.writeByte(7);
    writer.endRecord();
    if (c.nested) writer.startRecord(2);
    codec::SizedRecord sized = writer.startSized(3, format::kDefaultSchema, c.told);
    const Bytes bytes(c.written, 0x5A);
    sized.writeBlock(bytes.data(), bytes.size());
    writer.endSized(sized);
    if (c.nested) writer.endRecord();
    EXPECT_FALSE(writer.ok());
    EXPECT_EQ(writer.depth(), 0u);
    EXPECT_EQ(Bytes(writer.data(), writer.data() + writer.size()), hex("40 01 01 07"));
    writer.startRecord(4);
    writer.endRecord();
    EXPECT_EQ(Bytes(writer.data(), writer.data() + writer.size()), hex("40 01 01 07  00 04"))
        << "the writer goes on after the failure";
  }
}

// ---- Values ---------------------------------------------------------------------------------------

enum class Kind {
  byte,
  signedChar,
  shortValue,
  ushort,
  longValue,
  ulong,
  doubleValue,
  f8_16,
  f16_32,
  date,
  time,
  string,
  block
};

// What a read gives, as text: a number in decimal, a double with all its digits, bytes in hex.
std::string readAs(codec::Reader& reader, Kind kind, std::size_t blockSize) {
  char text[64];
  switch (kind) {
    case Kind::byte:
      return std::to_string(reader.readByte());
    case Kind::signedChar:
      return std::to_string(reader.readSignedChar());
    case Kind::shortValue:
      return std::to_string(reader.readShort());
    case Kind::ushort:
      return std::to_string(reader.readUnsignedShort());
    case Kind::longValue:
      return std::to_string(reader.readLong());
    case Kind::ulong:
      return std::to_string(reader.readUnsignedLong());
    case Kind::doubleValue:
      std::snprintf(text, sizeof text, "%.17g", reader.readDouble());
      return text;
    case Kind::f8_16:
      return std::to_string(reader.read8_16());
    case Kind::f16_32:
      return std::to_string(reader.read16_32());
    case Kind::date:
      return std::to_string(reader.readDate());
    case Kind::time:
      return std::to_string(reader.readTime());
    case Kind::string:
      return hexOf(reader.readString());
    case Kind::block:
      return hexOf(reader.readBlock(blockSize));
  }
  return "?";
}

struct ValueVector {
  Kind kind;
  const char* bytes;
  bool stringMode;
  std::size_t blockSize;
  const char* value;     // as readAs gives it; on an error, 0 or empty
  std::size_t consumed;  // on an error: 0
  Error error;
  const char* comment;
};

// The stored layouts, byte by byte. Each row's bytes are followed by a byte 7E in a second run, which
// a whole value must leave unread and which never completes a cut one.
const ValueVector kValueVectors[] = {
    {Kind::byte, "FF", false, 0, "255", 1, Error::none, ""},
    {Kind::signedChar, "80", false, 0, "-128", 1, Error::none, ""},
    {Kind::shortValue, "FF FE", false, 0, "-2", 2, Error::none, "big-endian, two's complement"},
    {Kind::ushort, "FF FE", false, 0, "65534", 2, Error::none, ""},
    {Kind::longValue, "80 00 00 00", false, 0, "-2147483648", 4, Error::none, ""},
    {Kind::ulong, "DE AD BE EF", false, 0, "3735928559", 4, Error::none, ""},
    {Kind::doubleValue, "3F F0 00 00 00 00 00 00", false, 0, "1", 8, Error::none, ""},
    {Kind::doubleValue, "C0 09 21 FB 54 44 2D 18", false, 0, "-3.1415926535897931", 8, Error::none, ""},
    {Kind::f8_16, "7F", false, 0, "127", 1, Error::none, "short form"},
    {Kind::f8_16, "80 80", false, 0, "128", 2, Error::none, "long form"},
    {Kind::f8_16, "FF FF", false, 0, "32767", 2, Error::none, "the largest"},
    {Kind::f8_16, "80 05", false, 0, "5", 2, Error::none, "a long form of a short value is read"},
    {Kind::f16_32, "7F FF", false, 0, "32767", 2, Error::none, "short form"},
    {Kind::f16_32, "80 00 80 00", false, 0, "32768", 4, Error::none, "long form"},
    {Kind::f16_32, "FF FF FF FF", false, 0, "2147483647", 4, Error::none, "the largest"},
    {Kind::f16_32, "80 00 00 05", false, 0, "5", 4, Error::none, "a long form of a short value"},
    {Kind::date, "00 25 68 58", false, 0, "2451544", 4, Error::none, "2000-01-01"},
    {Kind::time, "00 01 51 7F", false, 0, "86399", 4, Error::none, "23:59:59"},
    {Kind::string, "41 42 43 00", false, 0, "41 42 43", 4, Error::none, "legacy"},
    {Kind::string, "00", false, 0, "", 1, Error::none, "legacy: the empty text"},
    {Kind::string, "41 C3 A9 00", false, 0, "41 C3 A9", 4, Error::none, "legacy: UTF-8"},
    {Kind::string, "41 C0 80 42 00", false, 0, "41 C0 80 42", 5, Error::none, "not UTF-8: the bytes as stored"},
    {Kind::string, "00 00 00 03 41 42 43", false, 0, "", 1, Error::none, "a count read as legacy"},
    {Kind::string, "00 00 00 00", true, 0, "", 4, Error::none, "length-prefixed: no text"},
    {Kind::string, "00 00 00 01 41", true, 0, "", 5, Error::none, "count 1: the empty text, its byte unread"},
    {Kind::string, "00 00 00 04 41 42 43 00", true, 0, "41 42 43", 8, Error::none, "a 0 at the end"},
    {Kind::string, "00 00 00 03 41 42 43", true, 0, "41 42 43", 7, Error::none, "no 0"},
    {Kind::string, "00 00 00 05 41 00 42 43 00", true, 0, "41", 9, Error::none, "the text ends at the first 0"},
    {Kind::block, "01 02 03", false, 3, "01 02 03", 3, Error::none, ""},
    {Kind::block, "", false, 0, "", 0, Error::none, "an empty block at the end"},
    // Cut values: an error, 0 or nothing, and nothing consumed.
    {Kind::byte, "", false, 0, "0", 0, Error::cut, ""},
    {Kind::shortValue, "12", false, 0, "0", 0, Error::cut, ""},
    {Kind::longValue, "12 34 56", false, 0, "0", 0, Error::cut, "never a partial value"},
    {Kind::doubleValue, "3F F0 00 00 00 00 00", false, 0, "0", 0, Error::cut, ""},
    {Kind::f8_16, "81", false, 0, "0", 0, Error::cut, "the long form's second byte missing"},
    {Kind::f8_16, "", false, 0, "0", 0, Error::cut, ""},
    {Kind::f16_32, "80 00 01", false, 0, "0", 0, Error::cut, "the long form's second unit cut"},
    {Kind::f16_32, "00", false, 0, "0", 0, Error::cut, ""},
    {Kind::string, "41 42", false, 0, "", 0, Error::noTerminator, ""},
    {Kind::string, "", false, 0, "", 0, Error::noTerminator, ""},
    {Kind::string, "00 00 01", true, 0, "", 0, Error::cut, "the count cut"},
    {Kind::string, "00 00 00 05 41 42", true, 0, "", 0, Error::cut, "the bytes cut"},
    {Kind::string, "00 00 00 01", true, 0, "", 0, Error::cut, "count 1 and no byte"},
    {Kind::block, "01 02", false, 3, "", 0, Error::cut, ""},
};

TEST(CodecReader, ReadsEveryValueLayout) {
  for (const ValueVector& v : kValueVectors) {
    for (bool trailing : {false, true}) {
      // A cut value is cut only at the end of the range.
      if (trailing && v.error != Error::none) continue;
      SCOPED_TRACE(std::string(v.bytes) + (trailing ? " 7E" : "") + (v.stringMode ? " (length-prefixed)" : "") + " " +
                   v.comment);
      const Exact exact(hex(v.bytes) + (trailing ? Bytes{0x7E} : Bytes{}));
      codec::Reader reader = exact.reader(v.stringMode);
      EXPECT_EQ(readAs(reader, v.kind, v.blockSize), v.value);
      EXPECT_EQ(reader.error(), v.error);
      EXPECT_EQ(reader.position(), v.consumed);
      EXPECT_EQ(reader.remaining(), v.error != Error::none ? 0 : exact.size - v.consumed);
    }
  }
}

// After the first error every read gives 0 or nothing, moves nothing, and the first error stays.
TEST(CodecReader, ErrorsAreSticky) {
  const Exact exact(hex("12 34 56 00 00 00 09 41"));
  codec::Reader reader = exact.reader();
  EXPECT_EQ(reader.readUnsignedShort(), 0x1234);
  reader.skip(10);
  EXPECT_EQ(reader.error(), Error::cut);
  EXPECT_EQ(reader.position(), 2u);
  EXPECT_EQ(reader.readByte(), 0);
  EXPECT_EQ(reader.readString(), "");
  EXPECT_EQ(reader.read8_16(), 0);
  codec::Header h{};
  EXPECT_FALSE(reader.readHeader(h));
  const codec::Reader contents = reader.contents(codec::Header{1, 1360, 0, 2, false});
  EXPECT_FALSE(contents.ok());
  reader.fail(Error::badLength);
  EXPECT_EQ(reader.error(), Error::cut);
  EXPECT_EQ(reader.position(), 2u);
  EXPECT_TRUE(reader.atEnd());
}

// ---- Nested records -------------------------------------------------------------------------------

// Record 1 (legacy) holds a string, record 2 (length-prefixed) with a string, then a string of its
// own again; record 3 claims more bytes than there are.
TEST(CodecReader, NestedRecordsAreSubRangesInTheirOwnStringMode) {
  const Exact exact(hex("40 01 0D  41 00  50 02 05 00 00 00 01 58  42 43 00   40 03 09 00"));
  codec::Reader stream = exact.reader();
  codec::Header h{};
  ASSERT_TRUE(stream.readHeader(h));
  codec::Reader outer = stream.contents(h);
  EXPECT_EQ(outer.remaining(), 13u);
  EXPECT_EQ(outer.readString(), "A");
  ASSERT_TRUE(outer.readHeader(h));
  EXPECT_TRUE(h.stringMode);
  codec::Reader inner = outer.contents(h);
  EXPECT_TRUE(inner.stringMode());
  EXPECT_EQ(inner.readString(), "");
  EXPECT_TRUE(inner.atEnd() && inner.ok());
  // The enclosing record's strings stay in its own mode (the object would read this one under the
  // nested header's).
  EXPECT_FALSE(outer.stringMode());
  EXPECT_EQ(outer.readString(), "BC");
  EXPECT_TRUE(outer.atEnd() && outer.ok());

  ASSERT_TRUE(stream.readHeader(h));
  const codec::Reader past = stream.contents(h);
  EXPECT_EQ(stream.error(), Error::badLength);
  EXPECT_EQ(past.error(), Error::badLength);
  EXPECT_EQ(past.remaining(), 0u);
}

// ---- The reader against the object ---------------------------------------------------------------

// Arbitrary bytes, weighted toward 0 and small values so that counts and lengths often fit, and
// toward ASCII so that strings hold text; now and then the 4-byte count of a short string.
Bytes arbitraryBytes(std::mt19937& random, std::size_t size) {
  Bytes bytes;
  while (bytes.size() < size) {
    const std::uint32_t pick = random() % 9;
    if (pick == 8) {
      bytes.insert(bytes.end(), {0, 0, 0, static_cast<std::uint8_t>(random() % 7)});
      continue;
    }
    bytes.push_back(static_cast<std::uint8_t>(pick < 2   ? 0
                                              : pick < 4 ? random() % 8
                                              : pick < 6 ? 0x41 + random() % 26
                                                         : random()));
  }
  bytes.resize(size);
  return bytes;
}

TEST(CodecReader, AgreesWithTheObjectsLoadsOnArbitraryBytes) {
  std::mt19937 random(18);
  for (int run = 0; run < 20000; ++run) {
    const Bytes data = arbitraryBytes(random, random() % 48);
    Bytes script(1 + random() % 12);
    for (auto& op : script) op = static_cast<std::uint8_t>(random());
    const bool stringMode = (random() & 1) != 0;
    codec_check::Agreement reads(data.data(), data.size(), stringMode);
    const std::string fault = reads.runReads(script);
    ASSERT_EQ(fault, "") << "data " << hexOf({reinterpret_cast<const char*>(data.data()), data.size()}) << " script "
                         << hexOf({reinterpret_cast<const char*>(script.data()), script.size()})
                         << (stringMode ? " length-prefixed" : "");
    codec_check::Agreement walk(data.data(), data.size(), stringMode);
    ASSERT_EQ(walk.runWalk(), "") << "data " << hexOf({reinterpret_cast<const char*>(data.data()), data.size()});
  }
}

// ---- The writer against the object ---------------------------------------------------------------

// Random UTF-16 text of no 0 unit, lone surrogates included, and its UTF-8 as the object stores it.
struct Text {
  std::u16string units;
  std::string bytes;
};

Text randomText(std::mt19937& random) {
  Text text;
  const std::size_t length = random() % 6 == 0 ? 0 : random() % 12;
  for (std::size_t i = 0; i < length; ++i) {
    const std::uint32_t pick = random() % 4;
    text.units.push_back(static_cast<char16_t>(pick == 0   ? 1 + random() % 0x7F
                                               : pick == 1 ? 0xD800 + random() % 0x800
                                                           : 1 + random() % 0xFFFF));
  }
  std::string bytes(3 * text.units.size(), '\0');
  const char16_t* from = text.units.data();
  auto* to = reinterpret_cast<std::uint8_t*>(bytes.data());
  format::convertUtf16ToUtf8(from, from + text.units.size(), to, to + bytes.size());
  bytes.resize(static_cast<std::size_t>(to - reinterpret_cast<std::uint8_t*>(bytes.data())));
  text.bytes = bytes;
  return text;
}

// The same random saves through the object and the codec's writer: records nested up to 70 deep,
// values of every kind, some saved outside any record, records left open at the end.
TEST(CodecWriter, MakesTheObjectsBytesForTheSameSaves) {
  std::mt19937 random(1818);
  for (int run = 0; run < 300; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    auto object = newSerializer();
    ASSERT_EQ(object->initWrite(), S_OK);
    codec::Writer writer;
    const std::size_t steps = random() % 400;
    for (std::size_t step = 0; step < steps; ++step) {
      const std::uint32_t op = random() % 17;
      const std::uint32_t any = random();
      switch (op) {
        case 0:
        case 1: {
          if (writer.depth() >= 70) break;
          const auto type = static_cast<std::uint16_t>((any & 1) != 0 ? random() % 1024 : random());
          const auto schema = static_cast<std::uint16_t>((any & 2) != 0 ? 1360 : random());
          ASSERT_EQ(object->startRecord(type, schema), S_OK);
          writer.startRecord(type, schema);
          break;
        }
        case 2:
        case 3:
          ASSERT_EQ(object->endRecord(), S_OK);
          writer.endRecord();
          break;
        case 4:
          object->saveByte(static_cast<BYTE>(any));
          writer.writeByte(static_cast<std::uint8_t>(any));
          break;
        case 5:
          object->saveShort(static_cast<short>(any));
          writer.writeShort(static_cast<std::int16_t>(any));
          break;
        case 6:
          object->saveULong(any);
          writer.writeUnsignedLong(any);
          break;
        case 7: {
          double value;
          const std::uint64_t bits = (std::uint64_t{any} << 32) | random();
          std::memcpy(&value, &bits, sizeof value);
          object->saveDouble(value);
          writer.writeDouble(value);
          break;
        }
        case 8: {
          const auto value = static_cast<std::int16_t>(any >> (random() % 16));
          object->save16_8(value);
          writer.write8_16(value);
          break;
        }
        case 9: {
          const auto value = static_cast<std::int32_t>(any >> (random() % 32));
          object->saveTwip(value);
          writer.write16_32(value);
          break;
        }
        case 10: {
          const auto value = static_cast<int>(any);
          object->saveEnum(value);
          writer.writeEnum(value);
          break;
        }
        case 11: {
          // Whole days from 1600 on, where the stored day number is 2415018 (1899-12-30) plus the DATE.
          const auto days = static_cast<std::int32_t>(any % 3000000) - 109500;
          object->saveDate(static_cast<DATE>(days));
          writer.writeDate(2415018 + days);
          break;
        }
        case 12: {
          const std::uint32_t seconds = any % 86400;
          object->saveTime(seconds / 86400.0);
          writer.writeTime(seconds);
          break;
        }
        case 13: {
          const Text text = randomText(random);
          BSTR value = text.units.empty() ? nullptr
                                          : SysAllocStringLen(reinterpret_cast<const OLECHAR*>(text.units.data()),
                                                              static_cast<UINT>(text.units.size()));
          object->saveBSTR(value);
          SysFreeString(value);
          writer.writeString(text.bytes);
          break;
        }
        case 16: {
          // A record whose length is told ahead, outermost or nested: a few values of the kinds
          // whose size follows from the value.
          const auto type = static_cast<std::uint16_t>((any & 1) != 0 ? random() % 1024 : random());
          const auto schema = static_cast<std::uint16_t>((any & 2) != 0 ? 1360 : random());
          const auto longValue = static_cast<std::int32_t>(random());
          const auto form8 = static_cast<std::int16_t>(random() >> (random() % 17));
          const auto form16 = static_cast<std::int32_t>(random() >> (random() % 33));
          const Text text = randomText(random);
          const Bytes block = arbitraryBytes(random, random() % ((any & 4) != 0 ? 300 : 3));
          const std::size_t length = 4 + codec::Writer::size8_16(form8) + codec::Writer::size16_32(form16) +
                                     codec::Writer::sizeOfString(text.bytes) + block.size();
          ASSERT_EQ(object->startRecord(type, schema), S_OK);
          object->saveLong(longValue);
          object->save16_8(form8);
          object->save32_16(form16);
          BSTR value = text.units.empty() ? nullptr
                                          : SysAllocStringLen(reinterpret_cast<const OLECHAR*>(text.units.data()),
                                                              static_cast<UINT>(text.units.size()));
          object->saveBSTR(value);
          SysFreeString(value);
          object->saveBlock(const_cast<BYTE*>(block.data()), static_cast<ULONG>(block.size()));
          ASSERT_EQ(object->endRecord(), S_OK);
          codec::SizedRecord sized = writer.startSized(type, schema, length);
          sized.writeLong(longValue);
          sized.write8_16(form8);
          sized.write16_32(form16);
          sized.writeString(text.bytes);
          sized.writeBlock(block.data(), block.size());
          writer.endSized(sized);
          break;
        }
        default: {
          const Bytes block = arbitraryBytes(random, any % ((any & 0x100) != 0 ? 300 : 5));
          object->saveBlock(const_cast<BYTE*>(block.data()), static_cast<ULONG>(block.size()));
          writer.writeBlock(block.data(), block.size());
          break;
        }
      }
    }
    const Bytes expected = output(object.get());
    ASSERT_EQ(Bytes(writer.data(), writer.data() + writer.size()), expected) << writer.depth() << " left open";
    EXPECT_TRUE(writer.ok());
  }
}

// Chains of records nested in sized records give the bytes of the same chains through startRecord
// (which the test above holds to the object's); the lengths straddle the length fields' limits.
TEST(CodecWriter, NestedSizedRecordsMakeTheStreamedBytes) {
  std::mt19937 random(6464);
  const std::size_t sizes[] = {0, 1, 120, 250, 255, 256, 1000, 65000, 65535, 65536, 70000};
  for (int run = 0; run < 60; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    const std::size_t depth = 1 + random() % 8;
    std::vector<Bytes> before(depth);
    std::vector<Bytes> after(depth);
    std::vector<std::uint16_t> types(depth);
    std::vector<std::uint16_t> schemas(depth);
    for (std::size_t level = 0; level < depth; ++level) {
      before[level] = arbitraryBytes(random, sizes[random() % std::size(sizes)] / (1 + random() % depth));
      after[level] = arbitraryBytes(random, random() % 300);
      types[level] = static_cast<std::uint16_t>(random() % 2 == 0 ? random() % 1024 : random());
      schemas[level] = static_cast<std::uint16_t>(random() % 2 == 0 ? format::kDefaultSchema : random());
    }
    std::vector<std::size_t> lengths(depth);
    std::size_t inner = 0;
    for (std::size_t level = depth; level-- > 0;) {
      lengths[level] = inner + before[level].size() + after[level].size();
      inner = lengths[level] +
              codec::Writer::headerSize(types[level], schemas[level], static_cast<std::uint32_t>(lengths[level]));
    }
    codec::Writer streamed;
    codec::Writer sized;
    streamed.writeLong(1);  // dropped by both: outside any record
    sized.writeLong(1);
    std::vector<codec::SizedRecord> open(depth);
    for (std::size_t level = 0; level < depth; ++level) {
      streamed.startRecord(types[level], schemas[level]);
      open[level] = level == 0 ? sized.startSized(types[0], schemas[0], lengths[0])
                               : open[level - 1].startSized(types[level], schemas[level], lengths[level]);
      streamed.writeBlock(before[level].data(), before[level].size());
      open[level].writeBlock(before[level].data(), before[level].size());
    }
    for (std::size_t level = depth; level-- > 0;) {
      streamed.writeBlock(after[level].data(), after[level].size());
      open[level].writeBlock(after[level].data(), after[level].size());
      streamed.endRecord();
      if (level > 0) open[level - 1].endSized(open[level]);
    }
    sized.endSized(open[0]);
    ASSERT_TRUE(sized.ok());
    ASSERT_EQ(Bytes(sized.data(), sized.data() + sized.size()),
              Bytes(streamed.data(), streamed.data() + streamed.size()));
  }
}

// Random runs of every FlatContents write, into a buffer of exactly the sum of their widest bytes (a
// store past it is a heap overflow for AddressSanitizer) and into one of a fixed size that
// writeContents copies whole, against the same writes in a streamed record: the same contents and
// size, a value at each place, behind a record of any length and, every other run, nested in an
// open one. The values are drawn at the edges of the forms, negative ones (stored as 0) among them.
TEST(CodecFlatContents, StoresTheWritersBytesAndWriteContentsTheirRecord) {
  std::mt19937 random(4040);
  const std::int32_t edges[] = {0,     1,     -1,    127,    128,        255,       256,       32767,
                                32768, 65535, 65536, -32768, 0x7FFFFFFF, INT32_MIN, 0x12345678};
  for (int run = 0; run < 400; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    const std::size_t count = random() % 40;
    std::vector<std::pair<std::uint32_t, std::int32_t>> writes;
    std::size_t widest = 0;
    for (std::size_t i = 0; i < count; ++i) {
      const std::uint32_t op = random() % 12;
      const std::int32_t value =
          random() % 2 == 0 ? edges[random() % std::size(edges)] : static_cast<std::int32_t>(random());
      writes.emplace_back(op, value);
      using F = codec::FlatContents;
      const std::size_t widths[] = {F::kByte,   F::kByte, F::kShort, F::kShort,    F::kLong,     F::kLong,
                                    F::kDouble, F::kLong, F::kLong,  F::kForm8_16, F::kForm8_16, F::kForm16_32};
      widest += widths[op];
    }
    const std::unique_ptr<std::uint8_t[]> buffer(new std::uint8_t[std::max<std::size_t>(widest, 1)]);
    codec::FlatContents flat(buffer.get());
    std::uint8_t fixed[40 * codec::FlatContents::kDouble];
    codec::FlatContents copied(fixed);
    const Bytes before = arbitraryBytes(random, random() % 300);
    const bool nested = run % 2 == 1;
    codec::Writer streamed;
    codec::Writer sized;
    for (codec::Writer* w : {&streamed, &sized}) {
      w->startRecord(3);
      w->writeBlock(before.data(), before.size());
      w->endRecord();
      if (nested) w->startRecord(4, 7);
    }
    streamed.startRecord(9);
    for (const auto& [op, value] : writes) {
      const auto v = value;
      const auto each = [&](const auto& write) {
        write(flat);
        write(copied);
        write(streamed);
      };
      switch (op) {
        case 0:
          each([v](auto& w) { w.writeByte(static_cast<std::uint8_t>(v)); });
          break;
        case 1:
          each([v](auto& w) { w.writeSignedChar(static_cast<std::int8_t>(v)); });
          break;
        case 2:
          each([v](auto& w) { w.writeShort(static_cast<std::int16_t>(v)); });
          break;
        case 3:
          each([v](auto& w) { w.writeUnsignedShort(static_cast<std::uint16_t>(v)); });
          break;
        case 4:
          each([v](auto& w) { w.writeLong(v); });
          break;
        case 5:
          each([v](auto& w) { w.writeUnsignedLong(static_cast<std::uint32_t>(v)); });
          break;
        case 6:
          each([v](auto& w) { w.writeDouble(static_cast<double>(v) / 7.0); });
          break;
        case 7:
          each([v](auto& w) { w.writeDate(v); });
          break;
        case 8:
          each([v](auto& w) { w.writeTime(static_cast<std::uint32_t>(v)); });
          break;
        case 9:
          each([v](auto& w) { w.write8_16(static_cast<std::int16_t>(v)); });
          break;
        case 10:
          each([v](auto& w) { w.writeEnum(v); });
          break;
        default:
          each([v](auto& w) { w.write16_32(v); });
          break;
      }
    }
    streamed.endRecord();
    sized.writeContents(9, format::kDefaultSchema, fixed, copied);
    if (nested) {
      streamed.endRecord();
      sized.endRecord();
    }
    ASSERT_TRUE(sized.ok());
    ASSERT_LE(flat.size(), widest);
    ASSERT_EQ(Bytes(flat.data(), flat.data() + flat.size()), Bytes(copied.data(), copied.data() + copied.size()));
    ASSERT_EQ(Bytes(sized.data(), sized.data() + sized.size()),
              Bytes(streamed.data(), streamed.data() + streamed.size()));
  }
}

// writeContents copies the buffer it is given: contents stored elsewhere fail the writer, and the
// records written before stay.
TEST(CodecFlatContents, WriteContentsOfAnotherBufferFailsTheWriter) {
  std::uint8_t buffer[8];
  std::uint8_t other[8];
  codec::FlatContents contents(other);
  contents.writeLong(5);
  codec::Writer writer;
  writer.writeContents(7, format::kDefaultSchema, other, contents);
  ASSERT_TRUE(writer.ok());
  EXPECT_EQ(hexOf(std::string_view(reinterpret_cast<const char*>(writer.data()), writer.size())),
            "40 07 04 00 00 00 05");
  writer.writeContents(7, format::kDefaultSchema, buffer, contents);
  EXPECT_FALSE(writer.ok());
  EXPECT_EQ(writer.size(), 7u);
}

// A tree of records, written three ways: streamed; counted by a Sizer with the same calls, or summed
// record by record with place() and note(); then through startSized with the Sizer's lengths in the
// order they were noted. Bytes and order agree,
// with record types, schemas and lengths of every header shape (the 4-byte field included).
struct TreeRecord {
  std::uint16_t recordType;
  std::uint16_t schema;
  Bytes before, after;
  std::vector<TreeRecord> nested;
};

TreeRecord randomTree(std::mt19937& random, int depth) {
  static const std::size_t sizes[] = {0, 1, 3, 200, 255, 256, 700, 65535, 65536};
  TreeRecord record{static_cast<std::uint16_t>(random() % 2 == 0 ? random() % 1024 : random()),
                    static_cast<std::uint16_t>(random() % 2 == 0 ? format::kDefaultSchema : random()),
                    arbitraryBytes(random, sizes[random() % std::size(sizes)] / (1 + depth)),
                    arbitraryBytes(random, random() % 40),
                    {}};
  const std::size_t children = depth >= 4 ? 0 : random() % 4;
  for (std::size_t i = 0; i < children; ++i) record.nested.push_back(randomTree(random, depth + 1));
  return record;
}

template <class W>
void writeStreamed(W& w, const TreeRecord& record) {
  w.startRecord(record.recordType, record.schema);
  w.writeBlock(record.before.data(), record.before.size());
  for (const TreeRecord& nested : record.nested) writeStreamed(w, nested);
  w.writeBlock(record.after.data(), record.after.size());
  w.endRecord();
}

template <class P>
void writeSized(P& outer, const TreeRecord& record, codec::Sizer& sizes) {
  codec::SizedRecord w = outer.startSized(record.recordType, record.schema, sizes.next());
  w.writeBlock(record.before.data(), record.before.size());
  for (const TreeRecord& nested : record.nested) writeSized(w, nested, sizes);
  w.writeBlock(record.after.data(), record.after.size());
  outer.endSized(w);
}

// The same lengths summed record by record, each with a ContentCount of its own, as generated
// encoders sum them.
std::size_t sizeTree(const TreeRecord& record, codec::Sizer& sizes) {
  const std::size_t place = sizes.place();
  codec::ContentCount count;
  count.writeBlock(record.before.data(), record.before.size());
  for (const TreeRecord& nested : record.nested) count.add(sizeTree(nested, sizes));
  count.writeBlock(record.after.data(), record.after.size());
  return sizes.note(place, record.recordType, record.schema, count.size());
}

std::size_t recordsIn(const TreeRecord& record) {
  std::size_t count = 1;
  for (const TreeRecord& nested : record.nested) count += recordsIn(nested);
  return count;
}

TEST(CodecSizer, LengthsNotedInOrderMakeTheStreamedBytes) {
  std::mt19937 random(1717);
  for (int run = 0; run < 80; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    const TreeRecord tree = randomTree(random, 0);
    codec::Writer streamed;
    streamed.startRecord(9);  // one record before, so that the sized one is not at the buffer's start
    streamed.endRecord();
    writeStreamed(streamed, tree);
    codec::Writer sized;
    sized.startRecord(9);
    sized.endRecord();
    codec::Sizer& sizes = sized.sizer();
    sizes.clear();
    sizes.writeLong(3);  // outside a record: not counted in any
    writeStreamed(sizes, tree);
    ASSERT_EQ(sizes.records(), recordsIn(tree));
    writeSized(sized, tree, sizes);
    EXPECT_EQ(sizes.taken(), sizes.records());
    ASSERT_TRUE(sized.ok());
    ASSERT_EQ(Bytes(sized.data(), sized.data() + sized.size()),
              Bytes(streamed.data(), streamed.data() + streamed.size()));

    sizes.clear();
    const std::size_t whole = sizeTree(tree, sizes);
    EXPECT_EQ(whole, streamed.size() - 2) << "the record's bytes, header included, behind the 2 of the first";
    ASSERT_EQ(sizes.records(), recordsIn(tree));
    sized.clear();
    sized.startRecord(9);
    sized.endRecord();
    writeSized(sized, tree, sizes);
    ASSERT_TRUE(sized.ok());
    ASSERT_EQ(Bytes(sized.data(), sized.data() + sized.size()),
              Bytes(streamed.data(), streamed.data() + streamed.size()));
  }
}

// Writes that take more lengths than the sizing pass noted fail the writer, and records written
// after clear() take the new lengths from the first.
TEST(CodecSizer, ALengthPastTheLastNotedFailsTheWriter) {
  codec::Writer writer;
  codec::Sizer& sizes = writer.sizer();
  const Bytes bytes(8, 0x5A);
  sizes.startRecord(1);
  sizes.writeBlock(bytes.data(), 2);
  sizes.writeBlock(bytes.data(), bytes.size());
  sizes.endRecord();
  sizes.endRecord();  // none open: nothing noted
  ASSERT_EQ(sizes.records(), 1u);
  // The writes make room for a nested record of no contents where the sizing pass wrote 2 bytes: it
  // would fit, but it takes no length the pass noted.
  codec::SizedRecord outer = writer.startSized(1, format::kDefaultSchema, sizes.next());
  codec::SizedRecord nested = outer.startSized(2, format::kDefaultSchema, sizes.next());
  outer.endSized(nested);
  outer.writeBlock(bytes.data(), bytes.size());
  writer.endSized(outer);
  EXPECT_FALSE(writer.ok());
  EXPECT_EQ(writer.size(), 0u);

  codec::Writer again;
  codec::Sizer& more = again.sizer();
  more.startRecord(5);
  more.writeString("ab");
  more.endRecord();
  more.next();
  more.clear();
  more.startRecord(6);
  more.writeLong(1);
  more.endRecord();
  codec::SizedRecord record = again.startSized(6, format::kDefaultSchema, more.next());
  record.writeLong(1);
  again.endSized(record);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(Bytes(again.data(), again.data() + again.size()), hex("40 06 04 00 00 00 01"));
}

// A nested sized record that does not fit what is left of its enclosing one, or misses its own
// length, spoils the enclosing one: the outermost is dropped and the writer fails.
TEST(CodecWriter, ANestedSizedRecordThatMissesSpoilsItsEnclosingOne) {
  struct Case {
    const char* what;
    std::size_t outer;   // the outermost's length told
    std::size_t nested;  // the nested record's length told
    std::size_t written;
  };
  const Case cases[] = {
      {"the nested record longer than what is left", 6, 5, 5},
      {"the nested record past a header's reach", 6, std::size_t{0xFFFFFFFF} + 1, 0},
      {"the nested record short of its length", 10, 5, 4},
      {"the nested record past its length", 10, 5, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    codec::Writer writer;
    writer.startRecord(1);
    writer.endRecord();
    codec::SizedRecord outer = writer.startSized(2, format::kDefaultSchema, c.outer);
    codec::SizedRecord nested = outer.startSized(3, format::kDefaultSchema, c.nested);
    const Bytes bytes(c.written, 0x5A);
    nested.writeBlock(bytes.data(), bytes.size());
    outer.endSized(nested);
    writer.endSized(outer);
    EXPECT_FALSE(writer.ok());
    EXPECT_EQ(Bytes(writer.data(), writer.data() + writer.size()), hex("00 01"));
  }
}

TEST(CodecWriter, DropsWhatIsWrittenOutsideARecordAndTakeEmptiesIt) {
  codec::Writer writer;
  writer.writeLong(5);
  writer.startRecord(3);
  writer.writeString("");
  writer.startRecord(2000, 7);
  EXPECT_EQ(writer.size(), 0u) << "only whole outermost records count";
  writer.endRecord();
  writer.endRecord();
  writer.writeByte(9);
  writer.endRecord();
  EXPECT_EQ(writer.depth(), 0u);
  const Bytes expected = hex("40 03 07 00  24 00 07 D0 00 07");
  EXPECT_EQ(Bytes(writer.data(), writer.data() + writer.size()), expected);
  writer.startRecord(4);
  EXPECT_EQ(writer.take(), expected) << "the open record is not handed out";
  EXPECT_EQ(writer.size(), 0u);
  EXPECT_EQ(writer.depth(), 0u);
  writer.startRecord(1);
  writer.endRecord();
  EXPECT_EQ(Bytes(writer.data(), writer.data() + writer.size()), hex("00 01"));
}

}  // namespace
}  // namespace tslv::test
