// SPDX-License-Identifier: MIT
// One pass over a TSLV stream, front to back, decoding records with the pure functions of format/ on
// the bounded buffer of a ReadAheadBuffer. It tells a Sink what it finds: records, their values by
// schema, their contents as bytes where nothing says more, nested records (from the schema, or
// guessed when asked), mismatches against the schema and the bytes at the end that form no record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "read_ahead_buffer.h"
#include "format/header_shape.h"
#include "format/record_header.h"
#include "schema.h"

namespace tslv::tool {

struct HeaderView {
  std::uint64_t offset;
  format::RecordHeader header;
  format::HeaderShape shape;
  std::uint8_t bytes[format::kLargestHeaderSize];
  const RecordEntry* entry;  // from the schema, or nullptr
  bool guessed;              // found by --guess inside contents that nothing describes
};

// A decoded value. Which members are meaningful depends on the item's kind.
struct ValueView {
  const Item* item;
  std::uint64_t offset;
  std::int64_t number[4];  // integers (one), twip groups (in stored order), date: day, time: seconds
  bool wide[4];            // the variable-width forms: stored in the long form although the short would do
  double real;
  const std::uint8_t* bytes;  // strings: their bytes, the legacy terminator and the length prefix excluded
  std::size_t size;
  std::size_t textSize;  // strings: how many of the bytes a reader takes as text (length-prefixed:
                         // those before the first 0; none of a count of 1)
  bool text;             // strings: those bytes are UTF-8 text that a writer of the text stores as they are
  bool noText;           // length-prefixed strings of count 0
};

enum class BytesRole : std::uint8_t { Contents, Block, Rest, StringBytes };

class Sink {
 public:
  virtual ~Sink() = default;
  virtual void beginRecord(const HeaderView& record, int depth) = 0;
  virtual void endRecord(const HeaderView& record, int depth, bool cut) = 0;
  virtual void value(const ValueView& value, int depth) = 0;
  // Bytes shown as they are, in pieces: a record's contents, a block value, what follows a mismatch.
  virtual void beginBytes(BytesRole role, const Item* item, std::uint64_t offset, int depth) = 0;
  virtual void bytes(const std::uint8_t* bytes, std::size_t count, std::uint64_t offset, int depth) = 0;
  virtual void endBytes(BytesRole role, int depth) = 0;
  // A value that is a nested record: the record's own events come in between.
  virtual void beginNested(const Item* item, int depth) = 0;
  virtual void endNested(int depth) = 0;
  virtual void beginGroup(const Item* item, std::uint64_t count, int depth) = 0;
  virtual void beginRepetition(int depth) = 0;
  virtual void endRepetition(int depth) = 0;
  virtual void endGroup(int depth) = 0;
  // Records guessed inside contents: their records come in between.
  virtual void beginGuess(int depth) = 0;
  virtual void endGuess(int depth) = 0;
  virtual void mismatch(const HeaderView& record, std::uint64_t offset, const std::string& what, int depth) = 0;
  // Bytes at the end of the stream too few for a header.
  virtual void trailing(std::uint64_t offset, const std::uint8_t* bytes, std::size_t count) = 0;
  // True for a sink that is told of mismatches only and ignores every other event: the walker may then
  // check a record that fits its entry without telling its values.
  virtual bool onlyMismatches() const noexcept { return false; }
  // False for a sink that ignores the values and bytes of records (those inside a record's
  // contents: value, the bytes, nested records, groups, guesses) but is told of the records and
  // their mismatches: the walker may then take a record that fits its entry, and holds no nested
  // record, without telling its values.
  virtual bool wantsValues() const noexcept { return !onlyMismatches(); }
};

// A sink that keeps to a few of the events: the others do nothing. The printers that show every event
// derive from Sink itself, so that the compiler asks for each.
class PartialSink : public Sink {
 public:
  void beginRecord(const HeaderView&, int) override {}
  void endRecord(const HeaderView&, int, bool) override {}
  void value(const ValueView&, int) override {}
  void beginBytes(BytesRole, const Item*, std::uint64_t, int) override {}
  void bytes(const std::uint8_t*, std::size_t, std::uint64_t, int) override {}
  void endBytes(BytesRole, int) override {}
  void beginNested(const Item*, int) override {}
  void endNested(int) override {}
  void beginGroup(const Item*, std::uint64_t, int) override {}
  void beginRepetition(int) override {}
  void endRepetition(int) override {}
  void endGroup(int) override {}
  void beginGuess(int) override {}
  void endGuess(int) override {}
  void mismatch(const HeaderView&, std::uint64_t, const std::string&, int) override {}
  void trailing(std::uint64_t, const std::uint8_t*, std::size_t) override {}
};

struct WalkOptions {
  const Schema* schema = nullptr;
  int maxDepth = 256;  // the contents of records at this depth are shown as bytes
  bool guess = false;
  // Asked between pieces of output: true ends the walk early (the output cannot be written).
  std::function<bool()> stop;
};

struct WalkResult {
  bool damaged = false;  // a cut header or record at the end
  std::uint64_t damageOffset = 0;
  std::string damage;
  bool readFailed = false;
  std::uint64_t records = 0;
  std::uint64_t mismatches = 0;
};

WalkResult walk(ReadAheadBuffer& source, Sink& sink, const WalkOptions& options);

// The same walk taken one outermost record at a time, for a caller that hands each record on as it
// is complete (the Python package's reader yields them one by one).
class Walk {
 public:
  Walk(ReadAheadBuffer& source, Sink& sink, const WalkOptions& options);
  ~Walk();
  // Walks the next outermost record, or the trailing bytes; false once the walk is over. A damaged
  // end is walked as it is in walk(), and then the walk is over.
  bool step();
  const WalkResult& result() const noexcept;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Whether bytes are UTF-8 text that goes through UTF-16 and back unchanged, with no 0 byte and no
// encoded surrogate: what a JSON string can carry and a string save writes back as the same bytes.
bool isPlainText(const std::uint8_t* bytes, std::size_t size) noexcept;

}  // namespace tslv::tool
