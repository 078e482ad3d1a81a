// SPDX-License-Identifier: MIT
// The platform pieces live with the other public headers, under include/tslv/.
#pragma once

#include "tslv/platform.h"
