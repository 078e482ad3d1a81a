// SPDX-License-Identifier: MIT
#include "utf_transcoding.h"

#include <cstring>

#include "memops/ascii_runs.h"

namespace tslv::format {

namespace {

constexpr char32_t kHighSurrogateFirst = 0xD800;
constexpr char32_t kHighSurrogateLast = 0xDBFF;
constexpr char32_t kLowSurrogateFirst = 0xDC00;
constexpr char32_t kLowSurrogateLast = 0xDFFF;

// Trailing bytes that follow a first byte: 0 for 00..BF (a stray continuation byte counts as a
// sequence of one, which the legality test refuses), 1 for C0..DF, 2 for E0..EF, 3 for F0..F7,
// 4 for F8..FB and 5 for FC..FF.
constexpr std::uint8_t trailingBytes(std::uint8_t first) noexcept {
  return first < 0xC0 ? 0 : first < 0xE0 ? 1 : first < 0xF0 ? 2 : first < 0xF8 ? 3 : first < 0xFC ? 4 : 5;
}

// Subtracted from the plain sum of the shifted bytes of a sequence with t trailing bytes: removes the
// first byte's length marks and the continuation bytes' 0x80 marks.
constexpr char32_t kDecodingCorrection[6] = {0x00000000, 0x00003080, 0x000E2080, 0x03C82080, 0xFA082080, 0x82082080};

// Marks of the first byte of a sequence, by the sequence's length.
constexpr std::uint8_t kFirstByteMark[7] = {0x00, 0x00, 0xC0, 0xE0, 0xF0, 0xF8, 0xFC};

// The well-formed byte sequences of UTF-8, less the restriction after ED that refuses encoded
// surrogates.
bool isLegalSequence(const std::uint8_t* sequence, unsigned length) noexcept {
  if (length > 4) return false;
  const std::uint8_t first = sequence[0];
  if (length == 4 && (sequence[3] < 0x80 || sequence[3] > 0xBF)) return false;
  if (length >= 3 && (sequence[2] < 0x80 || sequence[2] > 0xBF)) return false;
  if (length >= 2) {
    const std::uint8_t second = sequence[1];
    if (second > 0xBF) return false;
    switch (first) {
      case 0xE0:
        if (second < 0xA0) return false;
        break;
      case 0xF0:
        if (second < 0x90) return false;
        break;
      case 0xF4:
        if (second < 0x80 || second > 0x8F) return false;
        break;
      default:
        if (second < 0x80) return false;
        break;
    }
  }
  return !(first >= 0x80 && first < 0xC2) && first <= 0xF4;
}

}  // namespace

TranscodeResult convertUtf16ToUtf8(const char16_t*& sourceCursor, const char16_t* sourceEnd,
                                   std::uint8_t*& targetCursor, std::uint8_t* targetEnd) noexcept {
  const char16_t* source = sourceCursor;
  std::uint8_t* target = targetCursor;
  TranscodeResult result = TranscodeResult::Ok;
  memops::ascii_runs::narrow(source, sourceEnd, target, targetEnd);
  while (source < sourceEnd) {
    const char16_t* start = source;
    char32_t c = *source++;
    if (c >= kHighSurrogateFirst && c <= kHighSurrogateLast && source < sourceEnd) {
      const char32_t low = *source;
      if (low >= kLowSurrogateFirst && low <= kLowSurrogateLast) {
        c = ((c - kHighSurrogateFirst) << 10) + (low - kLowSurrogateFirst) + 0x10000;
        ++source;
      }
    }
    // Every other unit, a lone surrogate included, is a code point of its own.
    const unsigned count = c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
    if (targetEnd - target < static_cast<std::ptrdiff_t>(count)) {
      source = start;
      result = TranscodeResult::TargetExhausted;
      break;
    }
    for (unsigned i = count - 1; i > 0; --i) {
      target[i] = static_cast<std::uint8_t>((c & 0x3F) | 0x80);
      c >>= 6;
    }
    target[0] = static_cast<std::uint8_t>(c | kFirstByteMark[count]);
    target += count;
  }
  sourceCursor = source;
  targetCursor = target;
  return result;
}

TranscodeResult convertUtf8ToUtf16(const std::uint8_t*& sourceCursor, const std::uint8_t* sourceEnd,
                                   char16_t*& targetCursor, char16_t* targetEnd) noexcept {
  const std::uint8_t* source = sourceCursor;
  char16_t* target = targetCursor;
  TranscodeResult result = TranscodeResult::Ok;
  memops::ascii_runs::widen(source, sourceEnd, target, targetEnd);
  while (source < sourceEnd) {
    const unsigned trailing = trailingBytes(*source);
    if (static_cast<std::ptrdiff_t>(trailing) >= sourceEnd - source) {
      result = TranscodeResult::SourceExhausted;
      break;
    }
    if (!isLegalSequence(source, trailing + 1)) {
      result = TranscodeResult::SourceIllegal;
      break;
    }
    // Only sequences of one to four bytes get here.
    char32_t c = 0;
    for (unsigned i = 0; i <= trailing; ++i) {
      c += source[i];
      if (i != trailing) c <<= 6;
    }
    c -= kDecodingCorrection[trailing];
    if (target >= targetEnd) {
      result = TranscodeResult::TargetExhausted;
      break;
    }
    if (c <= 0xFFFF) {
      *target++ = static_cast<char16_t>(c);  // an encoded surrogate yields its unit unchanged
    } else {
      if (targetEnd - target < 2) {
        result = TranscodeResult::TargetExhausted;
        break;
      }
      c -= 0x10000;
      *target++ = static_cast<char16_t>(kHighSurrogateFirst + (c >> 10));
      *target++ = static_cast<char16_t>(kLowSurrogateFirst + (c & 0x3FF));
    }
    source += trailing + 1;
  }
  sourceCursor = source;
  targetCursor = target;
  return result;
}

}  // namespace tslv::format
