# Cross toolchain for the KV32RMX4470-EK firmware: GNU Arm Embedded (Debian
# gcc-arm-none-eabi), ARM926EJ-S in ARM state, freestanding C++17, no C
# library at link time (libgcc only).
#
# Optimisation is -Os for every build type; an image can ask for speed with
# kv32_image(... OPT_SPEED), which compiles its own sources with -O2.

set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR arm)

set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)

set(CMAKE_C_COMPILER   arm-none-eabi-gcc)
set(CMAKE_CXX_COMPILER arm-none-eabi-g++)
set(CMAKE_ASM_COMPILER arm-none-eabi-gcc)
find_program(KV32_OBJCOPY arm-none-eabi-objcopy REQUIRED)
find_program(KV32_NM      arm-none-eabi-nm REQUIRED)
find_program(KV32_SIZE    arm-none-eabi-size REQUIRED)

# The compiler cannot link a program without start-up code and a linker
# script: check it by building a static library.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

set(KV32_CPU_FLAGS "-mcpu=arm926ej-s -marm")
# Address 0 is ordinary memory on this board (the remapped SRAM), so reads
# of it must not be treated as null-pointer faults.
set(KV32_COMMON_FLAGS "${KV32_CPU_FLAGS} -ffreestanding -ffunction-sections -fdata-sections -fno-delete-null-pointer-checks -Os -g -Wall -Wextra")

set(CMAKE_C_FLAGS_INIT   "${KV32_COMMON_FLAGS}")
set(CMAKE_CXX_FLAGS_INIT "${KV32_COMMON_FLAGS} -fno-exceptions -fno-rtti -fno-threadsafe-statics -fno-use-cxa-atexit")
set(CMAKE_ASM_FLAGS_INIT "${KV32_CPU_FLAGS} -g")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-nostdlib -Wl,--gc-sections")

# The build types add no optimisation of their own: -Os above holds for all.
foreach(lang C CXX ASM)
  foreach(config RELEASE MINSIZEREL RELWITHDEBINFO DEBUG)
    set(CMAKE_${lang}_FLAGS_${config} "" CACHE STRING "")
  endforeach()
endforeach()

