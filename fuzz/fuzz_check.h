// SPDX-License-Identifier: MIT
// The checks of the fuzz targets. A check that fails prints what failed and where, then what the run
// was doing (the operations so far, the model's state: whatever the run that is being described
// tells), and aborts, so that libFuzzer keeps the input that led there.
#pragma once

#include <cstdio>

namespace tslv::fuzz {

// What a target's run tells about itself when one of its checks fails.
class RunDescription {
 public:
  virtual void describe(std::FILE* out) const = 0;

 protected:
  ~RunDescription() = default;
};

// Makes a run the one that failed checks describe, for as long as this lives. One run at a time:
// libFuzzer runs one input after the other on one thread.
class DescribedRun {
 public:
  DescribedRun(const char* target, const RunDescription& run) noexcept;
  ~DescribedRun();
  DescribedRun(const DescribedRun&) = delete;
  DescribedRun& operator=(const DescribedRun&) = delete;
};

// Reports a failed check: the condition's text, then the printf-style details if there are any.
[[noreturn]] void checkFailed(const char* file, int line, const char* condition, const char* format = nullptr, ...);

}  // namespace tslv::fuzz

#define CHECK(condition, ...)                                                                               \
  do {                                                                                                      \
    if (!(condition)) ::tslv::fuzz::checkFailed(__FILE__, __LINE__, #condition __VA_OPT__(, ) __VA_ARGS__); \
  } while (false)
