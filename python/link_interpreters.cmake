# SPDX-License-Identifier: MIT
# Run by `cmake --install`: writes tslv.pth, naming package_dir, into site_dir (under the prefix) and,
# for an install into /usr/local itself, into the site-packages of each interpreter in `others` that
# is not `ours` but has the same version and extension ABI. A staging prefix or DESTDIR must not
# reach outside itself.
message(STATUS "Installing: ${site_dir}/tslv.pth")
file(WRITE "${site_dir}/tslv.pth" "${package_dir}\n")
if(NOT CMAKE_INSTALL_PREFIX STREQUAL "/usr/local" OR NOT "$ENV{DESTDIR}" STREQUAL "")
  return()
endif()
set(ask "import sys, sysconfig; print(sys.version_info[0], sys.version_info[1], sysconfig.get_config_var('EXT_SUFFIX'), sysconfig.get_path('purelib'), sep='|')")
execute_process(COMMAND "${ours}" -c "${ask}" OUTPUT_VARIABLE our_answer OUTPUT_STRIP_TRAILING_WHITESPACE
  RESULT_VARIABLE failed)
if(failed)
  return()
endif()
string(REPLACE "|" ";" our_answer "${our_answer}")
list(SUBLIST our_answer 0 3 our_abi)
list(GET our_answer 3 our_purelib)
foreach(other IN LISTS others)
  execute_process(COMMAND "${other}" -c "${ask}" OUTPUT_VARIABLE answer OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE failed)
  if(failed)
    continue()
  endif()
  string(REPLACE "|" ";" answer "${answer}")
  list(SUBLIST answer 0 3 abi)
  list(GET answer 3 purelib)
  if(purelib STREQUAL our_purelib)
    continue()  # ours, by another name
  endif()
  if(NOT abi STREQUAL our_abi)
    message(STATUS "tslv: ${other} is another Python version or ABI (${abi}): no tslv.pth for it")
    continue()
  endif()
  message(STATUS "Installing: ${purelib}/tslv.pth (for ${other})")
  file(WRITE "${purelib}/tslv.pth" "${package_dir}\n")
endforeach()
