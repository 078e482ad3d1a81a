// SPDX-License-Identifier: MIT
// HRESULT helpers.
#pragma once

#include <type_traits>

#include "tslv/platform.h"

namespace tslv {

// Returns from the enclosing function when an HRESULT reports failure. Only an HRESULT is accepted.
#define TSLV_RETURN_IF_FAILED(expr)                                                                 \
  do {                                                                                              \
    static_assert(std::is_same_v<std::remove_cv_t<decltype(expr)>, HRESULT>, "expects an HRESULT"); \
    const HRESULT tslv_hr_ = (expr);                                                                \
    if (FAILED(tslv_hr_)) return tslv_hr_;                                                          \
  } while (false)

}  // namespace tslv
