# The SDK as a CMake package: after `cmake --install build/host --prefix DIR`, an app in a folder
# of its own finds it with find_package(Steerwell) (CMAKE_PREFIX_PATH=DIR). What goes where:
#   bin/                        steerwell-sim, mkcharlib, packbmps
#   include/steerwell/          the runtime's headers (the same for the image and the native build)
#   LIBDIR/libsteerwell-host.a  the runtime for the host: the native engine's apps link it
#   lib/steerwell/armv4t/       the runtime for the robot (libsteerwell_runtime.a) and link.ld
#   LIBDIR/cmake/Steerwell/     the package: SteerwellConfig.cmake, the app functions
#                               (SteerwellApp.cmake), the ARM toolchain file and their scripts
# The host tree installs its ARM tree's part too, so one install gives the whole SDK.
set(STEERWELL_ARM_INSTALL_DIR lib/steerwell/armv4t)

if(CMAKE_CROSSCOMPILING)
  install(TARGETS steerwell_runtime ARCHIVE DESTINATION ${STEERWELL_ARM_INSTALL_DIR})
  install(FILES ${STEERWELL_LINK_SCRIPT} DESTINATION ${STEERWELL_ARM_INSTALL_DIR})
  return()
endif()

include(CMakePackageConfigHelpers)
set(package_dir ${CMAKE_INSTALL_LIBDIR}/cmake/Steerwell)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/SteerwellConfig.cmake.in
  ${CMAKE_BINARY_DIR}/package/SteerwellConfig.cmake
  INSTALL_DESTINATION ${package_dir}
  PATH_VARS CMAKE_INSTALL_INCLUDEDIR CMAKE_INSTALL_LIBDIR CMAKE_INSTALL_BINDIR STEERWELL_ARM_INSTALL_DIR)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/package/SteerwellConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMinorVersion ARCH_INDEPENDENT)  # one package for both trees
install(FILES
  ${CMAKE_BINARY_DIR}/package/SteerwellConfig.cmake
  ${CMAKE_BINARY_DIR}/package/SteerwellConfigVersion.cmake
  ${CMAKE_CURRENT_LIST_DIR}/SteerwellApp.cmake
  ${CMAKE_CURRENT_LIST_DIR}/arm-none-eabi.cmake
  ${CMAKE_CURRENT_LIST_DIR}/print_image_size.cmake
  ${CMAKE_CURRENT_LIST_DIR}/build_tree.cmake
  ${CMAKE_CURRENT_LIST_DIR}/run_scenario.cmake
  DESTINATION ${package_dir})
install(CODE "
  execute_process(COMMAND \"${CMAKE_COMMAND}\" --install \"${STEERWELL_ARM_BUILD_DIR}\"
                          --prefix \"\${CMAKE_INSTALL_PREFIX}\" COMMAND_ERROR_IS_FATAL ANY)")
