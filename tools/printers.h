// SPDX-License-Identifier: MIT
// The two forms of a dump: text for people, one JSON object per outermost record for programs (and
// for `tslv encode`, which rebuilds the stream from it).
#pragma once

#include <memory>

#include "output.h"
#include "walker.h"

namespace tslv::tool {

std::unique_ptr<Sink> makeTextPrinter(Output& out);
std::unique_ptr<Sink> makeJsonPrinter(Output& out);
// Prints nothing but the mismatches, one line each, for `tslv check`.
std::unique_ptr<Sink> makeMismatchPrinter(Output& out);

}  // namespace tslv::tool
