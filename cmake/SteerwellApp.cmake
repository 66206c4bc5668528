# Building Steerwell apps: the same file in this tree (cmake/) and in the installed package
# (lib/cmake/Steerwell/), so the shipped app, the examples and an app author's own app are built
# by the same functions.
#
# An app is built twice from the same sources: as the ARM program image for the robot (in a build
# tree configured with the ARM toolchain file) and as a shared object for the virtual robot's
# native engine (in the host build tree). The host tree builds the ARM tree as a sub-build of its
# own (steerwell_add_arm_build), so one configure, one build and one ctest cover both engines.
#
#   steerwell_add_app(NAME [IMAGE IMAGE_NAME] [NATIVE NATIVE_NAME] SOURCES...)
#       Both builds of an app, each in the tree it belongs to. The sources are compiled once per
#       tree into the object library NAME_objects (set its compile options and include folders
#       there). ARM tree: the image IMAGE_NAME.elf and .bin (default NAME). Host tree: the shared
#       object libNATIVE_NAME.so for `steerwell-sim run --native` (default NAME_native).
#   steerwell_add_image(NAME SOURCES...)          ARM tree: NAME.elf, NAME.bin and NAME.map
#                                                 (host tree: where its ARM tree puts them)
#   steerwell_add_native_app(NAME SOURCES...)     host tree: libNAME.so for the native engine
#                                                 (nothing in an ARM tree)
#   steerwell_add_arm_build(DIR [CMAKE_ARGS...])  host tree: the ARM tree of this project in DIR
#   steerwell_app_image(VAR NAME)                 host tree: the image file of app NAME
#   steerwell_add_scenario_test(NAME APP app SCENARIO file.yaml [CARD dir] [STATUS n]
#                               [ENGINES image native])
#       ctest entries NAME.image and NAME.native: the app's scenario run on each engine, passing
#       when steerwell-sim ends with STATUS (default 0). Nothing in an ARM tree.
#
# What the including project provides: the targets steerwell::runtime and the variable
# STEERWELL_LINK_SCRIPT in an ARM tree; the targets steerwell::host and steerwell::sim in a host
# tree; STEERWELL_TOOLCHAIN_FILE for the ARM sub-build.
include_guard(GLOBAL)

set(STEERWELL_CMAKE_DIR ${CMAKE_CURRENT_LIST_DIR})
# The ctest fixture every test that runs an ARM image requires: it brings the ARM tree up to date
# before such a test runs, so ctest never runs an image older than its sources.
set(STEERWELL_IMAGES_FIXTURE steerwell_arm_images)

# The image file NAME.elf of this folder's twin in the ARM tree, the tree that mirrors this one.
function(_steerwell_image_in_arm_tree var name)
  get_property(arm_dir GLOBAL PROPERTY STEERWELL_ARM_BUILD_DIR)
  if(NOT arm_dir)
    message(FATAL_ERROR "${name}: call steerwell_add_arm_build() first")
  endif()
  file(RELATIVE_PATH folder ${CMAKE_BINARY_DIR} ${CMAKE_CURRENT_BINARY_DIR})
  cmake_path(APPEND arm_dir ${folder} ${name}.elf OUTPUT_VARIABLE image)
  set(${var} ${image} PARENT_SCOPE)
endfunction()

function(steerwell_add_image name)
  if(NOT CMAKE_CROSSCOMPILING)
    # The ARM tree builds it; the host tree keeps where, for steerwell_app_image.
    _steerwell_image_in_arm_tree(image ${name})
    set_property(GLOBAL PROPERTY STEERWELL_APP_${name}_IMAGE ${image})
    return()
  endif()
  add_executable(${name} ${ARGN})
  set_target_properties(${name} PROPERTIES SUFFIX ".elf" LINKER_LANGUAGE CXX LINK_DEPENDS ${STEERWELL_LINK_SCRIPT})
  # The whole runtime goes into every image: all service stubs are there for the app to call.
  target_link_libraries(${name} PRIVATE
    -Wl,--whole-archive steerwell::runtime -Wl,--no-whole-archive gcc)
  target_link_options(${name} PRIVATE -T${STEERWELL_LINK_SCRIPT} -Wl,-Map=${name}.map)
  add_custom_command(TARGET ${name} POST_BUILD
    COMMAND ${CMAKE_OBJCOPY} -O binary $<TARGET_FILE:${name}> $<TARGET_FILE_DIR:${name}>/${name}.bin
    COMMAND ${CMAKE_COMMAND} -DELF=$<TARGET_FILE:${name}> -DSIZE=${CMAKE_SIZE}
            -P ${STEERWELL_CMAKE_DIR}/print_image_size.cmake
    BYPRODUCTS ${name}.bin
    VERBATIM)
endfunction()

function(steerwell_add_native_app name)
  if(CMAKE_CROSSCOMPILING)
    return()  # the host tree builds it
  endif()
  add_library(${name} MODULE ${ARGN})
  set_target_properties(${name} PROPERTIES LINKER_LANGUAGE CXX)
  target_link_libraries(${name} PRIVATE steerwell::host)
  # The engine calls the runtime's lifecycle driver by name; the app itself never references it.
  target_link_options(${name} PRIVATE LINKER:-u,steerwell_main)
endfunction()

function(steerwell_add_app name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "IMAGE;NATIVE" "SOURCES")
  if(NOT arg_SOURCES)
    message(FATAL_ERROR "steerwell_add_app(${name}): no SOURCES")
  endif()
  if(NOT arg_IMAGE)
    set(arg_IMAGE ${name})
  endif()
  if(NOT arg_NATIVE)
    set(arg_NATIVE ${name}_native)
  endif()
  add_library(${name}_objects OBJECT ${arg_SOURCES})
  if(CMAKE_CROSSCOMPILING)
    target_link_libraries(${name}_objects PUBLIC steerwell::runtime)
    steerwell_add_image(${arg_IMAGE} $<TARGET_OBJECTS:${name}_objects>)
  else()
    set_target_properties(${name}_objects PROPERTIES POSITION_INDEPENDENT_CODE ON)
    target_link_libraries(${name}_objects PUBLIC steerwell::host)
    steerwell_add_native_app(${arg_NATIVE} $<TARGET_OBJECTS:${name}_objects>)
    _steerwell_image_in_arm_tree(image ${arg_IMAGE})
    set_property(GLOBAL PROPERTY STEERWELL_APP_${name}_IMAGE ${image})
    set_property(GLOBAL PROPERTY STEERWELL_APP_${name}_NATIVE ${arg_NATIVE})
  endif()
endfunction()

function(steerwell_app_image var name)
  get_property(image GLOBAL PROPERTY STEERWELL_APP_${name}_IMAGE)
  if(NOT image)
    message(FATAL_ERROR "steerwell_app_image: no app ${name} (steerwell_add_app first)")
  endif()
  set(${var} ${image} PARENT_SCOPE)
endfunction()

# The ARM tree of this project, configured with the ARM toolchain file and built in DIR by every
# build of the host tree (target steerwell_arm_images, part of all; a make under make shares its
# job slots). The target steerwell_arm_programs stands for every ARM program the tests run: the
# ARM tree, and whatever else the project adds to it with add_dependencies(). The ctest entry
# steerwell_arm_images builds that target before any test that requires the fixture
# STEERWELL_IMAGES_FIXTURE, so editing an app and running ctest never tests the old program.
function(steerwell_add_arm_build dir)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "CMAKE_ARGS")
  if(NOT STEERWELL_TOOLCHAIN_FILE)
    message(FATAL_ERROR "steerwell_add_arm_build: STEERWELL_TOOLCHAIN_FILE is not set")
  endif()
  include(ExternalProject)
  ExternalProject_Add(steerwell_arm_images
    SOURCE_DIR ${CMAKE_SOURCE_DIR}
    BINARY_DIR ${dir}
    PREFIX ${CMAKE_BINARY_DIR}/steerwell_arm_images
    CMAKE_ARGS -DCMAKE_TOOLCHAIN_FILE=${STEERWELL_TOOLCHAIN_FILE} -DCMAKE_BUILD_TYPE=MinSizeRel ${arg_CMAKE_ARGS}
    INSTALL_COMMAND ""
    BUILD_ALWAYS ON)
  set_property(GLOBAL PROPERTY STEERWELL_ARM_BUILD_DIR ${dir})
  add_custom_target(steerwell_arm_programs)
  add_dependencies(steerwell_arm_programs steerwell_arm_images)
  add_test(NAME steerwell_arm_images
    COMMAND ${CMAKE_COMMAND} -DTREE=${CMAKE_BINARY_DIR} -DTARGET=steerwell_arm_programs
            -P ${STEERWELL_CMAKE_DIR}/build_tree.cmake)
  set_tests_properties(steerwell_arm_images PROPERTIES FIXTURES_SETUP ${STEERWELL_IMAGES_FIXTURE})
endfunction()

function(steerwell_add_scenario_test name)
  if(CMAKE_CROSSCOMPILING)
    return()  # scenarios run in the host tree, on the images of its ARM tree
  endif()
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "APP;SCENARIO;CARD;STATUS" "ENGINES")
  if(NOT arg_APP OR NOT arg_SCENARIO)
    message(FATAL_ERROR "steerwell_add_scenario_test(${name}): APP and SCENARIO are required")
  endif()
  if(NOT arg_ENGINES)
    set(arg_ENGINES image native)
  endif()
  if(NOT DEFINED arg_STATUS)
    set(arg_STATUS 0)
  endif()
  cmake_path(ABSOLUTE_PATH arg_SCENARIO NORMALIZE)
  set(card_arg)
  if(arg_CARD)
    cmake_path(ABSOLUTE_PATH arg_CARD NORMALIZE)
    set(card_arg -DCARD=${arg_CARD})
  endif()
  foreach(engine IN LISTS arg_ENGINES)
    if(engine STREQUAL image)
      steerwell_app_image(app ${arg_APP})
    elseif(engine STREQUAL native)
      get_property(native GLOBAL PROPERTY STEERWELL_APP_${arg_APP}_NATIVE)
      if(NOT native)
        message(FATAL_ERROR "steerwell_add_scenario_test(${name}): ${arg_APP} has no native build (steerwell_add_app)")
      endif()
      set(app $<TARGET_FILE:${native}>)
    else()
      message(FATAL_ERROR "steerwell_add_scenario_test(${name}): engine '${engine}' is neither image nor native")
    endif()
    add_test(NAME ${name}.${engine}
      COMMAND ${CMAKE_COMMAND} -DSIM=$<TARGET_FILE:steerwell::sim> -DENGINE=${engine} -DAPP=${app}
              -DSCENARIO=${arg_SCENARIO} ${card_arg} -DSTATUS=${arg_STATUS}
              -DOUT=${CMAKE_CURRENT_BINARY_DIR}/scenario-runs/${name}.${engine}
              -P ${STEERWELL_CMAKE_DIR}/run_scenario.cmake
      WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
    if(engine STREQUAL image)
      set_tests_properties(${name}.${engine} PROPERTIES FIXTURES_REQUIRED ${STEERWELL_IMAGES_FIXTURE})
    endif()
  endforeach()
endfunction()
