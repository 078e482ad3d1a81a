#!/bin/sh
# SPDX-License-Identifier: MIT
# Installs what building and testing needs on Debian 12: the native toolchain with GoogleTest,
# make and pkg-config (for the example built through tslv.pc), Google Benchmark and the benchmark
# peers, clang for the fuzz targets, mingw-w64 with Wine for the Windows build, and for the tslv tool
# CLI11 and RapidJSON (header-only, for both builds), xxd (the tool's benchmark compares with it) and
# time (its tests measure peak memory with /usr/bin/time), jq (they read the JSON form by name) and
# man-db (they render its manual page); valgrind for the instruction counts of the benchmarks, dpkg-dev
# to unpack the Debian source the Windows benchmarks build (and for cpack's dpkg-shlibdeps),
# clang-format and clang-tidy for the style checks, and lintian to check the Debian packages; for the
# Python package Python's headers, pybind11, setuptools and wheel (pip install ./python), and pytest,
# Hypothesis and pandas for its tests and its example; PyYAML, which holds YAML's limits, for the
# checks of the Kaitai description (tests/ksy/), and the Kaitai runtime for its Python target
# (conformance/runners/ksy/). Installs only what is missing, so a second run
# is quick. Run as root (or as a user with sudo).
set -eu

packages="cmake ninja-build g++ make pkgconf googletest libgtest-dev libgmock-dev libbenchmark-dev clang-14
libclang-rt-14-dev libprotobuf-dev protobuf-compiler libmsgpack-cxx-dev libicu-dev python3 g++-mingw-w64-x86-64
mingw-w64-tools wine64
libcli11-dev rapidjson-dev xxd time jq man-db valgrind dpkg-dev clang-format-14 clang-tidy-14 lintian
python3-dev pybind11-dev python3-pybind11 python3-setuptools python3-wheel python3-pytest python3-hypothesis
python3-pandas python3-venv python3-yaml python3-kaitaistruct nodejs"

# node and npm run the Kaitai Struct compiler and runtime on the .ksy that tslv gen ksy writes
# (tests/ksy/: npm ci into the build tree, versions pinned by package-lock.json). Debian's nodejs
# leaves npm to a package of its own; a nodejs that brings its own npm (NodeSource's) conflicts with
# that package, so npm is asked for only when there is no npm command.
command -v npm >/dev/null 2>&1 || packages="$packages npm"

# Only for the .idl files of the platform's interfaces; its recommendations would pull in all of Wine's
# development tools.
bare_packages="libwine-dev"

installed() {
  dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"
}

missing() {
  for package in "$@"; do
    installed "$package" || printf '%s ' "$package"
  done
}

if [ "$(id -u)" -eq 0 ]; then
  as_root=""
elif command -v sudo >/dev/null 2>&1; then
  as_root="sudo"
else
  echo "setup-debian.sh: must run as root (no sudo here)" >&2
  exit 1
fi

# shellcheck disable=SC2086 # the lists are word-split on purpose
need=$(missing $packages)
# shellcheck disable=SC2086
need_bare=$(missing $bare_packages)
if [ -z "$need$need_bare" ]; then
  echo "setup-debian.sh: all packages present"
  exit 0
fi

apt_get() {
  $as_root env DEBIAN_FRONTEND=noninteractive apt-get -q "$@"
}

echo "setup-debian.sh: installing $need$need_bare"
apt_get update
# shellcheck disable=SC2086
[ -z "$need" ] || apt_get install -y $need
# shellcheck disable=SC2086
[ -z "$need_bare" ] || apt_get install -y --no-install-recommends $need_bare
