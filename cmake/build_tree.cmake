# Brings a target of a build tree up to date: the ctest entry that every test running an ARM
# program requires (steerwell_add_arm_build).
#   cmake -DTREE=DIR -DTARGET=NAME -P build_tree.cmake
# Parallel jobs: CMAKE_BUILD_PARALLEL_LEVEL when set (the Makefile sets it), else one per core.
if(DEFINED ENV{CMAKE_BUILD_PARALLEL_LEVEL})
  set(jobs $ENV{CMAKE_BUILD_PARALLEL_LEVEL})
else()
  cmake_host_system_information(RESULT jobs QUERY NUMBER_OF_LOGICAL_CORES)
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${TREE} --target ${TARGET} --parallel ${jobs}
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "building ${TARGET} in ${TREE} failed (status ${status})")
endif()
