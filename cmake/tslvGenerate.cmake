# SPDX-License-Identifier: MIT
# tslv_generate(TARGET target SCHEMA schema.json [NAMESPACE ns] [EXAMPLE])
#
# Runs `tslv gen cpp` on the schema at build time, as protobuf_generate runs protoc: the header
# <stem>.tslv.h is made in the binary folder (tslv_generated/<target>/), again whenever the schema
# or the tool changes, and that folder goes on the target's include path. With EXAMPLE the
# round-trip program <stem>_roundtrip.cpp is made beside it; TSLV_GENERATED_EXAMPLE then names it,
# for add_executable. The tool is TSLV_EXECUTABLE when it is set (a cross build sets it to a tool that
# runs on the build machine), else the target tslv::tool: the installed package's bin/tslv
# (tslvConfig.cmake), or in the package's own build tree its tool. A target of the user's called
# tslv is never taken for it.
function(tslv_generate)
  cmake_parse_arguments(arg "EXAMPLE" "TARGET;SCHEMA;NAMESPACE" "" ${ARGN})
  if(NOT arg_TARGET OR NOT arg_SCHEMA)
    message(FATAL_ERROR "tslv_generate: TARGET and SCHEMA are required")
  endif()
  if(TSLV_EXECUTABLE)
    set(tool ${TSLV_EXECUTABLE})
  elseif(TARGET tslv::tool)
    # A target name as the command: CMake runs its file and builds it first where it is built here.
    set(tool tslv::tool)
  else()
    message(FATAL_ERROR "tslv_generate: no tslv tool (the package's bin/tslv is not installed): set TSLV_EXECUTABLE")
  endif()
  get_filename_component(schema ${arg_SCHEMA} ABSOLUTE)
  get_filename_component(name ${schema} NAME)
  string(REGEX REPLACE "\\..*$" "" stem ${name})
  set(out ${CMAKE_CURRENT_BINARY_DIR}/tslv_generated/${arg_TARGET})
  set(outputs ${out}/${stem}.tslv.h)
  set(options)
  if(arg_NAMESPACE)
    list(APPEND options --namespace ${arg_NAMESPACE})
  endif()
  if(arg_EXAMPLE)
    list(APPEND options --example)
    list(APPEND outputs ${out}/${stem}_roundtrip.cpp)
    set(TSLV_GENERATED_EXAMPLE ${out}/${stem}_roundtrip.cpp PARENT_SCOPE)
  endif()
  add_custom_command(OUTPUT ${outputs}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${out}
    COMMAND ${tool} gen cpp --schema ${schema} --out ${out} ${options}
    DEPENDS ${schema} ${tool}
    COMMENT "tslv gen cpp ${name}"
    VERBATIM)
  target_sources(${arg_TARGET} PRIVATE ${out}/${stem}.tslv.h)
  target_include_directories(${arg_TARGET} PUBLIC $<BUILD_INTERFACE:${out}>)
endfunction()
