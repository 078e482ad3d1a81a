// SPDX-License-Identifier: MIT
// The unit every other figure is read against: a bare call through the interface pointer. Linked into
// each benchmark program, so that each run times its own.
#include <benchmark/benchmark.h>

#include <cstddef>

#include "bench_support.h"

namespace {

using tslv::bench::kValues;
using tslv::bench::reportPerItem;
using tslv::bench::Writer;

// The floor under every call: a method that does next to nothing (it stores one member into
// its argument), called through the same pointer as often.
void BM_reference_get_UnreadBytesForCurRec(benchmark::State& state) {
  Writer writer;
  if (!writer.ok()) return state.SkipWithError("cannot create");
  ULONG unread = 0;
  for (auto _ : state) {
    for (std::size_t i = 0; i < kValues; ++i) writer->get_UnreadBytesForCurRec(&unread);
  }
  benchmark::DoNotOptimize(unread);
  reportPerItem(state, kValues);
}
BENCHMARK(BM_reference_get_UnreadBytesForCurRec);

}  // namespace
