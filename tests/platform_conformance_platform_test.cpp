// SPDX-License-Identifier: MIT
// The cases of platform_conformance.h against the platform itself, the oracle of the stand-in's
// behaviour (platform_conformance_test.cpp runs them natively).
#include "platform_conformance.h"
