// SPDX-License-Identifier: MIT
#include "reader_input.h"

namespace tslv::fuzz {

// Turns the fuzzer's raw bytes into the settings of one run, and those settings into words for a
// failure report. Input of any length decodes: absent control bytes count as 0, and what follows
// them is divided between stream data and script.
const char* attachName(Attach how) {
  // Indexed by the value of Attach, so the order must follow the enum's.
  static const char* const kNames[] = {"initRead", "initRead2", "init(IStream)"};
  return kNames[static_cast<int>(how)];
}

ReaderInput decodeReaderInput(const std::uint8_t* input, std::size_t size) {
  const auto at = [&](std::size_t i) -> BYTE { return i < size ? input[i] : 0; };
  ReaderInput decoded;
  decoded.how = static_cast<Attach>(at(0) % 3);
  decoded.moveableBlock = (at(0) & 0x04) != 0;
  decoded.faults.shortReadIsFalse = (at(0) & 0x08) != 0;
  decoded.faults.overstatement = (at(0) & 0x10) != 0 ? 3 : 0;
  static constexpr ULONG kLargestReads[6] = {0, 1, 2, 3, 7, 1000};
  const BYTE reads = at(1) & 0x07;
  if (reads < 6) {
    decoded.faults.largestRead = kLargestReads[reads];
  } else {
    decoded.faults.variedReads = true;
    decoded.faults.readSeed = at(1);
  }
  decoded.faults.failFromCall = at(2);
  decoded.faults.readOnly = true;  // nothing but reading is expected of it
  const std::size_t rest = size > 5 ? size - 5 : 0;
  // The + 1 allows a split from 0 to rest and keeps the divisor above 0. With size 15 and bytes 3
  // and 4 being 1 and 2, 258 % 11 gives 5 data bytes and leaves 5 for the script.
  const std::size_t split = ((std::size_t{at(3)} << 8) | at(4)) % (rest + 1);
  const std::uint8_t* data = input + (size > 5 ? 5 : size);
  decoded.data.assign(data, data + split);
  // The data is copied, but the script points into input, which must outlive it.
  decoded.script = Script(data + split, data + rest);
  return decoded;
}

void describeFaults(std::FILE* out, const FaultyStream::Faults& faults) {
  std::fputs("  stream: ", out);
  if (faults.variedReads) {
    std::fprintf(out, "reads of varied sizes (seed %u)", faults.readSeed);
  } else if (faults.largestRead != 0) {
    std::fprintf(out, "reads of at most %u byte%s", faults.largestRead, faults.largestRead == 1 ? "" : "s");
  } else {
    std::fputs("whole reads", out);
  }
  std::fprintf(out, ", fails from call %u, short reads %s%s\n", faults.failFromCall,
               faults.shortReadIsFalse ? "S_FALSE" : "S_OK",
               faults.overstatement != 0 ? ", full reads overstated" : "");
}

}  // namespace tslv::fuzz
