// SPDX-License-Identifier: MIT
// The NDJSON input of `tslv encode`: one JSON document a line, from a file or from memory, each
// parsed where it stands in the reader's buffer. Numbers are converted by the standard library,
// exactly (RapidJSON 1.1's own full-precision conversion reads out of bounds on some long numbers),
// and a line nested deeper than the reader's limit is refused; the parse is iterative, so no line
// can exhaust the stack. Memory is bounded by the longest line, not by the input.
#pragma once

#include <rapidjson/document.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace tslv::tool {

// What is wrong with the current line: thrown by the reader for text that is not JSON, and by the
// code that makes something of a line's document; caught where the line's number is known.
struct LineError {
  std::string message;
};

[[noreturn]] void failLine(std::string message);

// Text of a growing size. Grown by realloc, which moves a large block by remapping its pages rather
// than copying them, and whose new room is not touched until a line fills it: a line of 1 GB costs
// about 1 GB.
struct TextBuffer {
  char* bytes = nullptr;
  std::size_t size = 0;
  TextBuffer() = default;
  TextBuffer(const TextBuffer&) = delete;
  TextBuffer& operator=(const TextBuffer&) = delete;
  ~TextBuffer() { std::free(bytes); }
  char* data() noexcept { return bytes; }
  void resize(std::size_t count);  // keeps the bytes; throws std::bad_alloc
  void free() noexcept {
    std::free(bytes);
    bytes = nullptr;
    size = 0;
  }
};

class JsonLines {
 public:
  // Reads from in, which stays the caller's; documents nest at most deepest levels.
  JsonLines(std::FILE* in, int deepest);
  // Reads a copy of size bytes of text.
  JsonLines(const char* text, std::size_t size, int deepest);
  // Reads size bytes of text where they stand, which must be followed by one more byte the reader may
  // write, and which stay the caller's; the lines are counted on from linesBefore.
  JsonLines(char* text, std::size_t size, int deepest, std::uint64_t linesBefore);
  ~JsonLines();
  JsonLines(const JsonLines&) = delete;
  JsonLines& operator=(const JsonLines&) = delete;

  // The document of the next line that is not blank (spaces, tabs and a CR), which lasts until the
  // next call; nullptr at the end of the input. Throws LineError for a line that is not JSON.
  const rapidjson::Value* next();
  // Ends the last line's document, and gives back the memory a long line took (beyond 1 MiB).
  void release();
  // The number of the line last read, counted from 1; blank lines count.
  std::uint64_t number() const noexcept { return number_; }
  // The size of the line last read, in bytes.
  std::size_t lineSize() const noexcept { return lineSize_; }
  // The bytes read from the file so far.
  std::uint64_t bytesRead() const noexcept { return read_; }
  // True when reading the file failed (rather than ended).
  bool failed() const noexcept { return in_ != nullptr && std::ferror(in_) != 0; }

 private:
  class Parser;

  std::unique_ptr<Parser> parser_;
  std::FILE* in_ = nullptr;
  char* data() noexcept { return text_ != nullptr ? text_ : buffer_.data(); }

  // Lines are parsed where they stand; one spare byte always follows what was read, for the
  // terminator of the last line.
  TextBuffer buffer_;
  char* text_ = nullptr;     // the caller's text, read in place, instead of buffer_
  std::size_t begin_ = 0;    // of the next line
  std::size_t used_ = 0;     // bytes read
  std::size_t scanned_ = 0;  // searched for a newline up to here
  bool ended_ = false;
  std::uint64_t number_ = 0;
  std::uint64_t read_ = 0;
  std::size_t lineSize_ = 0;
};

}  // namespace tslv::tool
