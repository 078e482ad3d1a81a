// SPDX-License-Identifier: MIT
// `tslv dump --offset N`: the input read from byte N on, as xxd -s and asn1parse -offset read it.
// Getting there walks the outermost headers before N (skipping their contents), so that an N that
// is not where an outermost record starts can be reported as such.
#pragma once

#include <cstdint>
#include <cstdio>

namespace tslv::tool {

struct InputStart {
  bool boundary = true;      // an outermost record starts at the offset (or the stream ends there)
  std::uint64_t record = 0;  // otherwise: where the record that holds the offset starts,
  std::uint64_t size = 0;    // and its size, header included (as its header announces)
  bool inHeader = false;     // the offset is inside that record's header (its size then unknown)
  bool ended = false;        // the input ends before the offset
  bool failed = false;       // reading failed; errno tells why
};

// Reads file from where it stands (its offset 0) to offset, which is where it then stands.
InputStart skipTo(std::FILE* file, std::uint64_t offset);

// "4096" or "0x1000" (as xxd and asn1parse take them). False for anything else.
bool parseOffset(const char* text, std::uint64_t& value) noexcept;

}  // namespace tslv::tool
