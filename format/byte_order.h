// Big-endian loads and stores: every multi-byte quantity of a TSLV stream is stored most
// significant byte first.
#pragma once

#include <bit>
#include <cstdint>

namespace tslv::format {

inline std::uint16_t loadBigEndian16(const std::uint8_t* p) noexcept {
  return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}

inline std::uint32_t loadBigEndian32(const std::uint8_t* p) noexcept {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
         std::uint32_t{p[3]};
}

inline std::uint64_t loadBigEndian64(const std::uint8_t* p) noexcept {
  return (std::uint64_t{loadBigEndian32(p)} << 32) | loadBigEndian32(p + 4);
}

inline void storeBigEndian16(std::uint8_t* p, std::uint16_t v) noexcept {
  p[0] = static_cast<std::uint8_t>(v >> 8);
  p[1] = static_cast<std::uint8_t>(v);
}

inline void storeBigEndian32(std::uint8_t* p, std::uint32_t v) noexcept {
  p[0] = static_cast<std::uint8_t>(v >> 24);
  p[1] = static_cast<std::uint8_t>(v >> 16);
  p[2] = static_cast<std::uint8_t>(v >> 8);
  p[3] = static_cast<std::uint8_t>(v);
}

inline void storeBigEndian64(std::uint8_t* p, std::uint64_t v) noexcept {
  storeBigEndian32(p, static_cast<std::uint32_t>(v >> 32));
  storeBigEndian32(p + 4, static_cast<std::uint32_t>(v));
}

inline double doubleFromBits(std::uint64_t bits) noexcept { return std::bit_cast<double>(bits); }
inline std::uint64_t bitsFromDouble(double value) noexcept { return std::bit_cast<std::uint64_t>(value); }

}  // namespace tslv::format
