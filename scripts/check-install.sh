#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs a build into a scratch prefix and builds and runs the examples against the installed
# tree, as a user of the package would:
#   check-install.sh linux     build/linux-release: the tree (each header alone, as C++ and C),
#                              the README's example, the Python package read through the prefix's
#                              tslv.pth, examples/c-client built with find_package(tslv),
#                              and examples/linux-client built with find_package(tslv) and with
#                              pkg-config, and run; examples/generated (tslv_generate)
#   check-install.sh packages  build/linux-release: the Debian packages libtslv13, libtslv-dev and
#                              tslv made by cpack, listed (dpkg-deb -c), checked by lintian (no
#                              errors), unpacked into a scratch root (dpkg -x), and examples/linux-client
#                              and examples/c-client built against that root and run
#   check-install.sh static    a build of its own with BUILD_SHARED_LIBS=OFF and TSLV_BUILD_TOOL=OFF,
#                              with CLI11 and RapidJSON made unfindable: libtslv.a installed, and
#                              examples/linux-client linked against it, with no libtslv.so, and run
#   check-install.sh windows   build/windows: the tree, the code tslv.exe gen cpp writes compiled
#                              with mingw-w64 on the installed include folder, then the two Windows
#                              examples built with
#                              mingw-w64 and run under Wine in a new prefix where nothing is
#                              registered: the registration-free client with its manifest (the
#                              object is created) and without it (REGDB_E_CLASSNOTREG), then the
#                              registered client between regsvr32 and regsvr32 /u
# Exit status 0 when everything held.
set -euo pipefail

cd "$(dirname "${BASH_SOURCE[0]}")/.."
source=$PWD
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
prefix=$scratch/prefix

fail() {
  echo "check-install: $*" >&2
  exit 1
}

expect_files() {
  local file
  for file in "$@"; do
    [ -e "$prefix/$file" ] || fail "missing from the install: $file"
  done
}

configure_and_build() {
  local from=$1 to=$2
  shift 2
  cmake -S "$from" -B "$to" -G Ninja -DCMAKE_BUILD_TYPE=Release "$@" >"$to.log" 2>&1 || { cat "$to.log"; return 1; }
  cmake --build "$to" --parallel 4 >>"$to.log" 2>&1 || { cat "$to.log"; return 1; }
}

linux() {
  cmake --install build/linux-release --prefix "$prefix" >/dev/null
  expect_files lib/libtslv.so lib/libtslv.so.13 lib/libtslv.so.13.0.3 include/tslv/tslv.h \
    lib/cmake/tslv/tslvConfig.cmake lib/cmake/tslv/tslvConfigVersion.cmake lib/pkgconfig/tslv.pc bin/tslv
  readelf -d "$prefix/lib/libtslv.so.13.0.3" | grep -q 'Library soname: \[libtslv.so.13\]' || fail "SONAME is not libtslv.so.13"
  # The test programs' failure injection stays out of the shipped library: its symbol table holds the
  # stand-in's global memory and nothing of the injection.
  symbols=$(nm -C "$prefix/lib/libtslv.so.13.0.3")
  echo "$symbols" | grep -q ' GlobalAlloc$' || fail "libtslv.so has no symbol table to check for test hooks"
  if echo "$symbols" | grep -q 'failGlobalAllocationsFrom'; then fail "libtslv.so carries the failure injection"; fi
  # Every installed header compiles alone with nothing but the prefix's include/ on the path.
  local header
  for header in "$prefix"/include/tslv/*.h; do
    echo "#include <tslv/$(basename "$header")>" | g++ -std=c++20 -fsyntax-only -I"$prefix/include" -x c++ - ||
      fail "$(basename "$header") does not compile alone"
    # The native codec and what generated code stands on are C++ only.
    case "$(basename "$header")" in codec.h | generated.h | generated_interface.h) continue ;; esac
    printf '#define COBJMACROS\n#include <tslv/%s>\n' "$(basename "$header")" |
      gcc -std=c11 -Wall -Wpedantic -fsyntax-only -I"$prefix/include" -x c - || fail "$(basename "$header") does not compile alone as C"
  done
  # The codec and the format headers it brings are C++17, for clients on an older standard.
  expect_files include/tslv/codec.h include/tslv/format/record_header.h include/tslv/format/value_encoding.h \
    include/tslv/format/byte_order.h
  local compiler
  for compiler in g++ clang++-14; do
    echo "#include <tslv/codec.h>" | $compiler -std=c++17 -Wall -Wextra -Wpedantic -Werror -fsyntax-only \
      -I"$prefix/include" -x c++ - || fail "tslv/codec.h is not clean C++17 under $compiler"
  done

  echo "--- the README's example, with pkg-config"
  awk '/^```cpp$/ { inside = 1; next } inside && /^```$/ { exit } inside' README.md >"$scratch/readme.cpp"
  g++ -std=c++20 $(PKG_CONFIG_PATH="$prefix/lib/pkgconfig" pkg-config --cflags tslv) -o "$scratch/readme" \
    "$scratch/readme.cpp" $(PKG_CONFIG_PATH="$prefix/lib/pkgconfig" pkg-config --libs tslv)
  LD_LIBRARY_PATH="$prefix/lib" "$scratch/readme"

  echo "--- examples/linux-client with find_package(tslv)"
  configure_and_build examples/linux-client "$scratch/cmake-client" -DCMAKE_PREFIX_PATH="$prefix"
  "$scratch/cmake-client/client"

  echo "--- the Python package, found through the tslv.pth in the prefix's site directory alone (-S)"
  expect_files lib/tslv/python3.11/tslv/__init__.py lib/tslv/python3.11/tslv/py.typed lib/python3.11/dist-packages/tslv.pth
  grep -qx "$prefix/lib/tslv/python3.11" "$prefix/lib/python3.11/dist-packages/tslv.pth" ||
    fail "tslv.pth does not name $prefix/lib/tslv/python3.11"
  local top=$PWD
  (cd "$scratch" && /usr/bin/python3 -S -c "import site, sys; site.addsitedir(sys.argv[1]); import tslv
assert tslv.__file__.startswith(sys.argv[2]), tslv.__file__
records = list(tslv.read(sys.argv[3], sys.argv[4]))
assert records[0]['name'] == 'document', records[0]
print(len(records), 'records read by', tslv.__file__)" "$prefix/lib/python3.11/dist-packages" "$prefix/lib/tslv" \
    "$top/samples/written.tslv" "$top/samples/sample.schema.json") || fail "the installed Python package does not read"
  echo "--- examples/generated: tslv_generate from the installed package, and its round trip on the samples"
  configure_and_build examples/generated "$scratch/generated" -DCMAKE_PREFIX_PATH="$prefix"
  LD_LIBRARY_PATH="$prefix/lib" "$scratch/generated/document"
  "$scratch/generated/sample_roundtrip" samples/written.tslv "$scratch/written.out" ||
    fail "the generated round trip did not give written.tslv back byte for byte"
  local status=0
  "$scratch/generated/sample_roundtrip" samples/sample.tslv "$scratch/sample.out" || status=$?
  [ "$status" -eq 4 ] || fail "the generated round trip of sample.tslv exited $status, expected 4 (not the writer's form)"

  echo "--- examples/c-client (C, COBJMACROS) with find_package(tslv)"
  configure_and_build examples/c-client "$scratch/c-client" -DCMAKE_PREFIX_PATH="$prefix"
  "$scratch/c-client/client"

  echo "--- examples/linux-client with pkg-config"
  cp -R examples/linux-client "$scratch/pkg-config-client"
  make -s -C "$scratch/pkg-config-client" PKG_CONFIG_PATH="$prefix/lib/pkgconfig"
  LD_LIBRARY_PATH="$prefix/lib" "$scratch/pkg-config-client/client"
}

packages() {
  local build=build/linux-release
  rm -f "$build"/*.deb
  (cd "$build" && cpack -G DEB >cpack.log 2>&1) || { cat "$build/cpack.log"; fail "cpack failed"; }
  local deb names=()
  for deb in "$build"/*.deb; do names+=("$(dpkg-deb -f "$deb" Package)"); done
  [ "$(printf '%s\n' "${names[@]}" | sort | tr '\n' ' ')" = "libtslv-dev libtslv13 tslv " ] ||
    fail "the packages are ${names[*]}, not libtslv13 libtslv-dev tslv"
  for deb in "$build"/*.deb; do
    echo "--- $(basename "$deb"): $(dpkg-deb -f "$deb" Depends)"
    dpkg-deb -c "$deb"
  done
  echo "--- lintian"
  lintian --fail-on error --tag-display-limit 0 "$build"/*.deb
  local root=$scratch/root
  for deb in "$build"/*.deb; do dpkg -x "$deb" "$root"; done
  prefix=$root/usr
  expect_files lib/libtslv.so.13 lib/libtslv.so include/tslv/tslv.h lib/cmake/tslv/tslvConfig.cmake \
    lib/pkgconfig/tslv.pc bin/tslv share/doc/libtslv13/copyright
  [ "$(dpkg-deb -c "$build"/libtslv13_*.deb | grep -c 'libtslv\.so$')" -eq 0 ] || fail "libtslv13 holds the .so link"

  echo "--- examples/linux-client and examples/c-client against the unpacked packages"
  configure_and_build examples/linux-client "$scratch/deb-client" -DCMAKE_PREFIX_PATH="$prefix"
  LD_LIBRARY_PATH="$prefix/lib" "$scratch/deb-client/client"
  configure_and_build examples/c-client "$scratch/deb-c-client" -DCMAKE_PREFIX_PATH="$prefix"
  LD_LIBRARY_PATH="$prefix/lib" "$scratch/deb-c-client/client"
  LD_LIBRARY_PATH="$prefix/lib" "$prefix/bin/tslv" --version
}

static() {
  local build=$scratch/static
  configure_and_build "$source" "$build" -DBUILD_SHARED_LIBS=OFF -DTSLV_BUILD_TOOL=OFF -DTSLV_BUILD_TESTS=OFF \
    -DCMAKE_DISABLE_FIND_PACKAGE_CLI11=ON -DCMAKE_DISABLE_FIND_PACKAGE_RapidJSON=ON
  cmake --install "$build" --prefix "$prefix" >/dev/null
  expect_files lib/libtslv.a include/tslv/tslv.h lib/cmake/tslv/tslvConfig.cmake lib/pkgconfig/tslv.pc
  [ ! -e "$prefix/lib/libtslv.so" ] || fail "a static build installed libtslv.so"
  [ ! -e "$prefix/bin/tslv" ] || fail "TSLV_BUILD_TOOL=OFF installed the tool"

  echo "--- examples/linux-client against libtslv.a, through find_package(tslv)"
  configure_and_build examples/linux-client "$scratch/static-client" -DCMAKE_PREFIX_PATH="$prefix"
  if readelf -d "$scratch/static-client/client" | grep -q 'libtslv'; then fail "the client needs libtslv.so"; fi
  "$scratch/static-client/client"
  echo "--- examples/linux-client against libtslv.a, through pkg-config"
  cp -R examples/linux-client "$scratch/static-pkg-config-client"
  make -s -C "$scratch/static-pkg-config-client" PKG_CONFIG_PATH="$prefix/lib/pkgconfig"
  "$scratch/static-pkg-config-client/client"
}

windows() {
  cmake --install build/windows --prefix "$prefix" >/dev/null
  expect_files bin/tslv.dll bin/tslv.exe bin/Tellurion13.Tslv.manifest lib/tslv.tlb include/tslv/tslv.idl \
    include/tslv/tslv_h.h include/tslv/tslv.h lib/libtslv_identifiers.a lib/cmake/tslv/tslvConfig.cmake
  if x86_64-w64-mingw32-objdump -h "$prefix/bin/tslv.dll" | grep -q '\.debug'; then fail "tslv.dll is not stripped"; fi

  local toolchain=$source/cmake/mingw-w64-x86_64.cmake
  configure_and_build examples/windows-regfree "$scratch/regfree" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -Dtslv_DIR="$prefix/lib/cmake/tslv"
  configure_and_build examples/windows-registered "$scratch/registered" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -Dtslv_DIR="$prefix/lib/cmake/tslv"

  # A prefix of its own, where nothing was ever registered.
  export WINEPREFIX=$scratch/wineprefix
  wine=$source/cmake/wine-run.sh
  local status
  "$wine" --start
  trap '"$wine" --stop; rm -rf "$scratch"' EXIT

  echo "--- generated code through the interface, under mingw-w64 with only the installed include folder"
  mkdir -p "$scratch/generated"
  cp samples/sample.schema.json "$scratch/generated/"
  "$wine" "$prefix/bin/tslv.exe" gen cpp --schema "Z:${scratch//\//\\}\\generated\\sample.schema.json" \
    --out "Z:${scratch//\//\\}\\generated" || fail "tslv.exe gen cpp failed"
  printf '%s\n' '#include "sample.tslv.h"' \
    'int main() { std::vector<sample::AnyRecord> records; return FAILED(sample::loadStream(nullptr, records)); }' \
    >"$scratch/generated/use.cpp"
  x86_64-w64-mingw32-g++-posix -std=c++17 -Wall -Wextra -Werror -fsyntax-only -I"$prefix/include" \
    -I"$scratch/generated" "$scratch/generated/use.cpp" || fail "the generated code does not compile under mingw-w64"

  echo "--- examples/windows-regfree, nothing registered"
  status=0
  "$wine" "$scratch/regfree/client_without_manifest.exe" || status=$?
  [ "$status" -eq 2 ] || fail "without its manifest the class must not be found (exit $status, expected 2)"
  "$wine" "$scratch/regfree/client.exe" || fail "the registration-free client failed"

  echo "--- examples/windows-registered, between regsvr32 and regsvr32 /u"
  local dll="Z:${prefix//\//\\}\\bin\\tslv.dll"
  "$wine" regsvr32 /s "$dll" || fail "regsvr32 failed"
  "$wine" "$scratch/registered/client.exe" || fail "the registered client failed"
  "$wine" regsvr32 /u /s "$dll" || fail "regsvr32 /u failed"
  status=0
  "$wine" "$scratch/registered/client.exe" >/dev/null || status=$?
  [ "$status" -ne 0 ] || fail "the class is still registered after regsvr32 /u"
}

case "${1:-}" in
  linux) linux ;;
  packages) packages ;;
  static) static ;;
  windows) windows ;;
  *)
    echo "usage: check-install.sh linux|packages|static|windows" >&2
    exit 2
    ;;
esac
echo "check-install $1: all held"
