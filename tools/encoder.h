// SPDX-License-Identifier: MIT
// `tslv encode`: the JSON form of a dump back into TSLV. Records given as values are written through
// the serializer's interface (startRecord, the saves, endRecord), as any client writes them; records
// given as hex, and headers of a shape the writer does not make, are put together byte for byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

#include "output.h"
#include "tslv/platform.h"
#include "tslv/istslv.h"

namespace tslv::tool {

// Makes a new serializer object, as the caller's clients make one.
using SerializerMaker = HRESULT (*)(ISTSLV3** serializer);

struct EncodeResult {
  bool ok = true;
  std::string error;  // where and what, when not ok
};

// Shown what one line wrote, and where in the output it starts, before it is written out.
using LineCheck = std::function<void(const std::uint8_t* bytes, std::size_t size, std::uint64_t offset)>;

// Reads NDJSON (one record, or the trailing bytes, per line) from in and writes the stream to out.
// progress, when given, is told the bytes read after each line.
EncodeResult encodeStream(std::FILE* in, Output& out, SerializerMaker make, const LineCheck& check = {},
                          const std::function<void(std::uint64_t)>& progress = {});
// The same over text in memory.
EncodeResult encodeText(const char* text, std::size_t size, Output& out, SerializerMaker make);

}  // namespace tslv::tool
