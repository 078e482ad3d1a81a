// SPDX-License-Identifier: MIT
// The serializer's interfaces live with the other public headers, under include/tslv/.
#pragma once

#include "tslv/istslv.h"
