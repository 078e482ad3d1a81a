// SPDX-License-Identifier: MIT
// The two forms of a dump: text for people, one JSON object per outermost record for programs (and
// for `tslv encode`, which rebuilds the stream from it).
#pragma once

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
// Prints nothing but the mismatches, one line each, for `tslv check` (prefixed by the file's name
// when given).
std::unique_ptr<Sink> makeMismatchPrinter(Output& out, const PrintOptions& options = {});

}  // namespace tslv::tool
