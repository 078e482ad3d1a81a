// SPDX-License-Identifier: MIT
#include "calendar.h"

namespace tslv::format {

std::int32_t dayOfWeek(std::int32_t dayNumber) noexcept {
  // Widened to 64 bits so that adding 2 cannot overflow; 2451544 (2000-01-01) gives 6, a Saturday.
  return static_cast<std::int32_t>((std::int64_t{dayNumber} + 2) % 7);
}

TimeOfDay secondsToTime(std::int32_t seconds) noexcept {
  // Whole hours, then whole minutes, are subtracted: 3661 gives 1, 61 - 60 and 3661 - 3660.
  return TimeOfDay{seconds / 3600, seconds / 60 - (seconds / 3600) * 60, seconds - (seconds / 60) * 60};
}

std::int32_t timeToSeconds(std::uint16_t hour, std::uint16_t minute, std::uint16_t second) noexcept {
  // No field is range-checked, but even three of 65535 give 239923635, which fits.
  return (std::int32_t{hour} * 60 + minute) * 60 + second;
}

}  // namespace tslv::format
