// SPDX-License-Identifier: MIT
// The progress line of a long run: bytes read, the percentage where the input's size is known, and
// the rate, rewritten in place on standard error. Shown for inputs over 64 MB, and by default only
// when standard error is a terminal (--progress=auto|always|never).
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

namespace tslv::tool {

enum class ProgressMode { Auto, Always, Never };

class Progress {
 public:
  // Over inputs larger than this, or read past it when the size is unknown.
  static constexpr std::uint64_t kThreshold = 64u << 20;

  // name: as the input is shown; size: its bytes, 0 when unknown (a pipe). in gives the size of a
  // regular file.
  Progress(ProgressMode mode, std::FILE* in, std::string name);
  ~Progress();
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  // Called often, with the bytes read so far: costs a comparison until there is something to show.
  void update(std::uint64_t done) {
    if (done >= next_) show(done);
  }
  // Clears the line before other words go to standard error, and at the end.
  void clear();

 private:
  void show(std::uint64_t done);

  bool enabled_;
  std::uint64_t size_ = 0;
  std::uint64_t next_;
  std::string name_;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point shown_{};
  bool onScreen_ = false;
};

}  // namespace tslv::tool
