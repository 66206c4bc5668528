# Cross build of the program image: ARMv4T, ARM state, soft float, freestanding, with the Debian
# arm-none-eabi toolchain. The image links with -nostdlib, so any stray C library call is an error;
# libgcc is linked for the division helpers.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR arm)

set(CMAKE_C_COMPILER arm-none-eabi-gcc)
set(CMAKE_CXX_COMPILER arm-none-eabi-g++)
set(CMAKE_ASM_COMPILER arm-none-eabi-gcc)
set(CMAKE_OBJCOPY arm-none-eabi-objcopy CACHE FILEPATH "objcopy for the image")
set(CMAKE_SIZE arm-none-eabi-size CACHE FILEPATH "size for the image")
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

# -g: line tables for the simulator's coverage and profile; debug sections only, the loaded bytes
# (NAME.bin) are the same without it.
set(STEERWELL_TARGET_FLAGS "-march=armv4t -marm -mfloat-abi=soft -ffreestanding -nostdlib -g")
set(CMAKE_C_FLAGS_INIT "${STEERWELL_TARGET_FLAGS} -fno-unwind-tables -fno-asynchronous-unwind-tables")
set(CMAKE_CXX_FLAGS_INIT "${STEERWELL_TARGET_FLAGS} -fno-exceptions -fno-rtti -fno-threadsafe-statics -fno-unwind-tables -fno-asynchronous-unwind-tables -fno-use-cxa-atexit")
set(CMAKE_ASM_FLAGS_INIT "${STEERWELL_TARGET_FLAGS}")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-nostdlib -Wl,--no-warn-rwx-segments")

set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
