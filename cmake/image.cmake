# steerwell_add_image(NAME SOURCES...): links application sources with the runtime into NAME.elf
# and NAME.bin, and prints the image's sizes after every build.
set(STEERWELL_LINK_SCRIPT ${CMAKE_SOURCE_DIR}/Internals/link.ld)

function(steerwell_add_image name)
  add_executable(${name} ${ARGN})
  set_target_properties(${name} PROPERTIES SUFFIX ".elf" LINK_DEPENDS ${STEERWELL_LINK_SCRIPT})
  # The whole runtime goes into every image: all service stubs are there for the app to call.
  target_link_libraries(${name} PRIVATE
    -Wl,--whole-archive steerwell_runtime -Wl,--no-whole-archive gcc)
  target_link_options(${name} PRIVATE -T${STEERWELL_LINK_SCRIPT} -Wl,-Map=${name}.map)
  add_custom_command(TARGET ${name} POST_BUILD
    COMMAND ${CMAKE_OBJCOPY} -O binary $<TARGET_FILE:${name}> ${name}.bin
    COMMAND ${CMAKE_COMMAND} -DELF=$<TARGET_FILE:${name}> -DSIZE=${CMAKE_SIZE}
            -P ${CMAKE_SOURCE_DIR}/cmake/print_image_size.cmake
    BYPRODUCTS ${name}.bin
    VERBATIM)
endfunction()
