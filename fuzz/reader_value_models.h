// SPDX-License-Identifier: MIT
// What each load of fuzz_reader's script should give, worked out from the format's rules and the
// reads that the interface names for it, over the main stream as MainStreamModel serves it:
//   - a fixed-width value and each header field: one Read of its width; fewer bytes than asked is the
//     end of the data (isEnd -1), the bytes that came the value's most significant ones;
//   - the 8/16 and 16/32 forms: one Read per unit, a unit that comes short ends the load with 0;
//   - a legacy string: a Read of 1 byte, then Reads of 1 byte up to its terminator or to a Read that
//     delivers none (a Read that delivers fewer bytes than asked is not the end of the data until
//     then), a Seek back by the m bytes that came, to the value's first byte, and the value read again
//     whole: Reads of what is left of the m bytes until all came or one delivers none; the unread
//     count follows the position throughout;
//   - a length-prefixed string: its 4-byte count in one Read (fewer is a failure), a count of 1
//     skipped by a Seek of 1, and the counted bytes in Reads of the serializer's choosing, each for
//     no more than what is left of the count, as one read of the whole count: it ends with the count,
//     or where a Read comes short;
//   - the dates: 4-byte loads of the day number and the time, joined by the platform.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "tslv/platform.h"
#include "reader_stream_model.h"
#include "tslv/istslv.h"

namespace tslv::fuzz {

// What the object holds about its input besides the position.
struct ReadingState {
  std::int64_t unread = 0;  // the unread count; the object shows its low 32 bits
  ULONG stringMode = 0;     // bit 4 of the flag byte of the last header whose type word came whole
};

struct LoadModel {
  bool failed = false;
  bool isEnd = false;
};

struct HeaderModel {
  bool failed = false;
  bool isEnd = false;
  enum Shape { complete, cutTypeWord, cutField } shape = complete;
  TSLVHeaderDataTag hdr{};
};

// What a string load gives.
struct StringModel {
  bool failed = false;   // the main stream failed, or the first byte or the count did not come whole
  bool hasText = false;  // the sink receives a text, possibly the empty one
  std::u16string text = {};
};

// Which stored values a date load takes.
enum DateParts : unsigned { kDayPart = 1, kTimePart = 2 };

struct DateModel {
  LoadModel load;
  bool known = false;  // false where the fields lie outside what the model converts
  DATE value = 0;
  std::int32_t dayNumber = 0;
  std::int32_t seconds = 0;
};

// The first width bytes as a big-endian number, those beyond delivered taken as 0.
std::uint64_t bigEndian(const BYTE* bytes, ULONG delivered, ULONG width);

class ValueModels {
 public:
  ValueModels(MainStreamModel& stream, ReadingState& state) : stream_(stream), state_(state) {}

  LoadModel fixedLoad(ULONG width, std::uint64_t* value);
  LoadModel form8_16(std::uint32_t* value);
  LoadModel form16_32(std::uint32_t* value);
  LoadModel twipGroup(std::uint32_t* members, int count);
  HeaderModel header();
  StringModel string();
  DateModel date(unsigned parts);

 private:
  // One Read of a unit of width bytes, its delivered bytes counted off; false when it failed.
  bool unit(ULONG width, Unit* read);
  StringModel legacyString();
  StringModel lengthPrefixedString();

  MainStreamModel& stream_;
  ReadingState& state_;
};

}  // namespace tslv::fuzz
