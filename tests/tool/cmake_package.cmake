# SPDX-License-Identifier: MIT
# Installs the build into a scratch prefix and builds the project in cmake_package/ against it with
# COMPILER (clang++-14, whose default standard is C++14), then runs the program.
#   cmake -DBUILD=<build tree> -DSCRATCH=<folder> -DCOMPILER=clang++-14 -DSCHEMA=<schema> -P cmake_package.cmake
file(REMOVE_RECURSE ${SCRATCH})
set(prefix ${SCRATCH}/prefix)
function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${what} failed (${status}):\n${out}")
  endif()
endfunction()
run("cmake --install" ${CMAKE_COMMAND} --install ${BUILD} --prefix ${prefix})
run("configuring the user's project" ${CMAKE_COMMAND} -S ${CMAKE_CURRENT_LIST_DIR}/cmake_package -B ${SCRATCH}/user
    -G Ninja -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_CXX_COMPILER=${COMPILER} -DSCHEMA=${SCHEMA})
run("building the user's project" ${CMAKE_COMMAND} --build ${SCRATCH}/user)
run("the user's program" ${CMAKE_COMMAND} -E env LD_LIBRARY_PATH=${prefix}/lib ${SCRATCH}/user/tslv)
