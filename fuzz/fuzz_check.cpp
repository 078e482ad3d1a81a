// SPDX-License-Identifier: MIT
#include "fuzz_check.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>

namespace tslv::fuzz {

namespace {

// Reports a failed check on stderr and aborts the process, adding the run that a live DescribedRun
// has registered through these two pointers.
const char* describedTarget = "fuzz target";
const RunDescription* describedRun = nullptr;

}  // namespace

// Stores addresses only: run must outlive this object, and target must stay valid even longer,
// since the destructor leaves describedTarget set.
DescribedRun::DescribedRun(const char* target, const RunDescription& run) noexcept {
  describedTarget = target;
  describedRun = &run;
}

DescribedRun::~DescribedRun() { describedRun = nullptr; }

void checkFailed(const char* file, int line, const char* condition, const char* format, ...) {
  // Cuts the path at its last slash: "fuzz/a.cpp" prints as "a.cpp".
  const char* slash = std::strrchr(file, '/');
  std::fprintf(stderr, "\n%s: check failed at %s:%d: %s\n", describedTarget, slash != nullptr ? slash + 1 : file, line,
               condition);
  if (format != nullptr) {
    std::va_list args;
    va_start(args, format);
    std::fputs("  ", stderr);
    std::vfprintf(stderr, format, args);
    std::fputs("\n", stderr);
    va_end(args);
  }
  // Runs last, so the failure is already reported should describe itself crash.
  if (describedRun != nullptr) describedRun->describe(stderr);
  std::abort();
}

}  // namespace tslv::fuzz
