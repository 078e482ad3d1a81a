# SPDX-License-Identifier: MIT
# Debian packages of the Linux build, split as Debian splits a library (cpack -G DEB in the build):
#   libtslv13     the shared library libtslv.so.13 (section libs)
#   libtslv-dev   the headers, the CMake package, tslv.pc and the libtslv.so link (section libdevel)
#   tslv          the tool (section utils), when it is built
# Each carries the license as /usr/share/doc/<package>/copyright and a changelog, as Debian's policy
# asks; the library's package has its shlibs file and the ldconfig trigger.
if(WIN32 OR NOT BUILD_SHARED_LIBS)
  return()
endif()

set(tslv_library_package libtslv${PROJECT_VERSION_MAJOR})
set(TSLV_PACKAGE_CONTACT "The TSLV authors <tslv@users.noreply.github.com>" CACHE STRING
    "Maintainer field of the Debian packages")

# The license and a changelog for each package, in the folder of its documentation.
set(tslv_changelog ${CMAKE_BINARY_DIR}/packaging/changelog)
file(WRITE ${tslv_changelog}
  "tslv (${TSLV_VERSION}) unstable; urgency=medium\n\n  * Release ${TSLV_VERSION}; see CHANGELOG.md in the sources.\n\n"
  " -- ${TSLV_PACKAGE_CONTACT}  Thu, 01 Jan 2026 00:00:00 +0000\n")
find_program(TSLV_GZIP gzip REQUIRED)
execute_process(COMMAND ${TSLV_GZIP} -9nf ${tslv_changelog} RESULT_VARIABLE gzip_status)
if(NOT gzip_status EQUAL 0)
  message(FATAL_ERROR "gzip failed on ${tslv_changelog}")
endif()
foreach(component library dev tool)
  if(component STREQUAL library)
    set(package ${tslv_library_package})
  elseif(component STREQUAL dev)
    set(package libtslv-dev)
  else()
    set(package tslv)
  endif()
  install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package}
          RENAME copyright COMPONENT ${component})
  install(FILES ${tslv_changelog}.gz DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package}
          RENAME changelog.Debian.gz COMPONENT ${component})
endforeach()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tslv)
set(CPACK_PACKAGE_VENDOR "The TSLV authors")
set(CPACK_PACKAGE_VERSION ${TSLV_VERSION})
set(CPACK_PACKAGE_CONTACT ${TSLV_PACKAGE_CONTACT})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL library dev)
if(TARGET tslv)
  list(APPEND CPACK_COMPONENTS_ALL tool)
endif()
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)

set(CPACK_DEBIAN_LIBRARY_PACKAGE_NAME ${tslv_library_package})
set(CPACK_DEBIAN_LIBRARY_PACKAGE_SECTION libs)
# The shlibs file (dependents get libtslv13 (>= 13.0.3)), and ldconfig run through its trigger.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
file(WRITE ${CMAKE_BINARY_DIR}/packaging/triggers "activate-noawait ldconfig\n")
set(CPACK_DEBIAN_LIBRARY_PACKAGE_CONTROL_EXTRA ${CMAKE_BINARY_DIR}/packaging/triggers)
set(CPACK_COMPONENT_LIBRARY_DESCRIPTION
  "TSLV serializer, shared library\nThe serializer reads and writes TSLV record streams through COM-style\ninterfaces: the class object, its objects, and the platform functions a\nclient needs beside them (BSTRs, VARIANTs, global memory, streams).")

set(CPACK_DEBIAN_DEV_PACKAGE_NAME libtslv-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "${tslv_library_package} (= ${TSLV_VERSION}-1)")
set(CPACK_COMPONENT_DEV_DESCRIPTION
  "TSLV serializer, development files\nThe headers (for C++ and C), the CMake package (find_package(tslv),\ntarget tslv::tslv) and the pkg-config file tslv.pc of the TSLV serializer.")

set(CPACK_DEBIAN_TOOL_PACKAGE_NAME tslv)
set(CPACK_DEBIAN_TOOL_PACKAGE_SECTION utils)
set(CPACK_COMPONENT_TOOL_DESCRIPTION
  "command-line tool for TSLV record streams\nThe tool dumps TSLV record streams as text or JSON, with or without a\nschema, and encodes such a dump back into a stream.")

include(CPack)
