# cmake -DBUILD=<vorn build tree> -DSOURCE=<tests/package> -DWORK=<scratch> -DGENERATOR=<g>
#       -DCXX=<compiler> "-DFLAGS=<compile and link flags of the build>" -P VornPackage_test.cmake
# Installs the built library into a fresh prefix, then configures, builds and runs a small
# program that finds it with find_package(Vorn 0.1) and links vorn::vornlib.
cmake_minimum_required(VERSION 3.25)

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0)
    list(JOIN ARGN " " command)
    message(FATAL_ERROR "${command} failed (${rc}):\n${out}")
  endif()
  message("${out}")
endfunction()

file(REMOVE_RECURSE ${WORK})
run(${CMAKE_COMMAND} --install ${BUILD} --prefix ${WORK}/prefix)
run(${CMAKE_COMMAND} -S ${SOURCE} -B ${WORK}/build -G ${GENERATOR} -DCMAKE_BUILD_TYPE=Debug
    -DCMAKE_CXX_COMPILER=${CXX} "-DCMAKE_CXX_FLAGS=${FLAGS}" "-DCMAKE_EXE_LINKER_FLAGS=${FLAGS}"
    -DCMAKE_PREFIX_PATH=${WORK}/prefix)
run(${CMAKE_COMMAND} --build ${WORK}/build)
run(${WORK}/build/vorn-consumer)
file(REMOVE_RECURSE ${WORK})
