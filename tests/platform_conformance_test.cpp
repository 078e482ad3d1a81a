// SPDX-License-Identifier: MIT
// The platform's behaviour where callers rely on it, against the stand-in: the cases of
// platform_conformance.h. The same cases run on Windows against the platform itself
// (platform_conformance_platform_test.cpp).
#include "platform_conformance.h"
