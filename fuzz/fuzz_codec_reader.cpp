// SPDX-License-Identifier: MIT
// libFuzzer target for the native reader of tslv/codec.h: arbitrary bytes read by the codec and by
// the serializer object, with the check of codec_agreement.h.
//
// Input layout (missing bytes read as 0):
//   byte 0     bit 0: the string mode the reads start in; bits 7-4: the script's length less 1
//   then       the script, one byte a read (codec_agreement.h: a Read, and a block's size)
//   the rest   the data, which the codec reads from a copy of exactly its size
//
// What is checked, whatever the bytes:
//   - the codec never reads outside its range (AddressSanitizer, on the exact-size copy), and no
//     undefined behaviour or leak;
//   - every value, string, block and header it reads whole is the object's, and takes the object's
//     bytes; where it reports cut or noTerminator, the object's load shows the same end;
//   - its walk with readHeader and contents() meets the object's loadHeader walk header for header,
//     and ends where that one ends.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "codec_agreement.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* input, std::size_t size) {
  if (size > (1u << 16)) return 0;
  const std::uint8_t control = size != 0 ? input[0] : 0;
  const std::size_t scriptLength = std::size_t{1} + (control >> 4);
  std::vector<std::uint8_t> script(scriptLength, 0);
  for (std::size_t i = 0; i < scriptLength && 1 + i < size; ++i) script[i] = input[1 + i];
  const std::size_t dataStart = std::min(size, 1 + scriptLength);
  const std::uint8_t* data = input + dataStart;
  const std::size_t dataSize = size - dataStart;
  const bool stringMode = (control & 1) != 0;

  tslv::codec_check::Agreement reads(data, dataSize, stringMode);
  std::string fault = reads.runReads(script);
  if (fault.empty()) {
    tslv::codec_check::Agreement walk(data, dataSize, stringMode);
    fault = walk.runWalk();
  }
  if (!fault.empty()) {
    std::fprintf(stderr, "fuzz_codec_reader: %s\n", fault.c_str());
    std::abort();
  }
  return 0;
}
