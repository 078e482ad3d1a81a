// SPDX-License-Identifier: MIT
// What generated code does at its edges, on the header of edges.schema.json (namespace edges), built
// by schema_edges_test.py under each compiler:
//   - decode replaces the whole struct: nothing stays from the record decoded before;
//   - a failed decode reports the record, the value's path, the offset and the reason, and leaves
//     the reader at the failing record's start;
//   - records that may hold themselves encode when made empty, and input nested past
//     tslv::gen::kDeepestRecords is refused rather than read by unbounded recursion;
//   - forEachValue names every value in order, with its kind.
// Exit status 0 when all hold; each failure is a line on stderr.
#include "edges.tslv.h"

#include <cstdio>
#include <string>
#include <vector>

#include "tests/test_bytes.h"

namespace {

int failures = 0;

void expect(bool holds, const std::string& what) {
  if (holds) return;
  std::fprintf(stderr, "edge_checks: %s\n", what.c_str());
  ++failures;
}

template <class T>
std::vector<std::uint8_t> encoded(const T& value) {
  tslv::codec::Writer writer;
  edges::encode(writer, value);
  return std::vector<std::uint8_t>(writer.data(), writer.data() + writer.size());
}

template <class T>
bool decodeFrom(const std::vector<std::uint8_t>& bytes, T& value) {
  tslv::codec::Reader reader(bytes.data(), bytes.size());
  return edges::decode(reader, value);
}

void decodeReplaces() {
  edges::Order two;
  two.id = 7;
  two.items = {{"a", 1}, {"b", 2}};
  two.note = "urgent";
  edges::Order plain;
  plain.id = 8;
  plain.items = {{"c", 3}};
  edges::Order back;
  expect(decodeFrom(encoded(two), back) && decodeFrom(encoded(two), back), "an order decoded twice");
  expect(back.items.size() == 2, "an order decoded twice holds " + std::to_string(back.items.size()) + " items, not 2");
  expect(decodeFrom(encoded(plain), back) && !back.note.has_value() && back.items.size() == 1,
         "an order without a note keeps the note before");

  edges::Node parent;
  parent.label = 1;
  edges::Node child;
  child.label = 2;
  parent.child = child;
  edges::Node leaf;
  leaf.label = 3;
  edges::Node node;
  expect(decodeFrom(encoded(parent), node) && node.child.has_value(), "a node with a child");
  expect(decodeFrom(encoded(leaf), node) && !node.child.has_value(), "a node decoded after one with a child keeps it");

  edges::AnyRecord any;
  expect(decodeFrom(encoded(two), any) && decodeFrom(encoded(two), any), "an AnyRecord decoded twice");
  expect(any.holds<edges::Order>() && any.get<edges::Order>()->items.size() == 2, "an AnyRecord decoded twice");
  // A failed decode leaves no value of the record before either.
  edges::Order failed = two;
  const std::vector<std::uint8_t> other = tslv::test::hex("40 06 01 05");
  expect(!decodeFrom(other, failed) && failed.items.empty(), "a failed decode keeps the items before");
}

struct ErrorCase {
  const char* what;
  const char* hex;
  tslv::gen::DecodeReason reason;
  std::size_t recordOffset;
  std::uint16_t recordType;
  std::size_t offset;
  const char* path;
  void (*check)(const ErrorCase&);
};

template <class T>
void checkError(const ErrorCase& c) {
  // Two whole records first, so that offsets count from the range's start.
  std::vector<std::uint8_t> bytes = tslv::test::hex("00 09 00 09");
  const std::vector<std::uint8_t> failing = tslv::test::hex(c.hex);
  bytes.insert(bytes.end(), failing.begin(), failing.end());
  tslv::codec::Reader reader(bytes.data(), bytes.size());
  tslv::codec::Header skipped;
  reader.readHeader(skipped);
  reader.readHeader(skipped);
  T value;
  tslv::gen::DecodeError error;
  const bool decoded = edges::decode(reader, value, error);
  const std::string what = c.what;
  expect(!decoded && !reader.ok(), what + ": decoded");
  expect(reader.position() == 4,
         what + ": the reader stands at " + std::to_string(reader.position()) + ", not at the failing record's start");
  expect(error.reason == c.reason, what + ": reason " + tslv::gen::reasonName(error.reason));
  expect(error.recordOffset == c.recordOffset + 4 && error.recordType == c.recordType,
         what + ": record type " + std::to_string(error.recordType) + " at " + std::to_string(error.recordOffset));
  expect(error.offset == c.offset + 4, what + ": offset " + std::to_string(error.offset));
  expect(error.path == c.path, what + ": path \"" + error.path + "\"");
  const std::string where =
      c.reason == tslv::gen::DecodeReason::headerCut
          ? "the range ends inside the header at 4"
          : "record type " + std::to_string(c.recordType) + " at " + std::to_string(c.recordOffset + 4) + ": ";
  expect(error.text.find(where) == 0, what + ": text \"" + error.text + "\"");
}

// The first record of each stream fails; the reports name the innermost record being read.
const ErrorCase kErrors[] = {
    {"the second item's qty cut", "40 01 0C 00000001 02 6100 0001 6200 00", tslv::gen::DecodeReason::cut, 0, 1, 14,
     "order.items[1].qty", &checkError<edges::Order>},
    {"a node where an order is asked for", "40 06 01 05", tslv::gen::DecodeReason::otherType, 0, 6, 0, "",
     &checkError<edges::Order>},
    {"a byte left over", "40 07 02 00 FF", tslv::gen::DecodeReason::leftover, 0, 7, 4, "tree",
     &checkError<edges::Tree>},
    {"a negative count", "40 07 01 FF", tslv::gen::DecodeReason::negative, 0, 7, 4, "tree.kids",
     &checkError<edges::Tree>},
    {"a nested record of a type not allowed", "40 06 03 01 00 07", tslv::gen::DecodeReason::typeNotAllowed, 0, 6, 4,
     "node.child", &checkError<edges::Node>},
    {"a nested record longer than what is left", "40 06 04 01 40 06 09", tslv::gen::DecodeReason::tooLong, 0, 6, 4,
     "node.child", &checkError<edges::Node>},
    {"a nested header cut", "40 06 02 01 80", tslv::gen::DecodeReason::noHeader, 0, 6, 4, "node.child",
     &checkError<edges::Node>},
    {"a string without a terminator in a nested order", "40 08 13 01 0001000100010001 40 01 06 00000001 01 61 AA",
     tslv::gen::DecodeReason::noTerminator, 12, 1, 20, "box.inner.items[0].sku", &checkError<edges::Box>},
    {"a twip rectangle cut in its third twip", "40 08 06 01 0001 0001 00", tslv::gen::DecodeReason::cut, 0, 8, 4,
     "box.at", &checkError<edges::Box>},
    {"a header cut", "40", tslv::gen::DecodeReason::headerCut, 0, 0, 0, "", &checkError<edges::AnyRecord>},
    {"a record longer than the range", "40 07 05 00", tslv::gen::DecodeReason::tooLong, 0, 7, 0, "",
     &checkError<edges::AnyRecord>},
};

void decodeErrors() {
  for (const ErrorCase& c : kErrors) c.check(c);
  const std::vector<std::uint8_t> cut = tslv::test::hex("40 01 0C 00000001 02 6100 0001 6200 00");
  tslv::codec::Reader reader(cut.data(), cut.size());
  edges::Order order;
  tslv::gen::DecodeError error;
  edges::decode(reader, order, error);
  expect(
      error.text == "record type 1 at 0: value \"order.items[1].qty\" (short) cut short: 1 byte(s) left in the record",
      "the text of a cut value: " + error.text);
}

void selfContaining() {
  // Made empty, a node has no child and a tree no kids: both encode, and read back the same.
  edges::Node node;
  edges::Node nodeBack;
  expect(decodeFrom(encoded(node), nodeBack) && nodeBack == node, "an empty node");
  edges::Tree tree;
  tree.k = 2;
  tree.kids.resize(2);
  edges::Tree treeBack;
  expect(decodeFrom(encoded(tree), treeBack) && treeBack == tree, "a tree of two kids");
  // A link must hold a link or a node: made empty it holds a node, the alternative that ends.
  edges::Link link;
  edges::Link linkBack;
  expect(decodeFrom(encoded(link), linkBack) && linkBack == link, "an empty link");
  // Nested as deep as allowed, then one deeper.
  for (const int depth : {tslv::gen::kDeepestRecords, tslv::gen::kDeepestRecords + 1}) {
    edges::Node chain;
    for (int i = 1; i < depth; ++i) {
      edges::Node outer;
      outer.child = std::move(chain);
      chain = std::move(outer);
    }
    edges::Node back;
    tslv::gen::DecodeError error;
    const std::vector<std::uint8_t> bytes = encoded(chain);
    tslv::codec::Reader reader(bytes.data(), bytes.size());
    const bool decoded = edges::decode(reader, back, error);
    const bool deep = depth > tslv::gen::kDeepestRecords;
    expect(decoded != deep, "a chain of " + std::to_string(depth) + " nodes: " + error.text);
    expect(!deep || error.reason == tslv::gen::DecodeReason::tooDeep, "too deep a chain: " + error.text);
  }
}

void reflection() {
  edges::Order order;
  order.items = {{"a", 1}};
  std::string seen;
  forEachValue(order, [&seen](const tslv::gen::ValueInfo& info, const auto& member) {
    (void)member;
    seen += std::string(info.name) + ":" + tslv::gen::kindName(info.kind) + (info.optional ? "?" : "") + " ";
  });
  expect(seen == "id:long n:byte items:group note:string? ", "forEachValue of an order: " + seen);
  seen.clear();
  forEachValue(order.items[0], [&seen](const tslv::gen::ValueInfo& info, auto& member) {
    if constexpr (std::is_same_v<std::decay_t<decltype(member)>, std::string>) member = "z";
    seen += info.name;
  });
  expect(seen == "skuqty" && order.items[0].sku == "z", "forEachValue of an item, writing: " + seen);
}

}  // namespace

int main() {
  decodeReplaces();
  decodeErrors();
  selfContaining();
  reflection();
  if (failures == 0) std::printf("edge_checks: all hold\n");
  return failures == 0 ? 0 : 1;
}
