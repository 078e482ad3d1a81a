// SPDX-License-Identifier: MIT
// The expected UTF-8 of the text benchmarks, from the platform's converter (the texts hold no lone
// surrogate, so its strict conversion applies).
#include <windows.h>

#include <string>

#include "text_data.h"

namespace tslv::bench {

std::string utf8Of(const OLECHAR* text, std::size_t units) {
  if (units == 0) return {};
  const int length = static_cast<int>(units);
  const int size = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text, length, nullptr, 0, nullptr, nullptr);
  if (size <= 0) return {};
  std::string bytes(static_cast<std::size_t>(size), '\0');
  if (WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text, length, bytes.data(), size, nullptr, nullptr) != size) {
    return {};
  }
  return bytes;
}

}  // namespace tslv::bench
