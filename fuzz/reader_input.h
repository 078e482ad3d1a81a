// SPDX-License-Identifier: MIT
// fuzz_reader's input: how the data is attached, how a caller's stream behaves, the data, and the
// script of operations that follows it.
//
// Layout (missing bytes read as 0):
//   byte 0     attachment: % 3 = 0 initRead (a copy), 1 initRead2 (a global block, fixed or, with bit 2,
//              moveable), 2 init (a FaultyStream); for the stream, bit 3 answers short reads with
//              S_FALSE and bit 4 makes full reads overstate their count
//   byte 1     the stream's reads, by the low 3 bits: 0 whole; 1 to 5 at most 1, 2, 3, 7 or 1000
//              bytes a Read; 6 and 7 a limit drawn afresh for every Read, the whole byte the seed
//   byte 2     the stream fails from this call on (0: never)
//   bytes 3-4  big-endian split point, modulo (what follows + 1)
//   the rest   stream data up to the split point, then the script: one byte per operation and its
//              argument bytes
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "tests/support/faulty_stream.h"
#include "tslv/platform.h"

namespace tslv::fuzz {

using test::FaultyStream;

enum class Attach { copy, block, stream };

// The attaching call: "initRead", "initRead2" or "init(IStream)".
const char* attachName(Attach how);

// The operations and their arguments, a byte at a time; 0 once they run out.
class Script {
 public:
  Script(const std::uint8_t* at, const std::uint8_t* end) : at_(at), end_(end) {}
  bool more() const { return at_ < end_; }
  BYTE next() { return at_ < end_ ? *at_++ : 0; }

 private:
  const std::uint8_t* at_;
  const std::uint8_t* end_;
};

struct ReaderInput {
  Attach how = Attach::copy;
  bool moveableBlock = false;
  FaultyStream::Faults faults{};  // for the stream
  std::vector<BYTE> data;         // what is attached
  Script script{nullptr, nullptr};
};

ReaderInput decodeReaderInput(const std::uint8_t* input, std::size_t size);

// One line that says how the stream behaves, for the report of a failed check.
void describeFaults(std::FILE* out, const FaultyStream::Faults& faults);

}  // namespace tslv::fuzz
