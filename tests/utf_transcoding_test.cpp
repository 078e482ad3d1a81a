// SPDX-License-Identifier: MIT
// Lenient UTF-16 <-> UTF-8: the edge cases by hand, the block copies of ASCII runs, then thousands of
// random cases and ASCII runs ended at every offset against Python's codecs with the surrogatepass
// handler.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "memops/ascii_runs.h"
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

// ---- The block copies of ASCII runs ----------------------------------------------------------------
//
// Each block copy on its own (the conversions take the widest the processor runs first, then the
// narrower ones), and the conversions themselves, over ASCII runs of every length up to 70 ended by
// a non-ASCII element at every offset, into targets of every room up to the run's length and beyond.

constexpr std::size_t kLongestRun = 70;

template <typename Source, typename Target>
struct BlockCopy {
  const char* name;
  std::size_t block;  // what it copies at a time; 8 for the conversions' sequence of copies
  void (*copy)(const Source*&, const Source*, Target*&, const Target*) noexcept;
};

// The elements that end a run: the first values with the ASCII mark off and values that fool a
// signed or saturating test.
const char16_t kNonAsciiUnits[] = {0x0080, 0x00FF, 0x0100, 0x7FFF, 0x8000, 0xFF80, 0xFFFF};
const std::uint8_t kNonAsciiBytes[] = {0x80, 0xC3, 0xFF};

// A block copy must copy whole blocks of the run, as many as the source (up to its first non-ASCII
// element) and the target both hold, each element unchanged, and touch no other target element.
template <typename Source, typename Target, std::size_t N>
void checkBlockCopy(const BlockCopy<Source, Target>& copy, const Source (&nonAscii)[N]) {
  SCOPED_TRACE(copy.name);
  constexpr Target kUntouched = static_cast<Target>(0xCCCC);
  std::vector<Source> input(kLongestRun + 1);  // one element in front: the run starts unaligned
  std::vector<Target> output(kLongestRun + 2);
  for (std::size_t length = 0; length <= kLongestRun; ++length) {
    for (std::size_t stop = 0; stop <= length; ++stop) {
      for (std::size_t i = 0; i < length; ++i) input[1 + i] = static_cast<Source>(0x20 + (i * 7 + stop) % 0x60);
      if (stop < length) input[1 + stop] = nonAscii[(length + stop) % N];
      for (std::size_t room = 0; room <= length + 1; ++room) {
        std::fill(output.begin(), output.end(), kUntouched);
        const Source* source = input.data() + 1;
        Target* target = output.data();
        copy.copy(source, input.data() + 1 + length, target, output.data() + room);
        const std::size_t copied = static_cast<std::size_t>(source - (input.data() + 1));
        ASSERT_EQ(copied, std::min(stop, room) / copy.block * copy.block)
            << "run of " << length << ", non-ASCII at " << stop << ", room " << room;
        ASSERT_EQ(static_cast<std::size_t>(target - output.data()), copied);
        const bool same = std::equal(output.begin(), output.begin() + static_cast<std::ptrdiff_t>(copied),
                                     input.begin() + 1, [](Target t, Source s) { return t == static_cast<Target>(s); });
        const bool restUntouched = std::all_of(output.begin() + static_cast<std::ptrdiff_t>(copied), output.end(),
                                               [](Target t) { return t == kUntouched; });
        ASSERT_TRUE(same && restUntouched) << "run of " << length << ", non-ASCII at " << stop << ", room " << room;
      }
    }
  }
}

TEST(AsciiRuns, BlockCopiesStopAtTheFirstNonAsciiElementAndTheEnds) {
  namespace runs = tslv::memops::ascii_runs;
  std::vector<BlockCopy<char16_t, std::uint8_t>> narrowing = {{"narrow", 8, runs::narrow},
                                                              {"narrowEights", 8, runs::narrowEights}};
  std::vector<BlockCopy<std::uint8_t, char16_t>> widening = {{"widen", 8, runs::widen},
                                                             {"widenEights", 8, runs::widenEights}};
#if defined(TSLV_ASCII_RUNS_X86_64)
  narrowing.push_back({"narrowSse2", 16, runs::narrowSse2});
  widening.push_back({"widenSse2", 16, runs::widenSse2});
  if (runs::avx2Usable()) {
    narrowing.push_back({"narrowAvx2", 32, runs::narrowAvx2});
    widening.push_back({"widenAvx2", 32, runs::widenAvx2});
  } else {
    std::cout << "this processor has no AVX2: its copies are not tested here\n";
  }
#endif
  for (const auto& copy : narrowing) checkBlockCopy(copy, kNonAsciiUnits);
  for (const auto& copy : widening) checkBlockCopy(copy, kNonAsciiBytes);
}

// The conversions over ASCII of every length into every room: all of it that fits, the rest left
// for a later call. (Runs ended by non-ASCII are among the vectors from Python's codecs below.)
TEST(AsciiRuns, ConversionsFillTheTargetAndStopAtItsEnd) {
  for (std::size_t length = 0; length <= kLongestRun; ++length) {
    Units units;
    Bytes bytes;
    for (std::size_t i = 0; i < length; ++i) {
      units.push_back(static_cast<char16_t>(0x7F - i % 0x60));
      bytes.push_back(static_cast<std::uint8_t>(units.back()));
    }
    for (std::size_t room = 0; room <= length + 1; ++room) {
      SCOPED_TRACE(testing::Message() << "length " << length << ", room " << room);
      const std::size_t fits = std::min(length, room);
      const TranscodeResult expected = fits == length ? TranscodeResult::Ok : TranscodeResult::TargetExhausted;
      const Utf8Out narrowed = toUtf8(units, room);
      EXPECT_EQ(narrowed.result, expected);
      EXPECT_EQ(narrowed.consumed, fits);
      EXPECT_EQ(narrowed.bytes, Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(fits)));
      const Utf16Out widened = toUtf16(bytes, room);
      EXPECT_EQ(widened.result, expected);
      EXPECT_EQ(widened.consumed, fits);
      EXPECT_EQ(widened.units, units.substr(0, fits));
    }
  }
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
