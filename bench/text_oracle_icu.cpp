// SPDX-License-Identifier: MIT
// The expected UTF-8 of the text benchmarks, from ICU.
#include <unicode/ustring.h>

#include <cstdint>
#include <string>

#include "text_data.h"

namespace tslv::bench {

std::string utf8Of(const OLECHAR* text, std::size_t units) {
  std::string bytes(3 * units + 1, '\0');
  std::int32_t written = 0;
  UErrorCode error = U_ZERO_ERROR;
  u_strToUTF8(bytes.data(), static_cast<std::int32_t>(bytes.size()), &written, text, static_cast<std::int32_t>(units),
              &error);
  if (U_FAILURE(error)) return {};
  bytes.resize(static_cast<std::size_t>(written));
  return bytes;
}

}  // namespace tslv::bench
