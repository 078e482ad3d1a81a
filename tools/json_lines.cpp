// SPDX-License-Identifier: MIT
#include "json_lines.h"

#include "json_depth_limit.h"

#include <rapidjson/error/en.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <new>
#include <optional>

namespace tslv::tool {

void failLine(std::string message) { throw LineError{std::move(message)}; }

namespace {

// Numbers are handed over as text, for the standard library to convert. The parse is iterative: its
// stack is memory of its own, never the thread's.
constexpr unsigned kParseFlags =
    rapidjson::kParseNumbersAsStringsFlag | rapidjson::kParseStopWhenDoneFlag | rapidjson::kParseIterativeFlag;

// Stands between RapidJSON's parser and the document: converts numbers, and ends the parse of a line
// nested deeper than what reads the document is made for.
template <typename Handler>
class NumbersAndDepth : public DepthLimit<Handler> {
 public:
  using DepthLimit<Handler>::DepthLimit;
  bool badNumber() const noexcept { return badNumber_; }

  bool RawNumber(const char* text, rapidjson::SizeType length, bool) {
    const char* end = text + length;
    if (std::find_if(text, end, [](char c) { return c == '.' || c == 'e' || c == 'E'; }) == end) {
      if (*text == '-') {
        std::int64_t value = 0;
        const auto [at, error] = std::from_chars(text, end, value);
        if (error == std::errc() && at == end) return this->next_.Int64(value);
      } else {
        std::uint64_t value = 0;
        const auto [at, error] = std::from_chars(text, end, value);
        if (error == std::errc() && at == end) return this->next_.Uint64(value);
      }
    }
    double value = 0;
    const auto [at, error] = std::from_chars(text, end, value);
    badNumber_ = error != std::errc() || at != end;
    return !badNumber_ && this->next_.Double(value);
  }

 private:
  bool badNumber_ = false;
};

}  // namespace

// Parses lines into a document whose memory is kept from line to line: a first block of its own, and
// whatever a larger line needed until the next one.
class JsonLines::Parser {
 public:
  explicit Parser(int deepest)
      : deepest_(deepest), values_(first_, sizeof first_), stack_(stackFirst_, sizeof stackFirst_) {}

  // Ends the last document and gives back what it took beyond the first blocks.
  void release() {
    document_.reset();
    values_.Clear();
    stack_.Clear();
  }

  // The document of the line at text, size bytes followed by a 0; nullptr for a blank line.
  const rapidjson::Value* parse(char* text, std::size_t size) {
    std::size_t first = 0;
    while (first < size && (text[first] == ' ' || text[first] == '\t' || text[first] == '\r')) ++first;
    if (first == size) return nullptr;
    // The last line's document goes before the memory it lives in is taken back.
    document_.reset();
    values_.Clear();
    stack_.Clear();
    Document& document = document_.emplace(&values_, kDocumentStack, &stack_);
    rapidjson::ParseResult parsed;
    bool tooDeep = false;
    bool badNumber = false;
    auto generate = [&](Document& handler) {
      rapidjson::InsituStringStream stream(text + first);
      NumbersAndDepth<Document> limit(handler, deepest_);
      rapidjson::GenericReader<rapidjson::UTF8<>, rapidjson::UTF8<>, Allocator> reader(&stack_);
      parsed = reader.Parse<kParseFlags | rapidjson::kParseInsituFlag>(stream, limit);
      tooDeep = limit.tooDeep();
      badNumber = limit.badNumber();
      return !parsed.IsError();
    };
    document.Populate(generate);
    if (tooDeep) failLine("JSON nested deeper than " + std::to_string(deepest_) + " levels");
    if (badNumber) failLine("a number that a double cannot hold");
    if (parsed.Code() == rapidjson::kParseErrorStringUnicodeSurrogateInvalid) {
      failLine("a lone surrogate escape at column " + std::to_string(first + parsed.Offset() + 1) +
               ", which text cannot hold: give the string's bytes as \"stringBytes\"");
    }
    if (parsed.IsError()) {
      failLine(std::string("not JSON at column ") + std::to_string(first + parsed.Offset() + 1) + ": " +
               rapidjson::GetParseError_En(parsed.Code()));
    }
    return &document;
  }

 private:
  using Allocator = rapidjson::MemoryPoolAllocator<>;
  using Document = rapidjson::GenericDocument<rapidjson::UTF8<>, Allocator, Allocator>;

  // The document's own stack starts this large, in stack_'s first block with the reader's stack
  // beside it: a stack as large as the block would take a block from the heap on every line.
  static constexpr std::size_t kDocumentStack = 1 << 12;

  int deepest_;
  alignas(8) char first_[1 << 16];
  alignas(8) char stackFirst_[1 << 14];
  Allocator values_;
  Allocator stack_;
  std::optional<Document> document_;
};

void TextBuffer::resize(std::size_t count) {
  void* grown = std::realloc(bytes, count);
  if (grown == nullptr) throw std::bad_alloc();
  bytes = static_cast<char*>(grown);
  size = count;
}

JsonLines::JsonLines(std::FILE* in, int deepest) : parser_(std::make_unique<Parser>(deepest)), in_(in) {
  buffer_.resize(1 << 20);
}

JsonLines::JsonLines(const char* text, std::size_t size, int deepest)
    : parser_(std::make_unique<Parser>(deepest)), used_(size), ended_(true) {
  buffer_.resize(size + 1);
  if (size != 0) std::memcpy(buffer_.data(), text, size);
  buffer_.data()[size] = '\0';
}

JsonLines::JsonLines(char* text, std::size_t size, int deepest, std::uint64_t linesBefore)
    : parser_(std::make_unique<Parser>(deepest)), text_(text), used_(size), ended_(true), number_(linesBefore) {}

JsonLines::~JsonLines() = default;

void JsonLines::release() {
  parser_->release();
  constexpr std::size_t kKept = 1 << 20;
  if (in_ == nullptr || buffer_.size <= kKept || used_ - begin_ >= kKept / 2) return;
  std::memmove(buffer_.data(), buffer_.data() + begin_, used_ - begin_);
  used_ -= begin_;
  scanned_ -= begin_;
  begin_ = 0;
  buffer_.resize(kKept);
}

const rapidjson::Value* JsonLines::next() {
  for (;;) {
    char* newline = static_cast<char*>(std::memchr(data() + scanned_, '\n', used_ - scanned_));
    if (newline == nullptr && !ended_) {
      std::memmove(data(), data() + begin_, used_ - begin_);
      used_ -= begin_;
      begin_ = 0;
      scanned_ = used_;
      if (used_ + 1 >= buffer_.size) buffer_.resize(buffer_.size / 2 * 3);
      const std::size_t got = std::fread(data() + used_, 1, buffer_.size - used_ - 1, in_);
      used_ += got;
      read_ += got;
      ended_ = got == 0;
      continue;
    }
    if (newline == nullptr && begin_ == used_) return nullptr;
    const std::size_t end = newline != nullptr ? static_cast<std::size_t>(newline - data()) : used_;
    data()[end] = '\0';
    char* line = data() + begin_;
    const std::size_t size = end - begin_;
    lineSize_ = size;
    begin_ = newline != nullptr ? end + 1 : used_;
    scanned_ = begin_;
    ++number_;
    if (const rapidjson::Value* document = parser_->parse(line, size)) return document;
  }
}

}  // namespace tslv::tool
