// SPDX-License-Identifier: MIT
#include "progress.h"

#include <sys/stat.h>
#include <sys/types.h>

#ifdef _WIN32
#include <io.h>
#define TSLV_ISATTY _isatty
#define TSLV_FILENO _fileno
#define TSLV_FSTAT _fstat64
using StatBuffer = struct _stat64;
#else
#include <unistd.h>
#define TSLV_ISATTY isatty
#define TSLV_FILENO fileno
#define TSLV_FSTAT fstat
using StatBuffer = struct stat;
#endif

namespace tslv::tool {

namespace {

// Looked at every this many bytes; the line is rewritten at most every kInterval.
constexpr std::uint64_t kStep = 4u << 20;
constexpr auto kInterval = std::chrono::milliseconds(200);

}  // namespace

Progress::Progress(ProgressMode mode, std::FILE* in, std::string name)
    : enabled_(mode == ProgressMode::Always || (mode == ProgressMode::Auto && TSLV_ISATTY(TSLV_FILENO(stderr)) != 0)),
      next_(UINT64_MAX),
      name_(std::move(name)),
      start_(std::chrono::steady_clock::now()) {
  if (!enabled_) return;
  StatBuffer status{};
  if (TSLV_FSTAT(TSLV_FILENO(in), &status) == 0 && (status.st_mode & S_IFMT) == S_IFREG) {
    size_ = static_cast<std::uint64_t>(status.st_size);
    if (size_ <= kThreshold) return;  // a small file: never shown
  }
  next_ = kStep;
}

Progress::~Progress() { clear(); }

void Progress::show(std::uint64_t done) {
  next_ = done + kStep;
  const auto now = std::chrono::steady_clock::now();
  if (size_ == 0 && done < kThreshold) return;
  if (onScreen_ && now - shown_ < kInterval) return;
  shown_ = now;
  const double seconds = std::chrono::duration<double>(now - start_).count();
  const double megabytes = static_cast<double>(done) / 1e6;
  const double rate = seconds > 0 ? megabytes / seconds : 0;
  if (size_ != 0) {
    std::fprintf(stderr, "\rtslv: %s: %.1f MB of %.1f MB (%d%%), %.1f MB/s", name_.c_str(), megabytes,
                 static_cast<double>(size_) / 1e6,
                 static_cast<int>(100.0 * static_cast<double>(done) / static_cast<double>(size_)), rate);
  } else {
    std::fprintf(stderr, "\rtslv: %s: %.1f MB, %.1f MB/s", name_.c_str(), megabytes, rate);
  }
  std::fflush(stderr);
  onScreen_ = true;
}

void Progress::clear() {
  if (!onScreen_) return;
  onScreen_ = false;
  // The line ends: later words start on a line of their own and the last figures stay readable.
  std::fputc('\n', stderr);
  std::fflush(stderr);
}

}  // namespace tslv::tool
