// SPDX-License-Identifier: MIT
// The options every fuzz target runs with unless its command line gives them. A length or count
// field in the input must never make the serializer allocate what the data does not hold (a count of
// 4 GiB on a 9-byte input), so a single allocation above kLargestAllocation is a finding: libFuzzer
// reports it as out-of-memory with the allocating stack. The inputs and the writer's output are
// capped far below it. libFuzzer reads its flags after LLVMFuzzerInitialize, which may add to them.
#include <cstring>
#include <vector>

namespace {

char kMallocLimit[] = "-malloc_limit_mb=64";

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  static std::vector<char*> arguments;
  for (int i = 0; i < *argc; ++i) {
    if (std::strncmp((*argv)[i], "-malloc_limit_mb=", 17) == 0) return 0;
  }
  arguments.assign(*argv, *argv + *argc);
  arguments.push_back(kMallocLimit);
  arguments.push_back(nullptr);  // argv ends with a null pointer
  *argv = arguments.data();
  *argc += 1;
  return 0;
}
