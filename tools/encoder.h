// SPDX-License-Identifier: MIT
// `tslv encode`: the JSON form of a dump back into TSLV. Records given as values are written with the
// native codec's Writer (tslv/codec.h), whose bytes are the serializer object's for the same saves;
// records given as hex, and headers of a shape the writer does not make, are put together byte for
// byte.
#pragma once

#include <rapidjson/document.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "output.h"

namespace tslv::tool {

struct EncodeResult {
  bool ok = true;
  std::string error;  // where and what, when not ok
};

// Shown what a run of lines wrote, and where in the output it starts, before it is written out. A
// run ends after any line whose output does not end where its records do (a cut outermost record,
// trailing bytes), so that a walk of it reads each line's records as a walk of that line alone.
// Gives the number of mismatches found. With report, they are told to the user; without, nobody is
// told: such calls find whether a run needs reporting, and come from several threads at once.
using LineCheck =
    std::function<std::uint64_t(const std::uint8_t* bytes, std::size_t size, std::uint64_t offset, bool report)>;

// Reads NDJSON (one record, or the trailing bytes, per line) from in and writes the stream to out.
// progress, when given, is told the bytes read now and then. The lines are encoded by threads
// threads side by side (0: defaultEncodeThreads()), a piece of whole lines each; what is written,
// what check is shown and the first line refused are the same for every count.
EncodeResult encodeStream(std::FILE* in, Output& out, const LineCheck& check = {},
                          const std::function<void(std::uint64_t)>& progress = {}, unsigned threads = 1);
// One a core, and at most 8.
unsigned defaultEncodeThreads() noexcept;
// The same over text in memory.
EncodeResult encodeText(const char* text, std::size_t size, Output& out);

// Encodes JSON objects that are parsed already, each what one line holds, as encodeStream encodes
// lines: for a caller that has objects rather than text (the Python package makes them from dicts).
class ObjectEncoder {
 public:
  explicit ObjectEncoder(Output& out);
  ~ObjectEncoder();
  // False, with error set to what is wrong, when the object cannot be written; what the objects
  // before it wrote stays written.
  bool encode(const rapidjson::Value& object, std::string& error);
  // Writes out what the serializer still holds; false with error set when that fails.
  bool finish(std::string& error);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace tslv::tool
