// SPDX-License-Identifier: MIT
// Big-endian loads and stores: every multi-byte quantity of a TSLV stream is stored most
// significant byte first.
#pragma once

#include <cstdint>
#include <cstring>
#if defined(__has_include)
#if __has_include(<version>)
#include <version>
#endif
#endif
#if defined(__cpp_lib_endian) || defined(__cpp_lib_bit_cast) || defined(__cpp_lib_bitops)
#include <bit>
#endif

namespace tslv::format {

// These headers also build as C++17, for the codec that clients include (tslv/codec.h): where the
// library has no std::endian, std::bit_cast or std::rotl, the fallbacks below compute the same.
namespace detail {
#if defined(__cpp_lib_endian)
inline constexpr bool kLittleEndianHost = std::endian::native == std::endian::little;
static_assert(kLittleEndianHost || std::endian::native == std::endian::big);
#elif defined(__BYTE_ORDER__) && defined(__ORDER_LITTLE_ENDIAN__) && defined(__ORDER_BIG_ENDIAN__)
inline constexpr bool kLittleEndianHost = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__;
static_assert(kLittleEndianHost || __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__);
#elif defined(_WIN32)
inline constexpr bool kLittleEndianHost = true;  // every Windows target is little-endian
#else
#error "the byte order of this host is unknown"
#endif

// v rotated left by count (0 to 63) bits; compilers make one rotate instruction of either form.
inline constexpr std::uint64_t rotateLeft(std::uint64_t v, int count) noexcept {
#if defined(__cpp_lib_bitops)
  return std::rotl(v, count);
#else
  const unsigned n = static_cast<unsigned>(count) & 63u;
  return (v << n) | (v >> ((64u - n) & 63u));
#endif
}
}  // namespace detail

// Each is one access of the quantity's width and a byte swap (on a little-endian host), which
// compilers make one move and one swap instruction.
namespace detail {
inline constexpr std::uint16_t swapBytes(std::uint16_t v) noexcept {
  return static_cast<std::uint16_t>((v >> 8) | (v << 8));
}
inline constexpr std::uint32_t swapBytes(std::uint32_t v) noexcept {
  return ((v & 0xFFu) << 24) | ((v & 0xFF00u) << 8) | ((v >> 8) & 0xFF00u) | (v >> 24);
}
inline constexpr std::uint64_t swapBytes(std::uint64_t v) noexcept {
  return (std::uint64_t{swapBytes(static_cast<std::uint32_t>(v))} << 32) |
         swapBytes(static_cast<std::uint32_t>(v >> 32));
}
template <class T>
inline constexpr T bigEndian(T v) noexcept {
  if constexpr (kLittleEndianHost) {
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

static_assert(sizeof(double) == 8, "a double is stored as its 64 bits");
#if defined(__cpp_lib_bit_cast)
inline double doubleFromBits(std::uint64_t bits) noexcept { return std::bit_cast<double>(bits); }
inline std::uint64_t bitsFromDouble(double value) noexcept { return std::bit_cast<std::uint64_t>(value); }
#else
inline double doubleFromBits(std::uint64_t bits) noexcept {
  double value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}
inline std::uint64_t bitsFromDouble(double value) noexcept {
  std::uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}
#endif

}  // namespace tslv::format
