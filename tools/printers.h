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

// ISO 8601 forms of a stored day number and second count: "2000-01-01" and "13:45:30". False where
// the stored number has no calendar meaning (days outside
// format::kFirstExactDayNumber to kLastExactDayNumber, seconds outside one day).
bool isoDate(std::int64_t day, char (&text)[24]) noexcept;
bool isoTime(std::int64_t seconds, char (&text)[24]) noexcept;

}  // namespace tslv::tool
