#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The whole test suite in one command, from any directory:
#   1. the packages (scripts/setup-debian.sh); then the checks of the tree: every source file's
#      license line, includes that point down only, clang-format and clang-tidy with the tree's
#      settings (scripts/check-*.sh, check-layers.py);
#   2. the native build under AddressSanitizer + UndefinedBehaviorSanitizer, and its tests;
#   3. the native client of the shared library under ThreadSanitizer (many threads at once);
#   4. the Windows build with mingw-w64, and its tests under Wine; then its install, with the Windows
#      examples built against it and run under Wine in a prefix where nothing is registered
#      (scripts/check-install.sh windows);
#   5. when fuzz/ has a CMakeLists.txt: the libFuzzer targets, each replayed over its seed corpus
#      fuzz/corpus/<target>/ and then run for FUZZ_SECONDS (60) on a scratch copy of it;
#   6. the plain release build and its tests; then its install, with examples/linux-client built
#      against it through find_package and through pkg-config (scripts/check-install.sh linux); its
#      Debian packages, checked by lintian, unpacked and built against (check-install.sh packages);
#      and a static build without the tool, with the example linked to libtslv.a (check-install.sh
#      static); then the fenced shell commands of README.md, docs/ and examples/, run as pasted
#      (scripts/run-doc-commands.py, with its skip list);
#   7. when bench/ has a CMakeLists.txt: the release builds with the benchmarks, native and for
#      Windows (built, not run; the Windows one unpacks Debian's source of Google Benchmark first).
# Stages after a failed one still run where they do not depend on it; the exit status is non-zero
# if anything failed, and a summary with the time of each step ends the output.
set -uo pipefail

cd "$(dirname "${BASH_SOURCE[0]}")/.." || exit 1
jobs=$(nproc 2>/dev/null || echo 4)
fuzz_seconds=${FUZZ_SECONDS:-60}

summary=()
failures=0
scratch=""
trap '[ -z "$scratch" ] || rm -rf "$scratch"' EXIT

# step NAME COMMAND...: runs a command, times it, and records the outcome.
step() {
  local name=$1
  shift
  echo
  echo "=== $name"
  local start=$EPOCHREALTIME
  local status=0
  "$@" || status=$?
  local seconds
  seconds=$(awk -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.1f", b - a }')
  if [ "$status" -eq 0 ]; then
    summary+=("$(printf '  %-44s ok      %7s s' "$name" "$seconds")")
  else
    summary+=("$(printf '  %-44s FAILED  %7s s  (exit %s)' "$name" "$seconds" "$status")")
    failures=$((failures + 1))
  fi
  return "$status"
}

skipped() {
  summary+=("$(printf '  %-44s skipped (%s)' "$1" "$2")")
}

# Configure, build and, when the preset has tests, run them; then, when asked, check its install.
preset() {
  local name=$1 with_tests=$2 install=${3:-}
  step "$name: configure" cmake --preset "$name" || { skipped "$name: build" "configure failed"; return; }
  step "$name: build" cmake --build --preset "$name" || { [ "$with_tests" = no ] || skipped "$name: tests" "build failed"; return; }
  [ "$with_tests" = no ] || step "$name: tests" ctest --preset "$name" -j "$jobs"
  [ -z "$install" ] || step "$name: install and examples" scripts/check-install.sh "$install"
}

# The corpus directory of a fuzz target: fuzz/corpus/<name>/, the name with or without its fuzz_ prefix.
corpus_of() {
  local target=$1
  if [ -d "fuzz/corpus/$target" ]; then
    echo "fuzz/corpus/$target"
  elif [ -d "fuzz/corpus/${target#fuzz_}" ]; then
    echo "fuzz/corpus/${target#fuzz_}"
  fi
}

replay() {
  local binary=$1 corpus=$2 log=$3
  if ! timeout 600 "$binary" -runs=0 -artifact_prefix="$log." "$corpus" >"$log" 2>&1; then
    tail -n 40 "$log"
    return 1
  fi
  grep -E 'INITED|DONE' "$log" | tail -n 2
}

# Runs every target for fuzz_seconds at once, each on its own scratch copy of its corpus, so that what
# they find stays out of the repository.
fuzz_all() {
  local logs=$1
  shift
  local pids=() names=() target corpus copy
  for binary in "$@"; do
    target=$(basename "$binary")
    corpus=$(corpus_of "$target")
    copy="$scratch/$target"
    mkdir -p "$copy"
    [ -z "$corpus" ] || cp -R "$corpus/." "$copy/"
    timeout $((fuzz_seconds + 120)) "$binary" -max_total_time="$fuzz_seconds" -print_final_stats=1 \
      -artifact_prefix="$logs/$target." "$copy" >"$logs/$target.log" 2>&1 &
    pids+=("$!")
    names+=("$target")
  done
  local status=0 i
  for i in "${!pids[@]}"; do
    if wait "${pids[$i]}"; then
      echo "${names[$i]}: $(grep -E '^stat::number_of_executed_units' "$logs/${names[$i]}.log" | awk '{ print $2 }') runs, no finding"
    else
      echo "${names[$i]}: FAILED, see $logs/${names[$i]}.log"
      tail -n 40 "$logs/${names[$i]}.log"
      status=1
    fi
  done
  return "$status"
}

fuzz_stage() {
  step "linux-fuzz: configure" cmake --preset linux-fuzz || return
  step "linux-fuzz: build" cmake --build --preset linux-fuzz || return
  local targets=()
  while IFS= read -r binary; do targets+=("$binary"); done < <(
    find build/linux-fuzz/fuzz -maxdepth 1 -type f -name 'fuzz_*' -perm -u+x 2>/dev/null | sort)
  if [ "${#targets[@]}" -eq 0 ]; then
    step "linux-fuzz: targets" sh -c 'echo "no fuzz_* executables in build/linux-fuzz/fuzz" >&2; exit 1'
    return
  fi
  local logs=build/linux-fuzz/fuzz-logs
  rm -rf "$logs"
  mkdir -p "$logs"
  local binary target corpus
  for binary in "${targets[@]}"; do
    target=$(basename "$binary")
    corpus=$(corpus_of "$target")
    if [ -z "$corpus" ]; then
      skipped "fuzz: $target replay" "no fuzz/corpus/$target"
    else
      step "fuzz: $target replay" replay "$binary" "$corpus" "$logs/$target.replay.log"
    fi
  done
  scratch=$(mktemp -d)
  step "fuzz: ${#targets[@]} targets, ${fuzz_seconds} s each, at once" fuzz_all "$logs" "${targets[@]}"
}

start=$EPOCHREALTIME
if step "setup: packages" scripts/setup-debian.sh; then
  step "checks: license lines" scripts/check-spdx.sh
  step "checks: includes point down" python3 scripts/check-layers.py
  step "checks: clang-format" scripts/check-format.sh
  step "checks: clang-tidy" scripts/check-tidy.sh
  preset linux-asan yes
  preset linux-tsan yes
  preset windows yes windows
  if [ -f fuzz/CMakeLists.txt ]; then fuzz_stage; else skipped "linux-fuzz" "no fuzz/CMakeLists.txt"; fi
  preset linux-release yes linux
  if [ -f build/linux-release/CPackConfig.cmake ]; then
    step "linux-release: Debian packages" scripts/check-install.sh packages
  else
    skipped "linux-release: Debian packages" "linux-release not configured"
  fi
  step "static library, no tool" scripts/check-install.sh static
  # The fenced shell commands of README.md, docs/ and examples/, as a reader pastes them (after the
  # release and Windows builds, which they build on).
  step "docs: their shell commands" python3 scripts/run-doc-commands.py
  if [ -f bench/CMakeLists.txt ]; then
    preset linux-bench no
    # The Windows benchmarks build Debian's source package of Google Benchmark, fetched through apt:
    # when the archive cannot give it, the stage is skipped rather than failed; a build that fails
    # once the source is there fails the suite.
    if sh scripts/debian-source.sh benchmark build/windows-bench/_deps/benchmark; then
      preset windows-bench no
    else
      skipped "windows-bench" "apt could not fetch Debian's source of Google Benchmark"
    fi
  else
    skipped "linux-bench" "no bench/CMakeLists.txt"
  fi
fi

echo
echo "=== summary"
printf '%s\n' "${summary[@]}"
total=$(awk -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.0f", b - a }')
if [ "$failures" -eq 0 ]; then
  echo "all passed in $total s"
else
  echo "$failures step(s) FAILED ($total s)"
  exit 1
fi
