#!/bin/sh
# SPDX-License-Identifier: MIT
# Fails when a source file, script or build file lacks its license line in its first five lines.
# Data (corpora, samples, the registry script) and prose (Markdown) carry none.
set -eu
cd "$(dirname "$0")/.."
missing=$(git ls-files -- '*.c' '*.cpp' '*.h' '*.idl' '*.rc' '*.def' '*.py' '*.sh' '*.cmake' '*.in' \
  '*CMakeLists.txt' '*.exports' '*.1' '*.bash' .ci/run | grep -v '/corpus/' |
  while read -r f; do head -n 5 "$f" | grep -q 'SPDX-License-Identifier: MIT' || echo "$f"; done)
if [ -n "$missing" ]; then
  echo "check-spdx.sh: no SPDX-License-Identifier line in:" >&2
  echo "$missing" >&2
  exit 1
fi
echo "check-spdx.sh: every source file carries its license line"
