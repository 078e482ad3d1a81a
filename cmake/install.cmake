# SPDX-License-Identifier: MIT
# What `cmake --install` puts under the prefix.
#
# Linux: lib/libtslv.so.13.0.3 with its links (or lib/libtslv.a with BUILD_SHARED_LIBS=OFF),
# include/tslv/ (with the codec's format/ and what generated code stands on), the CMake package
# lib/cmake/tslv/ (target tslv::tslv, the library, C++17 for its clients; tslv::tool; tslv_generate),
# lib/pkgconfig/tslv.pc and bin/tslv (with TSLV_BUILD_TOOL). The components are the Debian packages'
# (cmake/packaging.cmake): library (the .so.13), dev (headers, CMake package, tslv.pc, the .so link
# or the archive), tool (bin/tslv).
# Windows: bin/tslv.dll with its assembly manifest and bin/tslv.exe; lib/tslv.tlb;
# include/tslv/ with tslv.idl and widl's tslv_h.h; lib/libtslv_identifiers.a and the CMake package
# (target tslv::tslv: the identifiers and the system libraries a client links; tslv::server: the
# DLL, for a program that deploys it beside itself).
include(CMakePackageConfigHelpers)

set(tslv_package_dir ${CMAKE_INSTALL_LIBDIR}/cmake/tslv)

install(FILES
  include/tslv/tslv.h
  include/tslv/istslv.h
  include/tslv/platform.h
  include/tslv/codec.h
  include/tslv/generated.h
  include/tslv/generated_interface.h
  include/tslv/istslv_c.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/tslv COMPONENT dev)
# The format's headers, beside the codec that includes them as "format/record_header.h".
file(GLOB tslv_format_headers ${PROJECT_SOURCE_DIR}/format/*.h)
install(FILES ${tslv_format_headers} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/tslv/format COMPONENT dev)

if(WIN32)
  if(TARGET tslv_server)
    install(TARGETS tslv_server EXPORT tslvTargets RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
      ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
    install(FILES ${CMAKE_BINARY_DIR}/server/Tellurion13.Tslv.manifest DESTINATION ${CMAKE_INSTALL_BINDIR})
    install(FILES $<TARGET_PROPERTY:tslv_typelib,TSLV_TYPELIB_FILE> DESTINATION ${CMAKE_INSTALL_LIBDIR})
    install(FILES server/tslv.idl ${CMAKE_BINARY_DIR}/server/tslv_h.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/tslv)
    install(TARGETS tslv_identifiers EXPORT tslvTargets ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
  endif()
else()
  install(FILES include/tslv/win_standin.h include/tslv/win_standin_c.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/tslv COMPONENT dev)
  install(TARGETS tslv_server EXPORT tslvTargets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT library NAMELINK_COMPONENT dev
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev)
  # The .pc file finds the prefix from where it lies, so the tree can be installed anywhere.
  file(RELATIVE_PATH tslv_pc_to_prefix /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
  string(REGEX REPLACE "/$" "" tslv_pc_to_prefix "${tslv_pc_to_prefix}")
  configure_file(cmake/tslv.pc.in ${CMAKE_BINARY_DIR}/tslv.pc @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/tslv.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT dev)
endif()
if(TARGET tslv)
  install(TARGETS tslv RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tool)
  if(NOT WIN32)
    # The tool's manual page and its bash completion, where man and bash-completion look for them.
    # Compressed, as Debian's policy has manual pages; -n keeps the name and time out, so the file
    # is the same from one build to the next.
    find_program(TSLV_GZIP gzip REQUIRED)
    add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/tslv.1.gz
      COMMAND ${TSLV_GZIP} -9 -n -c ${PROJECT_SOURCE_DIR}/tools/share/tslv.1 > ${CMAKE_BINARY_DIR}/tslv.1.gz
      DEPENDS ${PROJECT_SOURCE_DIR}/tools/share/tslv.1 VERBATIM)
    add_custom_target(tslv_manual_page ALL DEPENDS ${CMAKE_BINARY_DIR}/tslv.1.gz)
    install(FILES ${CMAKE_BINARY_DIR}/tslv.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT tool)
    install(FILES tools/share/tslv.bash DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
      RENAME tslv COMPONENT tool)
  endif()
endif()

if(NOT WIN32 OR TARGET tslv_server)
  install(EXPORT tslvTargets NAMESPACE tslv:: DESTINATION ${tslv_package_dir} COMPONENT dev)
  configure_package_config_file(cmake/tslvConfig.cmake.in ${CMAKE_BINARY_DIR}/tslvConfig.cmake
    INSTALL_DESTINATION ${tslv_package_dir})
  write_basic_package_version_file(${CMAKE_BINARY_DIR}/tslvConfigVersion.cmake VERSION ${TSLV_VERSION}
    COMPATIBILITY SameMajorVersion)
  install(FILES ${CMAKE_BINARY_DIR}/tslvConfig.cmake ${CMAKE_BINARY_DIR}/tslvConfigVersion.cmake
    ${PROJECT_SOURCE_DIR}/cmake/tslvGenerate.cmake
    DESTINATION ${tslv_package_dir} COMPONENT dev)
endif()
