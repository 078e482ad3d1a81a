// Lenient UTF-16 <-> UTF-8: the edge cases by hand, then thousands of random cases against Python's
// codecs with the surrogatepass handler.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "format/utf_transcoding.h"
#include "test_bytes.h"

namespace {

using tslv::format::convertUtf16ToUtf8;
using tslv::format::convertUtf8ToUtf16;
using tslv::format::TranscodeResult;
using tslv::test::Bytes;
using tslv::test::hex;
using Units = std::u16string;

struct Utf8Out {
  TranscodeResult result;
  std::size_t consumed;
  Bytes bytes;
};

Utf8Out toUtf8(const Units& units, std::size_t room) {
  std::vector<std::uint8_t> target(room + 1, 0xCC);  // one guard byte behind the target
  const char16_t* source = units.data();
  std::uint8_t* cursor = target.data();
  const auto result = convertUtf16ToUtf8(source, units.data() + units.size(), cursor, target.data() + room);
  EXPECT_EQ(target[room], 0xCC) << "wrote beyond the target";
  return {result, static_cast<std::size_t>(source - units.data()), Bytes(target.data(), cursor)};
}

struct Utf16Out {
  TranscodeResult result;
  std::size_t consumed;
  Units units;
};

Utf16Out toUtf16(const Bytes& bytes, std::size_t room) {
  std::vector<char16_t> target(room + 1, u'\xCCCC');
  const std::uint8_t* source = bytes.data();
  char16_t* cursor = target.data();
  const auto result = convertUtf8ToUtf16(source, bytes.data() + bytes.size(), cursor, target.data() + room);
  EXPECT_EQ(target[room], u'\xCCCC') << "wrote beyond the target";
  return {result, static_cast<std::size_t>(source - bytes.data()), Units(target.data(), cursor)};
}

TEST(Utf16ToUtf8, EdgeCases) {
  struct Row {
    Units units;
    std::size_t room;
    TranscodeResult result;
    std::size_t consumed;
    const char* bytes;
  } const rows[] = {
      {u"", 8, TranscodeResult::Ok, 0, ""},
      {u"\x0041", 8, TranscodeResult::Ok, 1, "41"},
      {u"\x00E9", 8, TranscodeResult::Ok, 1, "C3 A9"},
      {u"\x20AC", 8, TranscodeResult::Ok, 1, "E2 82 AC"},
      {Units(1, u'\0'), 8, TranscodeResult::Ok, 1, "00"},
      {u"\xFFFF", 8, TranscodeResult::Ok, 1, "EF BF BF"},
      {u"\xD83D\xDE00", 8, TranscodeResult::Ok, 2, "F0 9F 98 80"},
      {u"\xDBFF\xDFFF", 8, TranscodeResult::Ok, 2, "F4 8F BF BF"},
      {u"\xD800", 8, TranscodeResult::Ok, 1, "ED A0 80"},  // lone high surrogate at the end
      {u"\xD800\x0041", 8, TranscodeResult::Ok, 2, "ED A0 80 41"},
      {u"\xDC00", 8, TranscodeResult::Ok, 1, "ED B0 80"},
      {u"\xDC00\xD800", 8, TranscodeResult::Ok, 2, "ED B0 80 ED A0 80"},  // reversed: no pair
      {u"\x0041\x20AC", 3, TranscodeResult::TargetExhausted, 1, "41"},
      {u"\x0041\x20AC", 4, TranscodeResult::Ok, 2, "41 E2 82 AC"},  // exactly fills the target
      {u"\xD83D\xDE00", 3, TranscodeResult::TargetExhausted, 0, ""},
      {u"\x07FF\x0800", 4, TranscodeResult::TargetExhausted, 1, "DF BF"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.bytes);
    const Utf8Out out = toUtf8(row.units, row.room);
    EXPECT_EQ(out.result, row.result);
    EXPECT_EQ(out.consumed, row.consumed);
    EXPECT_EQ(out.bytes, hex(row.bytes));
  }
}

TEST(Utf8ToUtf16, EdgeCases) {
  struct Row {
    const char* bytes;
    std::size_t room;
    TranscodeResult result;
    std::size_t consumed;
    Units units;
  } const rows[] = {
      {"", 4, TranscodeResult::Ok, 0, u""},
      {"41 C3 A9 00", 8, TranscodeResult::Ok, 4, Units(u"\x0041\x00E9") + u'\0'},
      {"F0 9F 98 80", 8, TranscodeResult::Ok, 4, u"\xD83D\xDE00"},
      {"F4 8F BF BF", 8, TranscodeResult::Ok, 4, u"\xDBFF\xDFFF"},
      {"ED A0 80", 8, TranscodeResult::Ok, 3, u"\xD800"},
      {"ED A0 80 ED B0 80", 8, TranscodeResult::Ok, 6, u"\xD800\xDC00"},
      {"E0 A0 80", 8, TranscodeResult::Ok, 3, u"\x0800"},
      {"41 E0 9F 80", 8, TranscodeResult::SourceIllegal, 1, u"A"},  // overlong
      {"F0 8F BF BF", 8, TranscodeResult::SourceIllegal, 0, u""},
      {"C0 80", 8, TranscodeResult::SourceIllegal, 0, u""},
      {"C2 41", 8, TranscodeResult::SourceIllegal, 0, u""},
      {"F4 90 80 80", 8, TranscodeResult::SourceIllegal, 0, u""},  // above 0x10FFFF
      {"F4 41 80 80", 8, TranscodeResult::SourceIllegal, 0, u""},  // after F4 too, 80 to 8F only
      {"F4 00 80 80", 8, TranscodeResult::SourceIllegal, 0, u""},
      {"F4 8F BF BF", 8, TranscodeResult::Ok, 4, u"\xDBFF\xDFFF"},
      {"F5 80 80 80", 8, TranscodeResult::SourceIllegal, 0, u""},
      {"80", 8, TranscodeResult::SourceIllegal, 0, u""},
      {"41 C3", 8, TranscodeResult::SourceExhausted, 1, u"A"},
      {"E2 82", 8, TranscodeResult::SourceExhausted, 0, u""},
      {"F8 80 80 80 80", 8, TranscodeResult::SourceIllegal, 0, u""},
      {"F8 80 80 80", 8, TranscodeResult::SourceExhausted, 0, u""},
      {"F0 9F 98 80", 1, TranscodeResult::TargetExhausted, 0, u""},
      {"41 42", 1, TranscodeResult::TargetExhausted, 1, u"A"},
      {"41 42", 0, TranscodeResult::TargetExhausted, 0, u""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.bytes);
    const Utf16Out out = toUtf16(hex(row.bytes), row.room);
    EXPECT_EQ(out.result, row.result);
    EXPECT_EQ(out.consumed, row.consumed);
    EXPECT_EQ(out.units, row.units);
  }
  // A surrogate pair read from two three-byte sequences writes back as one four-byte sequence.
  EXPECT_EQ(toUtf8(u"\xD800\xDC00", 8).bytes, hex("F0 90 80 80"));
}

Units unitsFrom(std::istringstream& in) {
  Units units;
  std::string word;
  while (in >> word && word != ":") units.push_back(static_cast<char16_t>(std::stoul(word, nullptr, 16)));
  return units;
}

Bytes bytesFrom(std::istringstream& in) {
  Bytes bytes;
  std::string word;
  while (in >> word && word != ":") bytes.push_back(static_cast<std::uint8_t>(std::stoul(word, nullptr, 16)));
  return bytes;
}

// Vectors written at build time by utf_oracle.py from Python's codecs.
TEST(Utf8AndUtf16, AgreeWithPythonsSurrogatepassCodecs) {
  std::ifstream vectors("utf_oracle_vectors.txt");
  ASSERT_TRUE(vectors) << "utf_oracle_vectors.txt is made by the build, in the tests' directory";
  std::string line;
  int checked = 0;
  while (std::getline(vectors, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::istringstream in(line);
    std::string kind;
    in >> kind;
    if (kind == "U16") {
      const Units units = unitsFrom(in);
      const Bytes expected = bytesFrom(in);
      const Utf8Out out = toUtf8(units, units.size() * 3);
      EXPECT_EQ(out.result, TranscodeResult::Ok) << line;
      EXPECT_EQ(out.bytes, expected) << line;
      // Back again: the same units.
      EXPECT_EQ(toUtf16(out.bytes, units.size()).units, units) << line;
    } else if (kind == "U8") {
      const Bytes bytes = bytesFrom(in);
      std::size_t consumed = 0;
      in >> consumed;
      const Units expected = unitsFrom(in);
      const Utf16Out out = toUtf16(bytes, bytes.size());
      EXPECT_EQ(out.consumed, consumed) << line;
      EXPECT_EQ(out.units, expected) << line;
      EXPECT_EQ(out.result == TranscodeResult::Ok, consumed == bytes.size()) << line;
    } else {
      continue;
    }
    ++checked;
  }
  EXPECT_GE(checked, 10000);
}

}  // namespace
