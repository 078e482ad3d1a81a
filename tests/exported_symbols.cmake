# SPDX-License-Identifier: MIT
# Compares the dynamic symbols that a shared library defines with a list, one name a line.
#   cmake -DLIBRARY=libtslv.so -DNM=nm -DEXPECTED=list.txt -P exported_symbols.cmake
execute_process(COMMAND ${NM} -D --defined-only --format=posix ${LIBRARY}
  OUTPUT_VARIABLE listing RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${NM} failed on ${LIBRARY}")
endif()
string(REPLACE "\n" ";" lines "${listing}")
set(actual)
foreach(line IN LISTS lines)
  string(REGEX MATCH "^[^ ]+" name "${line}")
  if(name)
    list(APPEND actual ${name})
  endif()
endforeach()
list(SORT actual)
list(REMOVE_DUPLICATES actual)

file(STRINGS ${EXPECTED} expected REGEX "^[^#]")
list(SORT expected)

set(missing ${expected})
list(REMOVE_ITEM missing ${actual})
set(extra ${actual})
list(REMOVE_ITEM extra ${expected})
if(missing OR extra)
  list(JOIN missing " " missing)
  list(JOIN extra " " extra)
  message(FATAL_ERROR "${LIBRARY}: missing exports: ${missing}\nexports beyond the list: ${extra}")
endif()
list(LENGTH actual count)
message(STATUS "${count} exports, as listed")
