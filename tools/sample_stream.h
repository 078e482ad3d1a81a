// SPDX-License-Identifier: MIT
// `tslv sample`: a small stream written through the serializer's interface, as a client writes one.
// It holds a value of the common kinds, nested records with a compact and an extended header, a
// string beyond Latin-1 and a block of every byte value. samples/make_sample.py spells out the same
// bytes independently (samples/written.tslv), and a test compares the two.
#pragma once

#include "tslv/istslv.h"

namespace tslv::tool {

// Starts writer's output afresh (initWrite) and writes the sample into it; the first failure.
HRESULT writeSample(ISTSLV3* writer);

}  // namespace tslv::tool
