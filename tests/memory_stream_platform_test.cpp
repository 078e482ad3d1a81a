// SPDX-License-Identifier: MIT
// Our memory stream against the platform's stream on global memory (CreateStreamOnHGlobal): the
// same calls on a stream of each kind, on equal blocks, and every answer compared: HRESULTs,
// counts, reported positions, the bytes read, and after every call the position and the size
// that Stat reports.
//
// Left out, because the platform's stream is not a usable oracle there:
//   - Read and CopyTo while the position stands past the end: Wine's stream then reports the full
//     count and copies bytes from beyond its block.
//   - Positions and sizes of 4 GiB and more: Wine's stream keeps only their low 32 bits.
//   - Seek origins other than SET, CUR and END: Wine's stream answers STG_E_SEEKERROR, ours
//     STG_E_INVALIDFUNCTION as IStream prescribes.
//   - CopyTo into the stream itself of more than 128 bytes: Wine's stream copies in pieces of 128
//     bytes, each read from behind the piece written before; ours copies the bytes as they stood
//     when the call began. The object never copies a stream into itself.
//   - Null buffers: Wine's stream dereferences them.
// Bytes that enter a stream without being written (the gap of a write beyond the end, the growth
// of SetSize) are zeros in ours and whatever GlobalReAlloc left in the platform's, so they are
// not compared; every other byte is.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "com/com_ptr.h"
#include "platform/memory_stream.h"
#include "test_bytes.h"

namespace {

using tslv::ComPtr;
using tslv::test::Bytes;

enum class Kind { read, write, seek, setSize, copyTo, copyToSelf };

// One call. amount: the bytes to read or write, the count to copy, the new size, or the distance
// of a seek from origin.
struct Op {
  Kind kind;
  LONGLONG amount;
  DWORD origin = STREAM_SEEK_SET;
};

// As a count of bytes to copy: 2^64 - 1, everything there is.
constexpr LONGLONG kEverything = -1;

std::ostream& operator<<(std::ostream& out, const Op& op) {
  static const char* const kNames[] = {"Read", "Write", "Seek", "SetSize", "CopyTo", "CopyTo(itself)"};
  static const char* const kOrigins[] = {"SET", "CUR", "END"};
  out << kNames[static_cast<int>(op.kind)] << '(' << op.amount;
  if (op.kind == Kind::seek) out << ", " << kOrigins[op.origin];
  return out << ')';
}

// Bytes of a block or of a write: different for every call, so that a byte from the wrong place shows.
Bytes pattern(std::size_t n, unsigned salt) {
  Bytes bytes(n);
  for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<BYTE>(salt * 37 + i * 11 + 1);
  return bytes;
}

HGLOBAL moveableBlockWith(const Bytes& bytes) {
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, bytes.size());
  if (block != nullptr && !bytes.empty()) {
    std::memcpy(GlobalLock(block), bytes.data(), bytes.size());
    GlobalUnlock(block);
  }
  return block;
}

// A stream of ours and one of the platform's on blocks with the same bytes, each the owner of its
// block, and what the comparison knows of them: the position, and which bytes have a value both
// must agree on.
struct StreamPair {
  explicit StreamPair(const Bytes& initial) : known(initial.size(), true) {
    tslv::MemoryStream* raw = nullptr;
    EXPECT_EQ(tslv::createMemoryStream(moveableBlockWith(initial), initial.size(), true, &raw), S_OK);
    ours = ComPtr<IStream>::adopt(raw);
    IStream* platform = nullptr;
    EXPECT_EQ(CreateStreamOnHGlobal(moveableBlockWith(initial), TRUE, &platform), S_OK);
    theirs = ComPtr<IStream>::adopt(platform);
  }

  ComPtr<IStream> ours;
  ComPtr<IStream> theirs;
  std::vector<bool> known;
  ULONGLONG position = 0;
  ULONGLONG size() const { return known.size(); }
};

// What one call answered.
struct Outcome {
  HRESULT hr = E_UNEXPECTED;
  ULONGLONG count = 0;    // bytes read or written; CopyTo's bytes read; Seek's new position
  ULONGLONG written = 0;  // CopyTo's bytes written
  Bytes bytes;            // what Read delivered
  bool operator==(const Outcome&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Outcome& o) {
  out << "hr 0x" << std::hex << static_cast<unsigned long>(o.hr) << std::dec << ", count " << o.count << ", written "
      << o.written << ", bytes";
  for (BYTE b : o.bytes) out << ' ' << static_cast<int>(b);
  return out;
}

// Position and size, as the stream itself reports them.
struct State {
  HRESULT seekHr = E_UNEXPECTED;
  ULONGLONG position = 0;
  HRESULT statHr = E_UNEXPECTED;
  ULONGLONG size = 0;
  DWORD type = 0;
  bool named = true;
  bool operator==(const State&) const = default;
};

std::ostream& operator<<(std::ostream& out, const State& s) {
  return out << "seek hr 0x" << std::hex << static_cast<unsigned long>(s.seekHr) << ", stat hr 0x"
             << static_cast<unsigned long>(s.statHr) << std::dec << ", position " << s.position << ", size " << s.size
             << ", type " << s.type << (s.named ? ", named" : "");
}

State stateOf(IStream* stream) {
  State state;
  LARGE_INTEGER zero;
  zero.QuadPart = 0;
  ULARGE_INTEGER at;
  at.QuadPart = 0xDEAD;
  state.seekHr = stream->Seek(zero, STREAM_SEEK_CUR, &at);
  state.position = at.QuadPart;
  STATSTG stat;
  std::memset(&stat, 0xCC, sizeof stat);
  state.statHr = stream->Stat(&stat, STATFLAG_NONAME);
  state.size = stat.cbSize.QuadPart;
  state.type = stat.type;
  state.named = stat.pwcsName != nullptr;
  return state;
}

Outcome call(IStream* stream, IStream* sink, const Op& op, unsigned salt) {
  Outcome o;
  const auto count = static_cast<ULONGLONG>(op.amount);
  switch (op.kind) {
    case Kind::read: {
      Bytes buffer(static_cast<std::size_t>(count) + 1, 0xEE);
      ULONG n = 0xDEAD;
      o.hr = stream->Read(buffer.data(), static_cast<ULONG>(count), &n);
      o.count = n;
      buffer.resize(std::min<std::size_t>(n, static_cast<std::size_t>(count)));
      o.bytes = buffer;
      break;
    }
    case Kind::write: {
      const Bytes data = pattern(static_cast<std::size_t>(count) + 1, salt);
      ULONG n = 0xDEAD;
      o.hr = stream->Write(data.data(), static_cast<ULONG>(count), &n);
      o.count = n;
      break;
    }
    case Kind::seek: {
      LARGE_INTEGER move;
      move.QuadPart = op.amount;
      ULARGE_INTEGER at;
      at.QuadPart = 0xDEAD;
      o.hr = stream->Seek(move, op.origin, &at);
      o.count = at.QuadPart;
      break;
    }
    case Kind::setSize: {
      ULARGE_INTEGER size;
      size.QuadPart = count;
      o.hr = stream->SetSize(size);
      break;
    }
    case Kind::copyTo:
    case Kind::copyToSelf: {
      ULARGE_INTEGER cb, read, written;
      cb.QuadPart = count;
      read.QuadPart = written.QuadPart = 0xDEAD;
      o.hr = stream->CopyTo(op.kind == Kind::copyTo ? sink : stream, cb, &read, &written);
      o.count = read.QuadPart;
      o.written = written.QuadPart;
      break;
    }
  }
  return o;
}

// Sets the known flags of bytes [at, at + flags.size()) of a pair, those within its size.
void mark(StreamPair& pair, ULONGLONG at, const std::vector<bool>& flags) {
  for (std::size_t i = 0; i < flags.size() && at + i < pair.known.size(); ++i) {
    pair.known[static_cast<std::size_t>(at + i)] = flags[i];
  }
}

// Compares the position and size of both streams of a pair and takes them over; bytes that came
// in without being written are unknown.
void checkState(StreamPair& pair, const char* which) {
  const State ours = stateOf(pair.ours.get());
  const State theirs = stateOf(pair.theirs.get());
  EXPECT_EQ(ours, theirs) << which << ": ours, then the platform's";
  EXPECT_EQ(theirs.seekHr, S_OK);
  EXPECT_EQ(theirs.statHr, S_OK);
  pair.position = theirs.position;
  pair.known.resize(static_cast<std::size_t>(theirs.size), false);
}

// Makes one call on both streams of a pair and compares the answers, known bytes only; returns the
// platform's.
Outcome compareCall(StreamPair& pair, StreamPair& sink, const Op& op, unsigned salt) {
  const ULONGLONG from = pair.position;
  Outcome ours = call(pair.ours.get(), sink.ours.get(), op, salt);
  Outcome theirs = call(pair.theirs.get(), sink.theirs.get(), op, salt);
  for (std::size_t i = 0; i < theirs.bytes.size() && i < ours.bytes.size(); ++i) {
    const auto at = static_cast<std::size_t>(from + i);
    if (at < pair.known.size() && !pair.known[at]) ours.bytes[i] = theirs.bytes[i] = 0;
  }
  EXPECT_EQ(ours, theirs) << "ours, then the platform's";
  return theirs;
}

// Bytes [from, from + n) of a pair's known flags.
std::vector<bool> knownRange(const StreamPair& pair, ULONGLONG from, ULONGLONG n) {
  const auto begin = static_cast<std::size_t>(std::min<ULONGLONG>(from, pair.known.size()));
  const auto end = static_cast<std::size_t>(std::min<ULONGLONG>(from + n, pair.known.size()));
  return std::vector<bool>(pair.known.begin() + static_cast<std::ptrdiff_t>(begin),
                           pair.known.begin() + static_cast<std::ptrdiff_t>(end));
}

// The stream under test and the target of its CopyTo calls, each a pair.
class Comparison {
 public:
  explicit Comparison(const Bytes& initial) : main_(initial), sink_(Bytes{}) { checkAll(); }

  const StreamPair& main() const { return main_; }

  // Makes the call on both streams and compares what they answer and where they then stand.
  void run(const Op& op) {
    ++calls_;
    SCOPED_TRACE(testing::Message() << "call " << calls_ << ": " << op);
    const ULONGLONG from = main_.position;
    const ULONGLONG sinkFrom = sink_.position;
    const Outcome theirs = compareCall(main_, sink_, op, calls_);

    // What the platform's stream did is what the comparison takes as having happened.
    const bool done = SUCCEEDED(theirs.hr);
    const bool copy = op.kind == Kind::copyTo || op.kind == Kind::copyToSelf;
    const std::vector<bool> copied = copy ? knownRange(main_, from, theirs.written) : std::vector<bool>{};
    checkAll();
    if (!done) return;
    if (op.kind == Kind::write) mark(main_, from, std::vector<bool>(static_cast<std::size_t>(theirs.count), true));
    if (op.kind == Kind::copyTo) mark(sink_, sinkFrom, copied);
    if (op.kind == Kind::copyToSelf) mark(main_, from + theirs.count, copied);
  }

  // Reads both streams of both pairs from the start and compares every known byte.
  void compareContents() {
    for (StreamPair* pair : {&main_, &sink_}) {
      SCOPED_TRACE(pair == &main_ ? "contents of the stream" : "contents of the target of CopyTo");
      compareCall(*pair, *pair, {Kind::seek, 0, STREAM_SEEK_SET}, 0);
      pair->position = 0;
      compareCall(*pair, *pair, {Kind::read, static_cast<LONGLONG>(pair->size()) + 1}, 0);
    }
  }

 private:
  void checkAll() {
    checkState(main_, "the stream");
    checkState(sink_, "the target of CopyTo");
  }

  StreamPair main_;
  StreamPair sink_;
  unsigned calls_ = 0;
};

struct Sequence {
  const char* name;
  std::size_t initialSize;
  std::vector<Op> ops;
};

using enum Kind;
constexpr DWORD SET = STREAM_SEEK_SET;
constexpr DWORD CUR = STREAM_SEEK_CUR;
constexpr DWORD END = STREAM_SEEK_END;

std::vector<Op> repeated(const Op& op, int times) { return std::vector<Op>(static_cast<std::size_t>(times), op); }

std::vector<Op> operator+(std::vector<Op> a, const std::vector<Op>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

const Sequence kSequences[] = {
    // The size is the block's before anything is written; reads are short at the end.
    {"BlockOfFive", 5, {{read, 2}, {read, 8}, {read, 8}, {read, 0}}},
    {"BlockOf257", 257, {{read, 256}, {read, 256}, {read, 1}}},
    // A block of 0 bytes grows with each write, across the first reallocations.
    {"EmptyBlockGrows", 0, repeated({write, 1}, 300) + std::vector<Op>{{write, 5000}, {seek, 0, SET}, {read, 6000}}},
    {"ReadsAtTheEnd", 10, {{seek, -3, END}, {read, 8}, {read, 8}, {seek, 10, SET}, {read, 1}, {read, 0}}},
    {"WritesOverwriteAndGrow",
     8,
     {{seek, 2, SET}, {write, 3}, {write, 10}, {seek, -4, CUR}, {write, 2}, {write, 0}, {seek, 0, SET}, {read, 100}}},
    {"SeeksFromEachOrigin",
     16,
     {{seek, 4, SET},
      {seek, 3, CUR},
      {seek, -7, CUR},
      {seek, -1, END},
      {seek, 0, END},
      {seek, 0, SET},
      {seek, 16, CUR},
      {seek, -16, END}}},
    // Refused, with the position left where it was.
    {"SeeksBeforeTheStart",
     6,
     {{seek, 3, SET},
      {seek, -1, SET},
      {seek, -4, CUR},
      {seek, -7, END},
      {seek, -3, CUR},
      {seek, -1, CUR},
      {seek, -6, END},
      {seek, 2, SET},
      {seek, -1000000, CUR},
      {seek, -1000000, END}}},
    // Allowed; the size stays until a write fills the gap.
    {"SeeksPastTheEnd",
     4,
     {{seek, 10, END},
      {seek, 5, CUR},
      {seek, 100, SET},
      {seek, -96, CUR},
      {read, 4},
      {seek, 50, SET},
      {write, 3},
      {seek, 0, SET},
      {read, 60}}},
    {"SetSizeShrinksAndGrows",
     20,
     {{seek, 15, SET},
      {setSize, 10},
      {seek, 5, SET},
      {read, 10},
      {setSize, 30},
      {seek, 0, SET},
      {read, 40},
      {setSize, 0},
      {write, 4},
      {setSize, 256},
      {setSize, 257},
      {setSize, 4},
      {seek, 0, SET},
      {read, 8}}},
    {"CopyToAnotherStream",
     12,
     {{seek, 3, SET}, {copyTo, 4}, {copyTo, 100}, {copyTo, 0}, {seek, 0, SET}, {copyTo, kEverything}, {copyTo, 1}}},
    {"CopyToItself",
     6,
     {{seek, 1, SET},
      {copyToSelf, 3},
      {seek, 0, SET},
      {copyToSelf, 300},
      {seek, 0, SET},
      {copyToSelf, kEverything},
      {seek, 0, END},
      {copyToSelf, 5}}},
};

std::ostream& operator<<(std::ostream& out, const Sequence& sequence) { return out << sequence.name; }

class MemoryStreamAgainstPlatform : public testing::TestWithParam<Sequence> {};

TEST_P(MemoryStreamAgainstPlatform, AnswersAlike) {
  const Sequence& sequence = GetParam();
  Comparison comparison(pattern(sequence.initialSize, 0));
  for (const Op& op : sequence.ops) comparison.run(op);
  comparison.compareContents();
}

INSTANTIATE_TEST_SUITE_P(HandWritten, MemoryStreamAgainstPlatform, testing::ValuesIn(kSequences),
                         [](const testing::TestParamInfo<Sequence>& info) { return std::string(info.param.name); });

// A call chosen at random for the state the pair is in, within what the platform's stream answers
// reliably (see the top of the file).
class OpChooser {
 public:
  explicit OpChooser(std::mt19937& random) : random_(random) {}

  Op next(const StreamPair& pair) {
    const auto size = static_cast<LONGLONG>(pair.size());
    const auto position = static_cast<LONGLONG>(pair.position);
    const bool readable = position <= size;
    for (;;) {
      switch (below(9)) {
        case 0:
        case 1:
          if (readable) return {read, amount()};
          break;
        case 2:
        case 3:
          if (size < kLargestSize) return {write, amount()};
          break;
        case 4:
        case 5: {
          const DWORD origin = static_cast<DWORD>(below(3));
          const LONGLONG base = origin == SET ? 0 : origin == CUR ? position : size;
          // From a little before the start to a little past the end.
          return {seek, static_cast<LONGLONG>(below(static_cast<unsigned>(size + 40))) - base - 8, origin};
        }
        case 6:
          if (size < kLargestSize) return {setSize, static_cast<LONGLONG>(below(static_cast<unsigned>(2 * size + 40)))};
          break;
        case 7:
          if (readable) return {copyTo, below(10) == 0 ? kEverything : amount()};
          break;
        case 8:
          if (readable) {
            const LONGLONG count = below(10) == 0 ? kEverything : amount();
            if (std::min<ULONGLONG>(static_cast<ULONGLONG>(count), size - position) <= kLargestSelfCopy) {
              return {copyToSelf, count};
            }
          }
          break;
      }
    }
  }

 private:
  static constexpr LONGLONG kLargestSize = 1 << 16;
  static constexpr ULONGLONG kLargestSelfCopy = 128;

  unsigned below(unsigned n) { return static_cast<unsigned>(random_() % n); }
  // Mostly a few bytes, now and then enough to make a block grow.
  LONGLONG amount() { return below(8) == 0 ? below(3000) : below(17); }

  std::mt19937& random_;
};

TEST(MemoryStreamAgainstPlatform, RandomSequencesAnswerAlike) {
  std::mt19937 random(20240611);
  OpChooser chooser(random);
  for (int sequence = 0; sequence < 200; ++sequence) {
    SCOPED_TRACE(testing::Message() << "random sequence " << sequence);
    Comparison comparison(pattern(random() % 3 == 0 ? 0 : random() % 600, sequence + 1));
    for (int i = 0; i < 60; ++i) comparison.run(chooser.next(comparison.main()));
    comparison.compareContents();
    if (testing::Test::HasFailure()) break;
  }
}

}  // namespace
