// SPDX-License-Identifier: MIT
// `tslv dump --type T[,T...]`: passes on only the records of the chosen types, wherever the walk
// decodes them (outermost, nested by a schema, guessed), each with everything inside it. A chosen
// record's depths are counted from it, so that it prints as an outermost record does (one JSON line
// each); a chosen record inside another chosen record is shown within it.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "walker.h"

namespace tslv::tool {

std::unique_ptr<Sink> makeTypeFilter(Sink& next, std::vector<std::uint16_t> types);

}  // namespace tslv::tool
