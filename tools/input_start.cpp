// SPDX-License-Identifier: MIT
#include "input_start.h"

#include <charconv>
#include <cstring>

#include "format/record_header.h"

namespace tslv::tool {

namespace {

// Skips count bytes: by seeking where the file allows it, else by reading. False at the input's end.
bool skip(std::FILE* file, std::uint64_t count) {
  // One step of 1 GiB fits a long even where that has 32 bits, so longer contents are passed in
  // several seeks.
  constexpr std::uint64_t kStep = 1u << 30;
  bool seekable = true;
  while (count != 0 && seekable) {
    const std::uint64_t step = count < kStep ? count : kStep;
    // A seek that fails, as on a pipe, ends this loop with count still holding what is left, and
    // the reads below consume exactly that much.
    seekable = std::fseek(file, static_cast<long>(step), SEEK_CUR) == 0;
    if (seekable) count -= step;
  }
  static unsigned char sink[1 << 16];
  while (count != 0) {
    const std::size_t want = count < sizeof sink ? static_cast<std::size_t>(count) : sizeof sink;
    const std::size_t got = std::fread(sink, 1, want, file);
    count -= got;
    if (got != want) return false;
  }
  return true;
}

}  // namespace

InputStart skipTo(std::FILE* file, std::uint64_t offset) {
  InputStart where;
  std::uint64_t at = 0;
  while (at < offset) {
    // The header, a byte at a time: not a byte past the offset is read.
    const std::uint64_t start = at;
    std::uint8_t bytes[format::kLargestHeaderSize];
    std::size_t size = 0;
    format::RecordHeader header{};
    bool whole = false;
    while (!whole && at < offset) {
      const int c = std::fgetc(file);
      if (c == EOF) {
        where.ended = std::ferror(file) == 0;
        where.failed = !where.ended;
        return where;
      }
      bytes[size++] = static_cast<std::uint8_t>(c);
      ++at;
      // The header is tried again after each byte, as its length is known only once it decodes.
      whole = format::decodeRecordHeader(bytes, size, header);
    }
    // The offset was reached before the header was complete, so the content length is unknown and
    // size stays 0.
    if (!whole) {
      where.boundary = false;
      where.record = start;
      where.inHeader = true;
      return where;
    }
    const std::uint64_t end = start + header.headerLength + header.contentLength;
    // A record at 100 with a 4-byte header and 50 bytes of contents ends at 154. For offset 120
    // the skip is 16 bytes, and record 100 with size 54 is reported; for offset 154 boundary stays
    // true.
    const std::uint64_t stop = end < offset ? end : offset;
    if (!skip(file, stop - at)) {
      where.ended = std::ferror(file) == 0;
      where.failed = !where.ended;
      return where;
    }
    at = stop;
    if (end > offset) {
      where.boundary = false;
      where.record = start;
      where.size = end - start;
    }
  }
  return where;
}

bool parseOffset(const char* text, std::uint64_t& value) noexcept {
  const char* end = text + std::strlen(text);
  int base = 10;
  // A bare "0x" is not taken as a prefix: it is read as decimal, stops at the x and is refused
  // below.
  if (end - text > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    text += 2;
    base = 16;
  }
  if (text == end) return false;
  const auto [at, error] = std::from_chars(text, end, value, base);
  // The whole text must be used up, so "12k" is refused, as is a number too large for 64 bits.
  return error == std::errc() && at == end;
}

}  // namespace tslv::tool
