# SPDX-License-Identifier: MIT
# The type library of the serializer's interfaces, made by widl from tslv.idl; the DLL's resources
# carry it as TYPELIB 1. Included by server/CMakeLists.txt in Windows builds.
#
# Defines the target tslv_typelib and TSLV_TYPELIB_FILE, the path of the .tlb. The path is also the
# target's property TSLV_TYPELIB_FILE, for directories that do not see this one's variables
# ($<TARGET_PROPERTY:tslv_typelib,TSLV_TYPELIB_FILE>).
#
# --win32: the library declares SYS_WIN32, so RegisterTypeLib files it under win32, where a 64-bit
# client's LoadRegTypeLib also finds it. widl then writes vtable and structure sizes for 32 bits; a
# 64-bit client under Wine reads the vtable offsets in 8-byte slots all the same.

find_program(TSLV_WIDL NAMES x86_64-w64-mingw32-widl widl REQUIRED)
# oaidl.idl and objidl.idl ship only with Wine's development files; stdole2.tlb with Wine.
set(TSLV_WIDL_INCLUDE_DIR /usr/include/wine/wine/windows CACHE PATH "Where widl finds oaidl.idl")
set(TSLV_WIDL_LIBRARY_DIR /usr/lib/x86_64-linux-gnu/wine/x86_64-windows CACHE PATH
    "Where widl finds stdole2.tlb for importlib")

set(TSLV_TYPELIB_FILE ${CMAKE_CURRENT_BINARY_DIR}/tslv.tlb)
add_custom_command(OUTPUT ${TSLV_TYPELIB_FILE}
  COMMAND ${TSLV_WIDL} --win32 -t -I ${TSLV_WIDL_INCLUDE_DIR} -L ${TSLV_WIDL_LIBRARY_DIR}
          -o ${TSLV_TYPELIB_FILE} ${CMAKE_CURRENT_LIST_DIR}/tslv.idl
  DEPENDS ${CMAKE_CURRENT_LIST_DIR}/tslv.idl
  COMMENT "Making the type library tslv.tlb with widl"
  VERBATIM)
add_custom_target(tslv_typelib DEPENDS ${TSLV_TYPELIB_FILE})
set_target_properties(tslv_typelib PROPERTIES TSLV_TYPELIB_FILE ${TSLV_TYPELIB_FILE})
