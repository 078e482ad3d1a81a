// SPDX-License-Identifier: MIT
// The two forms of a dump: text for people, one JSON object per outermost record for programs (and
// for `tslv encode`, which rebuilds the stream from it).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "output.h"
#include "walker.h"

namespace tslv::tool {

struct PrintOptions {
  // The input's name, shown when a run reads several: a heading line of the text form, a "file"
  // member of each JSON line. Empty: not shown.
  std::string file;
  // The text form's offsets in hex, as xxd shows them.
  bool hexOffsets = false;
};

std::unique_ptr<Sink> makeTextPrinter(Output& out, const PrintOptions& options = {});
std::unique_ptr<Sink> makeJsonPrinter(Output& out, const PrintOptions& options = {});
// The objects of the JSON form built by other means than text (the Python package's dicts):
// json_builder.cpp makes, member for member, the shape that json_printer.cpp writes as text, through
// these calls (RapidJSON's writer's names, and a few besides). A change of the JSON form goes into
// both; the package's tests, which compare its dicts with the tool's lines, say where they differ.
class JsonBuilder {
 public:
  virtual ~JsonBuilder() = default;
  virtual void StartObject() = 0;
  virtual void EndObject() = 0;
  virtual void StartArray() = 0;
  virtual void EndArray() = 0;
  // Keys are string literals.
  virtual void Key(const char* key) = 0;
  virtual void String(const char* text, std::uint32_t length) = 0;
  void String(const char* text) { String(text, static_cast<std::uint32_t>(std::strlen(text))); }
  // A string of the schema (a record's or a value's name), which lives as long as the schema.
  virtual void Name(const std::string& text) = 0;
  virtual void Int64(std::int64_t number) = 0;
  virtual void Uint64(std::uint64_t number) = 0;
  void Uint(unsigned number) { Uint64(number); }
  virtual void Double(double number) = 0;
  virtual void Bool(bool value) = 0;
  virtual void Null() = 0;
  // A string of hex digits (upper case), given as the bytes they show, in pieces.
  virtual void HexBegin() = 0;
  virtual void Hex(const std::uint8_t* bytes, std::size_t count) = 0;
  virtual void HexEnd() = 0;
  // An outermost object (a record, or the trailing bytes) is complete.
  virtual void EndLine() = 0;
};
std::unique_ptr<Sink> makeJsonBuilder(JsonBuilder& builder, const PrintOptions& options = {});
// Prints nothing but the mismatches, one line each, for `tslv check` (prefixed by the file's name
// when given).
std::unique_ptr<Sink> makeMismatchPrinter(Output& out, const PrintOptions& options = {});

}  // namespace tslv::tool
