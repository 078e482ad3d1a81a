# SPDX-License-Identifier: MIT
# Runs a command and compares what it prints with an expected file, line ends aside, and a file it
# writes with a reference file, byte for byte.
#   -DCOMMAND="prog;arg;..." -DACTUAL=file [-DEXPECTED=file] [-DEXPECT_RESULT=n] [-DEXPECT_ERROR=regex]
#   [-DPRODUCED=file -DREFERENCE=file]
execute_process(COMMAND ${COMMAND} OUTPUT_FILE ${ACTUAL} ERROR_VARIABLE errors RESULT_VARIABLE result)
if(NOT DEFINED EXPECT_RESULT)
  set(EXPECT_RESULT 0)
endif()
if(NOT result STREQUAL EXPECT_RESULT)
  message(FATAL_ERROR "exit status ${result}, expected ${EXPECT_RESULT}: ${errors}")
endif()
if(DEFINED EXPECTED)
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files --ignore-eol ${EXPECTED} ${ACTUAL} RESULT_VARIABLE differs)
  if(differs)
    file(READ ${ACTUAL} got)
    message(FATAL_ERROR "output differs from ${EXPECTED}:\n${got}")
  endif()
endif()
if(DEFINED EXPECT_ERROR AND NOT errors MATCHES "${EXPECT_ERROR}")
  message(FATAL_ERROR "stderr does not match '${EXPECT_ERROR}': ${errors}")
endif()
if(DEFINED PRODUCED)
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${REFERENCE} ${PRODUCED} RESULT_VARIABLE differs)
  if(differs)
    message(FATAL_ERROR "${PRODUCED} differs from ${REFERENCE}")
  endif()
endif()
