#!/bin/sh
# SPDX-License-Identifier: MIT
# Fails when a C or C++ file of the tree is not as clang-format 14 leaves it with the tree's
# .clang-format. Fix with: git ls-files '*.c' '*.cpp' '*.h' | xargs clang-format-14 -i
set -eu
cd "$(dirname "$0")/.."
git ls-files '*.c' '*.cpp' '*.h' | xargs clang-format-14 --dry-run --Werror
echo "check-format.sh: every C and C++ file is formatted"
