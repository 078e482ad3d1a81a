// SPDX-License-Identifier: MIT
// Strings: both layouts read into a caller's sink and into BSTRs, BSTRs written, bad and cut input.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "serializer_fixture.h"
#include "test_bytes.h"

namespace {

using namespace tslv::test;

// A caller's sink that records every Write.
struct RecordingSink final : ISequentialStream {
  // One entry for each Write call, so a test can tell a sink that got nothing from one that got
  // only a terminator.
  std::vector<Bytes> writes;
  // What Write returns. The bytes are recorded and reported as written even when this is a failure
  // code, so a test sees both the attempt and how its error travels back.
  HRESULT result = S_OK;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** ppv) override {
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  // Constant counts: the sink lives on the test's stack and must not be destroyed by a Release.
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE Read(void*, ULONG, ULONG*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Write(const void* pv, ULONG cb, ULONG* pcbWritten) override {
    const auto* bytes = static_cast<const BYTE*>(pv);
    writes.emplace_back(bytes, bytes + cb);
    if (pcbWritten != nullptr) *pcbWritten = cb;
    return result;
  }
};

// Lays out each unit low byte first, whatever the host's order, to match the bytes a sink
// receives: u"A" gives 41 00. No terminator is added; the caller appends its 00 00.
Bytes utf16(const std::u16string& text) {
  Bytes bytes;
  for (char16_t unit : text) {
    bytes.push_back(static_cast<BYTE>(unit & 0xFF));
    bytes.push_back(static_cast<BYTE>(unit >> 8));
  }
  return bytes;
}

// An object positioned at a value, in the given string mode: a new object reads the legacy layout;
// for the length-prefixed one an empty record with the string mode set comes first.
struct StringReader : Reader {
  // Loading the header 10 07 here switches the string mode and uses up both bytes, so the value is
  // next and the unread count is 0 in either mode. The stream has then already served calls, which
  // is why tests that inject faults count from calls() and not from 0.
  StringReader(const Bytes& value, bool lengthPrefixed, Source source = {Attach::copy})
      : Reader((lengthPrefixed ? hex("10 07") : Bytes{}) + value, source.how, source.chunk) {
    if (!lengthPrefixed) return;
    TSLVHeaderDataTag hdr{};
    VARIANT_BOOL flag = 0;
    EXPECT_EQ(object->loadHeader(&hdr, &flag), S_OK);
  }
  StringReader(const char* value, bool lengthPrefixed, Attach how = Attach::copy)
      : StringReader(hex(value), lengthPrefixed, Source{how}) {}
};

// The sources through which a value reads the same: the legacy scan reads single bytes; a
// length-prefixed value is one read of its whole count, which a stream that delivers fewer bytes a
// Read cuts short.
std::vector<Source> stringSources(bool lengthPrefixed) { return sourcesFor(lengthPrefixed ? 0xFFFFFFFFu : 1); }

// One value and what both loadString and loadBSTR must make of it.
struct StringRow {
  bool lengthPrefixed;
  const char* input;
  HRESULT result;
  // No record length stands behind these values, so the count starts at 0 and wraps below it: 4
  // bytes consumed leave 0u - 4 = 0xFFFFFFFC.
  ULONG consumed;  // bytes counted off the unread count
  // Separates no text from the empty text. False means no Write and a null BSTR; true with an
  // empty text means a Write of the terminator alone and a BSTR that is not null but has length 0.
  bool written;    // whether the sink receives a Write
  std::u16string text;
  const char* comment;
};

// A legacy value is consumed through its terminator even where conversion stops early: 41 C0 80 42
// 00 counts 5 though the text is only A. A prefixed value counts its 4 count bytes plus what was
// there: count 5 with two bytes left gives 4 + 2 = 6. Count 1 is the exception, counting 4 + 1 = 5
// even when its single byte lies beyond the end. A failure inside the count still counts the 3
// bytes it read.
const StringRow kStringRows[] = {
    {false, "41 42 43 00 FF", S_OK, 4, true, u"ABC", ""},
    {false, "00 FF", S_OK, 1, false, u"", "only a terminator: no text"},
    {false, "41 C3 A9 00", S_OK, 4, true, u"A\u00E9", ""},
    {false, "41 C0 80 42 00 FF", S_OK, 5, true, u"A", "conversion stops at the illegal C0 80"},
    {false, "ED A0 80 00", S_OK, 4, true, u"\xD800", "a lone surrogate passes"},
    {false, "C3 00", S_OK, 2, true, u"", "an incomplete sequence: the empty text"},
    {false, "", E_FAIL, 0, false, u"", "nothing left"},
    {false, "41 42", S_OK, 2, true, u"AB", "cut before its terminator: the text runs to the end"},
    {false, "00 00 00 03 41 42 43", S_OK, 1, false, u"", "a prefixed value read as legacy"},
    {true, "00 00 00 00 FF", S_OK, 4, false, u"", "count 0: no text"},
    {true, "00 00 00 01 41 FF", S_OK, 5, true, u"", "count 1: the empty text"},
    {true, "00 00 00 01", S_OK, 5, true, u"", "count 1, its byte beyond the end"},
    {true, "00 00 00 03 41 42 43 FF", S_OK, 7, true, u"ABC", "no terminator needed"},
    {true, "00 00 00 04 41 42 43 00 FF", S_OK, 8, true, u"ABC", ""},
    {true, "00 00 00 05 41 00 42 43 00 FF", S_OK, 9, true, u"A", "the text ends at the 0"},
    {true, "00 00 00 05 41 42", S_OK, 6, true, u"AB", "cut short: read without complaint"},
    {true, "00 00 00 02 F0 9F", S_OK, 6, true, u"", "an incomplete sequence"},
    {true, "00 00 01", E_FAIL, 3, false, u"", "cut inside the count"},
    {true, "FF FF FF FF 41 42 43 44 45", S_OK, 9, true, u"ABCDE", "a count of 4 GiB on a 9-byte value"},
};

TEST(Strings, BothLayoutsThroughEverySourceIntoASinkAndIntoABstr) {
  for (const StringRow& row : kStringRows) {
    for (const Source& how : stringSources(row.lengthPrefixed)) {
      SCOPED_TRACE(std::string(row.input) + " via " + how.name() + " " + row.comment);
      StringReader reader(hex(row.input), row.lengthPrefixed, how);
      RecordingSink sink;
      // Neither VARIANT_TRUE nor VARIANT_FALSE, so the check below proves that the call wrote the
      // flag, on failure as well.
      VARIANT_BOOL flag = 5;
      EXPECT_EQ(reader.object->loadString(&sink, &flag), row.result);
      EXPECT_EQ(flag, VARIANT_FALSE) << "no path sets the flag";
      EXPECT_EQ(reader.unread(), 0u - row.consumed);
      if (row.written) {
        // The text and its two-byte terminator must arrive in a single Write, however many Reads
        // it took to collect them.
        ASSERT_EQ(sink.writes.size(), 1u);
        EXPECT_EQ(sink.writes[0], utf16(row.text) + hex("00 00"));
      } else {
        EXPECT_TRUE(sink.writes.empty());
      }
      // The main stream stands behind the value: FF comes next where the input has it.
      const std::string input = row.input;
      // The size test also guards the subtraction, which would wrap for the row with empty input.
      if (row.result == S_OK && input.size() >= 2 && input.substr(input.size() - 2) == "FF") {
        BYTE next = 0;
        ASSERT_EQ(reader.object->loadByte(&next, &flag), S_OK);
        EXPECT_EQ(next, 0xFF);
      }

      // The first reader already stands behind the value, so the BSTR path needs a new one.
      StringReader bstrReader(hex(row.input), row.lengthPrefixed, how);
      // Not null and not a BSTR: a call that left it alone would fail the null check below, and
      // SysFreeString would get a stack address.
      BSTR text = reinterpret_cast<BSTR>(&flag);  // cleared first
      EXPECT_EQ(bstrReader.object->loadBSTR(&text, &flag), row.result);
      if (row.written) {
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(text), SysStringLen(text)), row.text);
      } else {
        EXPECT_EQ(text, nullptr);
      }
      SysFreeString(text);
      EXPECT_EQ(bstrReader.unread(), 0u - row.consumed);
    }
  }
}

// Lengths next to 256 and far above it catch bytes lost or doubled where a buffer fills up or
// grows. The letters run through the alphabet, so a shifted or repeated piece changes the text,
// and being ASCII they give one unit per byte.
TEST(Strings, LongValuesAcrossManyChunks) {
  for (std::size_t length : {255u, 256u, 257u, 1000u, 2000u, 70000u, 300000u}) {
    Bytes value(length);
    std::u16string text(length, u'x');
    for (std::size_t i = 0; i < length; ++i) {
      value[i] = static_cast<BYTE>('a' + i % 26);
      text[i] = static_cast<char16_t>(value[i]);
    }
    // The count is stored high byte first: 300000 becomes 00 04 93 E0.
    Bytes prefix = {static_cast<BYTE>(length >> 24), static_cast<BYTE>(length >> 16), static_cast<BYTE>(length >> 8),
                    static_cast<BYTE>(length)};
    for (bool lengthPrefixed : {false, true}) {
      // EE is a marker behind the value; reading it afterwards proves the position is neither
      // short nor past the end.
      const Bytes input = (lengthPrefixed ? prefix + value : value + hex("00")) + hex("EE");
      for (const Source& source : stringSources(lengthPrefixed)) {
        if (source.chunk < 7 && length > 2000) continue;  // a Read a byte: kept to the shorter values
        SCOPED_TRACE(std::to_string(length) + (lengthPrefixed ? " length-prefixed via " : " legacy via ") +
                     source.name());
        StringReader reader(input, lengthPrefixed, source);
        BSTR read = nullptr;
        VARIANT_BOOL flag = 0;
        ASSERT_EQ(reader.object->loadBSTR(&read, &flag), S_OK);
        EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(read), SysStringLen(read)), text);
        SysFreeString(read);
        // Everything but the marker is counted off. For length 1000 that is 4 + 1000 = 1004 with a
        // prefix and 1000 + 1 = 1001 in the legacy layout.
        EXPECT_EQ(reader.unread(), 0u - static_cast<ULONG>(input.size() - 1));
        BYTE next = 0;
        ASSERT_EQ(reader.object->loadByte(&next, &flag), S_OK);
        EXPECT_EQ(next, 0xEE);
      }
    }
  }
}

TEST(Strings, AStreamThatDeliversShortReadsGivesTheTextOfTheByteByByteScan) {
  // A legacy value of eight letters, then one of two, from a stream that delivers at most 3 bytes
  // a Read: a short Read is not the end of the data.
  Reader reader(hex("00 07 41 42 43 44 45 46 47 48 00 49 4A 00"), Attach::stream, 3);
  TSLVHeaderDataTag hdr{};
  VARIANT_BOOL flag = 0;
  ASSERT_EQ(reader.object->loadHeader(&hdr, &flag), S_OK);
  const std::u16string expected[] = {u"ABCDEFGH", u"IJ"};
  // The header takes 2 bytes, eight letters and a terminator 9 more, hence 11; IJ and its
  // terminator bring it to 14. Reading ahead in threes must not leave the stream past either
  // terminator, or the second text would lose its start.
  const ULONGLONG positions[] = {11, 14};
  for (int i = 0; i < 2; ++i) {
    BSTR text = nullptr;
    ASSERT_EQ(reader.object->loadBSTR(&text, &flag), S_OK);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(text), SysStringLen(text)), expected[i]);
    SysFreeString(text);
    EXPECT_EQ(reader.stream.position(), positions[i]);
  }
  // The record's length is 0, so the two values, 9 + 3 bytes, take the count below zero.
  EXPECT_EQ(reader.unread(), 0u - 12u);
  BSTR text = nullptr;
  EXPECT_EQ(reader.object->loadBSTR(&text, &flag), E_FAIL);
  EXPECT_EQ(text, nullptr);
}

TEST(Strings, FailingStreams) {
  // A failing main stream read, first or during the scan; a failing sink.
  for (ULONG failingRead : {1u, 2u}) {
    StringReader reader("41 42 43 00", false, Attach::stream);
    reader.stream.faults.failure = STG_E_INVALIDFUNCTION;
    // failFrom is an absolute call number, so the Reads already made are added: 1 fails the
    // value's first Read, 2 lets one through.
    reader.stream.faults.failFrom[FaultyStream::kRead] = reader.stream.calls(FaultyStream::kRead) + failingRead;
    RecordingSink sink;
    VARIANT_BOOL flag = 5;
    EXPECT_EQ(reader.object->loadString(&sink, &flag), STG_E_INVALIDFUNCTION);
    EXPECT_EQ(flag, VARIANT_FALSE);
    // Bytes read before the failure stay counted: the one successful Read delivered a single byte.
    EXPECT_EQ(reader.unread(), failingRead == 1 ? 0u : 0u - 1u);
    EXPECT_TRUE(sink.writes.empty());
  }
  {
    // The seek back to the value's first byte, after the scan, fails: the count still follows the
    // position, which stays behind the terminator, so the next header skip lands where it should.
    StringReader cut("41 42 00 43 00", false, Attach::stream);
    cut.stream.faults.failure = STG_E_INVALIDFUNCTION;
    // Attaching has already used Seek calls, so this picks the first one loadString makes.
    cut.stream.faults.failFrom[FaultyStream::kSeek] = cut.stream.calls(FaultyStream::kSeek) + 1;
    RecordingSink sink;
    VARIANT_BOOL flag = 5;
    EXPECT_EQ(cut.object->loadString(&sink, &flag), STG_E_INVALIDFUNCTION);
    EXPECT_EQ(cut.stream.position(), 3u);
    EXPECT_EQ(cut.unread(), 0u - 3u);
  }
  StringReader reader("00 00 00 03 41 42 43", true);
  RecordingSink sink;
  sink.result = STG_E_MEDIUMFULL;
  VARIANT_BOOL flag = 0;
  EXPECT_EQ(reader.object->loadString(&sink, &flag), STG_E_MEDIUMFULL);
  // The value is consumed before the sink refuses it, 4 + 3 = 7 bytes, and the failure does not
  // give them back.
  EXPECT_EQ(reader.unread(), 0u - 7u);

  // A missing main stream and a null argument give the same code, so a caller can't tell them
  // apart by it.
  auto fresh = newSerializer();
  EXPECT_EQ(fresh->loadString(&sink, &flag), E_UNEXPECTED);
  BSTR text = nullptr;
  EXPECT_EQ(fresh->loadBSTR(&text, &flag), E_UNEXPECTED);
  EXPECT_EQ(fresh->loadBSTR(nullptr, &flag), E_UNEXPECTED);
  EXPECT_EQ(reader.object->loadString(nullptr, &flag), E_UNEXPECTED);
  EXPECT_EQ(reader.object->loadBSTR(&text, nullptr), E_UNEXPECTED);
  EXPECT_EQ(text, nullptr);
}

// Gives the bytes saveBSTR puts into a record, for a null BSTR when text is null. The explicit
// length carries zeros inside the text into the BSTR.
Bytes savedBstr(const std::u16string* text) {
  return recordContents([text](ISTSLV3* w) {
    BSTR value = text == nullptr ? nullptr
                                 : SysAllocStringLen(reinterpret_cast<const OLECHAR*>(text->data()),
                                                     static_cast<UINT>(text->size()));
    // The result is held so that the BSTR is freed whether or not saving succeeds.
    const HRESULT hr = w->saveBSTR(value);
    SysFreeString(value);
    return hr;
  });
}

// A surrogate pair is joined before encoding, so D83D DE00 gives the four bytes F0 9F 98 80, while
// a lone D800 passes as the three bytes ED A0 80. The row with a zero inside needs its explicit
// length 3, since the literal alone would end at the zero.
TEST(Strings, SaveBstrWritesTheLegacyLayout) {
  struct Row {
    std::u16string text;
    const char* bytes;
  } const rows[] = {
      {u"ABC", "41 42 43 00"},
      {u"\u20AC", "E2 82 AC 00"},
      {u"\xD800", "ED A0 80 00"},
      {u"\xD83D\xDE00", "F0 9F 98 80 00"},
      {std::u16string(u"A\0B", 3), "41 00 42 00"},  // a reader takes A and leaves 42 00
      {u"", "00"},                                  // the empty text: its terminator alone
  };
  for (const Row& row : rows) EXPECT_EQ(savedBstr(&row.text), hex(row.bytes)) << row.bytes;
  // Null and the empty text give the same byte, so the difference is lost once written.
  EXPECT_EQ(savedBstr(nullptr), hex("00"));
}

TEST(Strings, TheEmptyTextKeepsTheValuesAfterItInPlace) {
  auto w = newSerializer();
  ASSERT_EQ(w->initWrite(), S_OK);
  ASSERT_EQ(w->startRecord(5, 1360), S_OK);
  BSTR empty = SysAllocString(reinterpret_cast<const OLECHAR*>(u""));
  BSTR x = SysAllocString(reinterpret_cast<const OLECHAR*>(u"x"));
  ASSERT_EQ(w->saveBSTR(empty), S_OK);
  // These bytes are the letters ABCD on purpose: were the empty text saved without its terminator,
  // the first loadBSTR would run on and return ABCDx.
  ASSERT_EQ(w->saveLong(0x41424344), S_OK);
  ASSERT_EQ(w->saveBSTR(x), S_OK);
  SysFreeString(empty);
  SysFreeString(x);
  ASSERT_EQ(w->endRecord(), S_OK);
  const Bytes written = output(w.get());
  // The length 07 is 1 for the lone terminator, 4 for the long and 2 for x with its terminator.
  EXPECT_EQ(written, hex("40 05 07 00 41 42 43 44 78 00"));

  for (Attach how : kAllAttachments) {
    SCOPED_TRACE(attachName(how));
    Reader reader(written, how);
    TSLVHeaderDataTag hdr{};
    VARIANT_BOOL flag = 0;
    ASSERT_EQ(reader.object->loadHeader(&hdr, &flag), S_OK);
    BSTR text = reinterpret_cast<BSTR>(&flag);
    ASSERT_EQ(reader.object->loadBSTR(&text, &flag), S_OK);
    EXPECT_EQ(text, nullptr) << "a lone terminator holds no text";
    LONG value = 0;
    ASSERT_EQ(reader.object->loadLong(&value, &flag), S_OK);
    EXPECT_EQ(value, 0x41424344);
    ASSERT_EQ(reader.object->loadBSTR(&text, &flag), S_OK);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(text), SysStringLen(text)), u"x");
    SysFreeString(text);
    // Here the header gave a length of 7, so the count falls to exactly 0 and does not wrap.
    EXPECT_EQ(reader.unread(), 0u);
  }
}

TEST(Strings, SavedTextReadsBack) {
  // The fixed seed makes every run use the same texts, so a failure can be repeated.
  std::mt19937 rng(2);
  auto w = newSerializer();
  ASSERT_EQ(w->initWrite(), S_OK);
  ASSERT_EQ(w->startRecord(1, 1360), S_OK);
  std::vector<std::u16string> texts;
  for (int i = 0; i < 300; ++i) {
    // At least one unit, because an empty text would read back as a null BSTR.
    std::u16string text(1 + rng() % 40, u'a');
    for (auto& unit : text) {
      const unsigned pick = rng() % 4;
      // A quarter of the units are 1 to 7F, a quarter D800 to DFFF, so lone and paired surrogates
      // both turn up, and the rest 1 to FFFF. Zero is left out: it would end the text early and
      // shift all those after it.
      unit = static_cast<char16_t>(pick == 0   ? 1 + rng() % 0x7F
                                   : pick == 1 ? 0xD800 + rng() % 0x800
                                               : 1 + rng() % 0xFFFF);
    }
    texts.push_back(text);
    BSTR value = SysAllocStringLen(reinterpret_cast<const OLECHAR*>(text.data()), static_cast<UINT>(text.size()));
    ASSERT_EQ(w->saveBSTR(value), S_OK);
    SysFreeString(value);
  }
  ASSERT_EQ(w->endRecord(), S_OK);
  // The same object reads what it wrote, so the record must be ended before the rewind.
  ASSERT_EQ(w->reset(), S_OK);
  TSLVHeaderDataTag hdr{};
  VARIANT_BOOL flag = 0;
  ASSERT_EQ(w->loadHeader(&hdr, &flag), S_OK);
  for (const auto& text : texts) {
    BSTR read = nullptr;
    ASSERT_EQ(w->loadBSTR(&read, &flag), S_OK);
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(read), SysStringLen(read)), text);
    SysFreeString(read);
  }
  // Starts at 1 so that the 0 must come from the call. It shows that the 300 values together used
  // up exactly the length stored in the header.
  ULONG unread = 1;
  ASSERT_EQ(w->get_UnreadBytesForCurRec(&unread), S_OK);
  EXPECT_EQ(unread, 0u);
}

}  // namespace
