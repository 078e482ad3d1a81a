# SPDX-License-Identifier: MIT
# Google Benchmark for the Windows build. Debian ships it for Linux only, so the Windows benchmarks
# build Debian's own source package of it (the same version and patches as libbenchmark-dev), which
# scripts/debian-source.sh unpacks into the build tree on the first configure. Its version is set
# as Debian's packaging sets it, since the unpacked source has no Git tags to read it from.
set(TSLV_BENCHMARK_SOURCE "${CMAKE_BINARY_DIR}/_deps/benchmark" CACHE PATH
    "Source of Google Benchmark for the Windows build (Debian's source package, unpacked)")
if(NOT EXISTS "${TSLV_BENCHMARK_SOURCE}/CMakeLists.txt")
  execute_process(
    COMMAND sh "${PROJECT_SOURCE_DIR}/scripts/debian-source.sh" benchmark "${TSLV_BENCHMARK_SOURCE}"
    RESULT_VARIABLE tslv_fetch_result)
  if(NOT tslv_fetch_result EQUAL 0)
    message(FATAL_ERROR "Could not unpack Debian's source of Google Benchmark into ${TSLV_BENCHMARK_SOURCE}")
  endif()
endif()
file(STRINGS "${TSLV_BENCHMARK_SOURCE}/debian/changelog" tslv_benchmark_changelog LIMIT_COUNT 1)
string(REGEX REPLACE "^[^(]*\\(([0-9.]+).*$" "\\1" tslv_benchmark_version "${tslv_benchmark_changelog}")

set(GIT_VERSION "${tslv_benchmark_version}" CACHE STRING "" FORCE)
set(BENCHMARK_ENABLE_TESTING OFF CACHE BOOL "" FORCE)
set(BENCHMARK_ENABLE_GTEST_TESTS OFF CACHE BOOL "" FORCE)
set(BENCHMARK_ENABLE_INSTALL OFF CACHE BOOL "" FORCE)
set(BENCHMARK_ENABLE_WERROR OFF CACHE BOOL "" FORCE)
set(BENCHMARK_INSTALL_DOCS OFF CACHE BOOL "" FORCE)
set(BUILD_SHARED_LIBS OFF)
# Its feature checks cannot run cross-compiled programs and warn; mingw-w64's libstdc++ has both.
set(HAVE_STD_REGEX 1)
set(HAVE_STEADY_CLOCK 1)
# Its sources are not held to our warnings.
set_property(DIRECTORY APPEND PROPERTY COMPILE_OPTIONS -w)
add_subdirectory("${TSLV_BENCHMARK_SOURCE}" "${CMAKE_BINARY_DIR}/_deps/benchmark-build" EXCLUDE_FROM_ALL)
