// SPDX-License-Identifier: MIT
// Hex digit pairs to bytes: how the JSON form of a dump carries bytes that are no value ("hex",
// "rest", "block", "stringBytes", a double's "bits").
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tslv::tool {

enum class HexResult { Ok, OddLength, NotHexDigit };

// Decodes length characters of text, two digits (0-9, A-F, a-f) a byte, into bytes. On OddLength
// bytes is left as it was; on NotHexDigit it holds length / 2 bytes of no meaning.
HexResult bytesFromHex(const char* text, std::size_t length, std::vector<std::uint8_t>& bytes);
// The same into length / 2 bytes at bytes, which may be text itself: each byte is stored after the
// two digits it is made of are read, so a string can be decoded where it stands.
HexResult bytesFromHex(const char* text, std::size_t length, std::uint8_t* bytes) noexcept;

}  // namespace tslv::tool
