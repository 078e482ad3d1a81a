// SPDX-License-Identifier: MIT
// The options every fuzz target runs with unless its command line gives them. A length or count
// field in the input must never make the serializer allocate what the data does not hold (a count of
// 4 GiB on a 9-byte input), so a single allocation above kLargestAllocation is a finding: libFuzzer
// reports it as out-of-memory with the allocating stack. The inputs and the writer's output are
// capped far below it. A target built with TSLV_FUZZ_MAX_LEN takes inputs up to that many bytes
// (libFuzzer's own cap is 4 KB, or the largest seed): what only a long input reaches, such as a
// deeply nested schema file, stays within reach. libFuzzer reads its flags after
// LLVMFuzzerInitialize, which may add to them.
#include <cstring>
#include <vector>

namespace {

char kMallocLimit[] = "-malloc_limit_mb=64";
#ifdef TSLV_FUZZ_MAX_LEN
#define TSLV_FUZZ_TEXT(x) #x
#define TSLV_FUZZ_FLAG(x) "-max_len=" TSLV_FUZZ_TEXT(x)
char kMaxLen[] = TSLV_FUZZ_FLAG(TSLV_FUZZ_MAX_LEN);
#endif

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  static std::vector<char*> arguments;
  bool mallocLimit = false;
  [[maybe_unused]] bool maxLen = false;
  for (int i = 0; i < *argc; ++i) {
    mallocLimit = mallocLimit || std::strncmp((*argv)[i], "-malloc_limit_mb=", 17) == 0;
    maxLen = maxLen || std::strncmp((*argv)[i], "-max_len=", 9) == 0;
  }
  arguments.assign(*argv, *argv + *argc);
  if (!mallocLimit) arguments.push_back(kMallocLimit);
#ifdef TSLV_FUZZ_MAX_LEN
  if (!maxLen) arguments.push_back(kMaxLen);
#endif
  *argc = static_cast<int>(arguments.size());
  arguments.push_back(nullptr);  // argv ends with a null pointer
  *argv = arguments.data();
  return 0;
}
