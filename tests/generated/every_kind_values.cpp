// SPDX-License-Identifier: MIT
// The values the generated decoder puts into each member, against bytes spelled out by hand (those
// of the "every_kind" and "counted_group" seeds of fuzz/make_tool_corpus.py, with the lengths that
// make the records whole, and the seed itself as the cut case): a decoder and encoder
// that swapped two members the same way would still give the bytes back, so the round trips of
// generated_driver.cpp cannot see it; this can. Built by generated_code_test.py against the header
// of every_kind.schema.json. The encoder of a flat record of values alone, against contents spelled
// out the same way. Exit status 0 when every value is as the bytes say.
#include <cstdio>
#include <string>
#include <vector>

#include "every_kind.tslv.h"

#include "tests/test_bytes.h"

namespace {

int failures = 0;

template <class A, class B>
void expect(const char* what, const A& got, const B& wanted) {
  if (got == wanted) return;
  std::fprintf(stderr, "every_kind_values: %s is not as the bytes say\n", what);
  ++failures;
}

}  // namespace

int main() {
  const std::vector<std::uint8_t> everyKind = tslv::test::hex(
      "C0 01 00 00 00 40 01 02 03 00 04 00 05 00 00 00 06 00 00 00 07 3F F0 00 00 00 00 00 00 80 05"
      " 00 08 05 00 09 00 01 00 02 00 03 00 04 00 05 00 06 00 07 00 08 00 25 68 58 00 00 C1 7A 00 25 68 58"
      " 00 00 C1 7A 41 00");
  tslv::codec::Reader reader(everyKind.data(), everyKind.size());
  every_kind::EveryKind v;
  expect("the record", every_kind::decode(reader, v), true);
  expect("byte", v.byte, 1);
  expect("char", v.char_, 2);
  expect("signedChar", v.signedChar, 3);
  expect("short", v.short_, 4);
  expect("unsignedShort", v.unsignedShort, 5);
  expect("long", v.long_, 6);
  expect("unsignedLong", v.unsignedLong, 7u);
  expect("double", v.double_, 1.0);
  expect("form8_16 (80 05, the long form of 5)", v.form8_16, 5);
  expect("form16_32", v.form16_32, 8u);
  expect("enum", v.enum_, 5);
  expect("twip", v.twip, 9u);
  expect("twipPoint", v.twipPoint, tslv::gen::TwipPoint{1, 2});
  expect("twipSize", v.twipSize, tslv::gen::TwipSize{3, 4});
  expect("twipRect (stored left, top, right, bottom)", v.twipRect, tslv::gen::TwipRect{5, 6, 7, 8});
  expect("date (00 25 68 58)", v.date.dayNumber, 0x256858);
  std::int64_t year = 0;
  unsigned month = 0, day = 0;
  v.date.toCivil(year, month, day);  // day number 2451544 is 2000-01-01
  expect("date's year", year, 2000);
  expect("date's month and day", month * 100 + day, 101u);
  expect("time (00 00 C1 7A: 49530 s, 13:45:30)",
         v.time.hours() * 10000 + v.time.minutes() * 100 + v.time.secondsOfMinute(), 134530);
  expect("dateTime", v.dateTime, tslv::gen::DateTime{{0x256858}, {0xC17A}});
  expect("string", v.string, std::string("A"));

  // A count that names a value: two strings, a block of two bytes, no nested record.
  const std::vector<std::uint8_t> counted = tslv::test::hex("40 02 07 02 41 00 42 00 01 02");
  tslv::codec::Reader second(counted.data(), counted.size());
  every_kind::Counted c;
  expect("the counted record", every_kind::decode(second, c), true);
  expect("n", c.n, 2);
  expect("g", c.g, std::vector<std::string>{"A", "B"});
  expect("b", c.b.has_value() && *c.b == std::vector<std::uint8_t>{1, 2}, true);
  expect("r (absent: no bytes left)", c.r.has_value(), false);
  // The same record with one more byte: b takes two, so the byte left is a cut nested record.
  const std::vector<std::uint8_t> cut = tslv::test::hex("40 02 09 02 41 00 42 00 01 02 FF");
  tslv::codec::Reader third(cut.data(), cut.size());
  expect("a record whose nested record is cut", every_kind::decode(third, c), false);
  // The encoder derives n from g's size and writes b with as many bytes.
  c = every_kind::Counted{};
  c.n = 9;
  c.g = {"x", "y", "z"};
  c.b = std::vector<std::uint8_t>{7};
  tslv::codec::Writer writer;
  every_kind::encode(writer, c);
  const std::vector<std::uint8_t> derived = tslv::test::hex("40 02 0A 03 78 00 79 00 7A 00 07 00 00");
  expect("the encoder's count from the vector's size",
         std::vector<std::uint8_t>(writer.data(), writer.data() + writer.size()), derived);

  // A record of values alone, stored at their places on the stack and copied in one block: each
  // value at its place, each form at its size (a negative 16/32 value stored as 0), the optional
  // values up to the first absent one; then the same record with a schema and every optional value,
  // behind it in the same writer. The contents spelled out by hand, each header the streamed writer's.
  every_kind::Fixed f;
  f.byte = 0xFE;
  f.signedChar = -2;
  f.short_ = -2;
  f.unsignedShort = 0x1234;
  f.long_ = -2;
  f.unsignedLong = 0xDEADBEEF;
  f.double_ = 1.0;
  f.shortForm8_16 = 127;
  f.longForm8_16 = 128;
  f.shortForm16_32 = 32767;
  f.longForm16_32 = 32768;
  f.negative16_32 = 0x80000000u;
  f.enum_ = 200;
  f.twipPoint = tslv::gen::TwipPoint{1, 40000};
  f.dateTime = tslv::gen::DateTime{{0x256858}, {0xC17A}};
  f.first = 5;
  f.third = 9;  // not written: second is absent
  every_kind::Fixed g = f;
  g.recordSchema = 7;
  g.second = 40000;
  const std::vector<std::uint8_t> values = tslv::test::hex(
      "FE FE FF FE 12 34 FF FF FF FE DE AD BE EF 3F F0 00 00 00 00 00 00 7F 80 80 7F FF 80 00 80 00 00 00"
      " 80 C8 00 01 80 00 9C 40 00 25 68 58 00 00 C1 7A 00 00 00 05");
  const std::vector<std::uint8_t> more = tslv::test::hex("80 00 9C 40 09");
  tslv::codec::Writer streamed;
  streamed.startRecord(3);
  streamed.writeBlock(values.data(), values.size());
  streamed.endRecord();
  streamed.startRecord(3, 7);
  streamed.writeBlock(values.data(), values.size());
  streamed.writeBlock(more.data(), more.size());
  streamed.endRecord();
  tslv::codec::Writer flat;
  every_kind::encode(flat, f);
  every_kind::encode(flat, g);
  expect("the flat records' bytes", std::vector<std::uint8_t>(flat.data(), flat.data() + flat.size()),
         std::vector<std::uint8_t>(streamed.data(), streamed.data() + streamed.size()));
  if (failures == 0) std::printf("every_kind_values: every value as the bytes say\n");
  return failures == 0 ? 0 : 1;
}
