#!/bin/sh
# SPDX-License-Identifier: MIT
# clang-tidy 14 with the tree's .clang-tidy over the library's and the tool's native sources, through
# the compile database of the linux-debug preset; fails on any warning. The Windows-only sources
# (server/registration.cpp) are not in a native database and are left out.
set -eu
cd "$(dirname "$0")/.."
cmake --preset linux-debug >/dev/null
files=$(git ls-files 'format/*.cpp' 'memops/*.cpp' 'platform/*.cpp' 'com/*.cpp' 'serializer/*.cpp' 'server/*.cpp' \
  'tools/*.cpp' | grep -v '^server/registration.cpp$')
jobs=$(nproc 2>/dev/null || echo 2)
# One clang-tidy a file, several at once; any output at all is a finding.
if ! echo "$files" | xargs -P "$jobs" -n 1 clang-tidy-14 -p build/linux-debug --quiet >build/clang-tidy.log 2>&1 ||
  grep -q -E 'warning:|error:' build/clang-tidy.log; then
  grep -E -A3 'warning:|error:' build/clang-tidy.log >&2
  exit 1
fi
echo "check-tidy.sh: $(echo "$files" | wc -l) files, no finding"
