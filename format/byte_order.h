// SPDX-License-Identifier: MIT
// Big-endian loads and stores: every multi-byte quantity of a TSLV stream is stored most
// significant byte first.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

namespace tslv::format {

// Each is one access of the quantity's width and a byte swap (on a little-endian host), which
// compilers make one move and one swap instruction.
namespace detail {
inline constexpr std::uint16_t swapBytes(std::uint16_t v) noexcept { return static_cast<std::uint16_t>((v >> 8) | (v << 8)); }
inline constexpr std::uint32_t swapBytes(std::uint32_t v) noexcept {
  return ((v & 0xFFu) << 24) | ((v & 0xFF00u) << 8) | ((v >> 8) & 0xFF00u) | (v >> 24);
}
inline constexpr std::uint64_t swapBytes(std::uint64_t v) noexcept {
  return (std::uint64_t{swapBytes(static_cast<std::uint32_t>(v))} << 32) | swapBytes(static_cast<std::uint32_t>(v >> 32));
}
template <class T>
inline constexpr T bigEndian(T v) noexcept {
  static_assert(std::endian::native == std::endian::little || std::endian::native == std::endian::big);
  if constexpr (std::endian::native == std::endian::little) {
    return swapBytes(v);
  } else {
    return v;
  }
}
template <class T>
inline T load(const std::uint8_t* p) noexcept {
  T v;
  std::memcpy(&v, p, sizeof v);
  return bigEndian(v);
}
template <class T>
inline void store(std::uint8_t* p, T v) noexcept {
  v = bigEndian(v);
  std::memcpy(p, &v, sizeof v);
}
}  // namespace detail

inline std::uint16_t loadBigEndian16(const std::uint8_t* p) noexcept { return detail::load<std::uint16_t>(p); }
inline std::uint32_t loadBigEndian32(const std::uint8_t* p) noexcept { return detail::load<std::uint32_t>(p); }
inline std::uint64_t loadBigEndian64(const std::uint8_t* p) noexcept { return detail::load<std::uint64_t>(p); }
inline void storeBigEndian16(std::uint8_t* p, std::uint16_t v) noexcept { detail::store(p, v); }
inline void storeBigEndian32(std::uint8_t* p, std::uint32_t v) noexcept { detail::store(p, v); }
inline void storeBigEndian64(std::uint8_t* p, std::uint64_t v) noexcept { detail::store(p, v); }

inline double doubleFromBits(std::uint64_t bits) noexcept { return std::bit_cast<double>(bits); }
inline std::uint64_t bitsFromDouble(double value) noexcept { return std::bit_cast<std::uint64_t>(value); }

}  // namespace tslv::format
