# Brings a build tree up to date: the ctest entry that every test running an ARM image requires.
#   cmake -DTREE=DIR -P build_tree.cmake
# Parallel jobs: CMAKE_BUILD_PARALLEL_LEVEL when set (the Makefile sets it), else one per core.
if(DEFINED ENV{CMAKE_BUILD_PARALLEL_LEVEL})
  set(jobs $ENV{CMAKE_BUILD_PARALLEL_LEVEL})
else()
  cmake_host_system_information(RESULT jobs QUERY NUMBER_OF_LOGICAL_CORES)
endif()
if(NOT EXISTS ${TREE}/CMakeCache.txt)
  message(FATAL_ERROR "${TREE} is not a configured build tree: build the host tree first (it configures it)")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${TREE} --parallel ${jobs} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "building ${TREE} failed (status ${status})")
endif()
