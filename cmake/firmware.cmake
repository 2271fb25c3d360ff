# Firmware images of the KV32RMX4470-EK (cross build).
#
# Builds the driver library in two flavours from the same sources (plain,
# and with debug traces compiled in) and provides kv32_image() to link one
# firmware image for one memory layout. Every *-project/images.cmake and
# tests/board/images/images.cmake is included; each calls kv32_image(). After
# the images are linked the size report is printed and written to
# ${KV32_IMAGE_DIR}/sizes.txt.

set(KV32_IMAGE_DIR ${CMAKE_BINARY_DIR}/images CACHE PATH "Where the firmware images go")
file(MAKE_DIRECTORY ${KV32_IMAGE_DIR})

set(CMAKE_CXX_STANDARD 17)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)

get_filename_component(KV32_ROOT ${CMAKE_CURRENT_LIST_DIR}/.. ABSOLUTE)
set(KV32_LIB_DIR ${KV32_ROOT}/kv32lib)
set(KV32_BOARD_DIR ${KV32_LIB_DIR}/boards/kv32rmx4470-ek)
set(KV32_CMAKE_DIR ${CMAKE_CURRENT_LIST_DIR})

# Default minimum room for both stacks between the end of the
# zero-initialised data and the stack top (see kv32lib/README-build.md):
# the 96-byte IRQ stack, one printf call chain (432 bytes at -Os), one
# interrupt entry (20 bytes) and 92 bytes for the frames of main and of
# printf's caller. An image that prints from an interrupt handler, or has
# deeper frames, passes its own STACK.
if(NOT DEFINED KV32_DEFAULT_STACK_ROOM)
  set(KV32_DEFAULT_STACK_ROOM 640)
endif()

# The maker's USB vendor identifier (idVendor of every device descriptor),
# seen by the library and the images as the macro KV32_USB_VENDOR_ID. The
# default 0xFFFF is a placeholder that no vendor holds.
set(KV32_USB_VENDOR_ID 0xFFFF CACHE STRING "USB vendor identifier of the device descriptors")
if(NOT KV32_USB_VENDOR_ID MATCHES "^0[xX][0-9a-fA-F]+$|^[0-9]+$")
  message(FATAL_ERROR "KV32_USB_VENDOR_ID must be a number (e.g. 0x1234), not '${KV32_USB_VENDOR_ID}'")
endif()

# Every object comes with the compiler's frame sizes and call graph (.su and
# .ci beside it), from which kv32-stack-depth (tools/stack-depth, built by the
# host build and passed as KV32_STACK_DEPTH) computes each image's worst-case
# stack depth after its link.
add_compile_options($<$<COMPILE_LANGUAGE:C,CXX>:-fstack-usage> $<$<COMPILE_LANGUAGE:C,CXX>:-fcallgraph-info=su>)
# Calls of a function to itself that the call graph cannot bound: the
# formatter's number writers nest one call a digit, at most the digits of a
# 32-bit value (10 decimal, 8 hexadecimal).
set(KV32_RECURSION_BOUNDS PutUnsignedInt=10 PutSignedInt=10 PutHexa=8)

# Include directories of the library: the library root (for
# <peripherals/...>, <utility/...>, ...) and the board directory (<board.h>).
add_library(kv32_headers INTERFACE)
target_include_directories(kv32_headers INTERFACE ${KV32_LIB_DIR} ${KV32_BOARD_DIR})
target_compile_definitions(kv32_headers INTERFACE KV32_USB_VENDOR_ID=${KV32_USB_VENDOR_ID})

# The maker's JEDEC codes of its serial flash devices (vr58's device table).
include(${CMAKE_CURRENT_LIST_DIR}/spi-flash-ids.cmake)
target_compile_definitions(kv32_headers INTERFACE ${KV32_SPI_FLASH_ID_DEFINITIONS})

# Start-up code and low-level initialisation: linked as objects into every
# image (the NOR-flash layout places the low-level module by file name).
add_library(kv32_startup OBJECT
  ${KV32_BOARD_DIR}/board_cstartup.S
  ${KV32_BOARD_DIR}/board_lowlevel.cpp)
target_link_libraries(kv32_startup PRIVATE kv32_headers)

# The USB class drivers that define the core's request hook
# (USBDCallbacks_RequestReceived): each is an archive of its own, in both
# flavours, linked only into the images that name it (kv32_image CLASS).
# Inside the library archive the linker would take a driver's hook for a
# program that defines none, and such a program must not link.
set(KV32_CLASS_DRIVERS cdc-serial hid-keyboard massstorage)

# The rest of the library, one archive per flavour.
file(GLOB_RECURSE KV32_LIB_SOURCES CONFIGURE_DEPENDS ${KV32_LIB_DIR}/*.cpp ${KV32_LIB_DIR}/*.S)
list(REMOVE_ITEM KV32_LIB_SOURCES
  ${KV32_BOARD_DIR}/board_cstartup.S
  ${KV32_BOARD_DIR}/board_lowlevel.cpp)
foreach(driver ${KV32_CLASS_DRIVERS})
  list(FILTER KV32_LIB_SOURCES EXCLUDE REGEX "^${KV32_LIB_DIR}/usb/device/${driver}/")
endforeach()

add_library(kv32lib STATIC ${KV32_LIB_SOURCES})
target_link_libraries(kv32lib PUBLIC kv32_headers)

add_library(kv32lib_trace STATIC ${KV32_LIB_SOURCES})
target_link_libraries(kv32lib_trace PUBLIC kv32_headers)
target_compile_definitions(kv32lib_trace PUBLIC KV32_TRACE=1)

# kv32_<driver> and kv32_<driver>_trace: a class driver's archive, linked
# before the library it builds on.
foreach(driver ${KV32_CLASS_DRIVERS})
  file(GLOB_RECURSE driver_sources CONFIGURE_DEPENDS ${KV32_LIB_DIR}/usb/device/${driver}/*.cpp)
  add_library(kv32_${driver} STATIC ${driver_sources})
  target_link_libraries(kv32_${driver} PUBLIC kv32_headers)
  add_library(kv32_${driver}_trace STATIC ${driver_sources})
  target_link_libraries(kv32_${driver}_trace PUBLIC kv32_headers)
  target_compile_definitions(kv32_${driver}_trace PUBLIC KV32_TRACE=1)
endforeach()

set_property(GLOBAL PROPERTY KV32_IMAGES "")

# kv32_image(NAME <name> LAYOUT sdram|norflash|sram SOURCES <files...>
#            [TRACE] [OPT_SPEED] [STACK <bytes>] [CLASS <drivers...>]
#            [LIBS <libraries...>])
#
# Links <name>.elf with the library (the trace flavour with TRACE, which
# also compiles the image's own sources with KV32_TRACE=1) and with the USB
# class drivers named by CLASS (cdc-serial, hid-keyboard; same flavour),
# and writes
# <name>.elf, <name>.bin and <name>.map to ${KV32_IMAGE_DIR}. SOURCES may
# lie anywhere in the tree. OPT_SPEED compiles the image's own sources with
# -O2 instead of -Os. STACK is the minimum room for both stacks that the
# link must leave (default KV32_DEFAULT_STACK_ROOM); a link that leaves less
# fails. LIBS are linked after the library and before libgcc.
function(kv32_image)
  cmake_parse_arguments(IMG "TRACE;OPT_SPEED" "NAME;LAYOUT;STACK" "SOURCES;LIBS;CLASS" ${ARGN})
  if(NOT IMG_NAME)
    message(FATAL_ERROR "kv32_image: NAME is required")
  endif()
  if(NOT IMG_LAYOUT MATCHES "^(sdram|norflash|sram)$")
    message(FATAL_ERROR "kv32_image(${IMG_NAME}): LAYOUT must be sdram, norflash or sram")
  endif()
  if(NOT IMG_SOURCES)
    message(FATAL_ERROR "kv32_image(${IMG_NAME}): SOURCES is required")
  endif()
  if(NOT DEFINED IMG_STACK)
    set(IMG_STACK ${KV32_DEFAULT_STACK_ROOM})
  endif()
  if(NOT IMG_STACK MATCHES "^[0-9]+$")
    message(FATAL_ERROR "kv32_image(${IMG_NAME}): STACK must be a number of bytes")
  endif()

  set(script ${KV32_BOARD_DIR}/${IMG_LAYOUT}.ld)
  if(IMG_TRACE)
    set(library kv32lib_trace)
    set(flavour _trace)
  else()
    set(library kv32lib)
    set(flavour "")
  endif()
  set(class_libraries "")
  foreach(driver ${IMG_CLASS})
    if(NOT driver IN_LIST KV32_CLASS_DRIVERS)
      message(FATAL_ERROR "kv32_image(${IMG_NAME}): CLASS ${driver} is none of: ${KV32_CLASS_DRIVERS}")
    endif()
    list(APPEND class_libraries kv32_${driver}${flavour})
  endforeach()

  add_executable(${IMG_NAME} ${IMG_SOURCES} $<TARGET_OBJECTS:kv32_startup>)
  set(link_depends ${script})
  if(KV32_STACK_DEPTH)
    list(APPEND link_depends ${KV32_STACK_DEPTH})
  endif()
  set_target_properties(${IMG_NAME} PROPERTIES
    OUTPUT_NAME ${IMG_NAME}
    SUFFIX .elf
    RUNTIME_OUTPUT_DIRECTORY ${KV32_IMAGE_DIR}
    LINK_DEPENDS "${link_depends}")
  target_link_libraries(${IMG_NAME} PRIVATE ${class_libraries} ${library} ${IMG_LIBS} gcc)
  target_link_options(${IMG_NAME} PRIVATE
    -T${script}
    -Wl,-Map=${KV32_IMAGE_DIR}/${IMG_NAME}.map
    -Wl,--defsym=_stack_room_min=${IMG_STACK})
  if(IMG_OPT_SPEED)
    target_compile_options(${IMG_NAME} PRIVATE -O2)
  endif()
  add_custom_command(TARGET ${IMG_NAME} POST_BUILD
    COMMAND ${KV32_OBJCOPY} -O binary $<TARGET_FILE:${IMG_NAME}> ${KV32_IMAGE_DIR}/${IMG_NAME}.bin
    BYPRODUCTS ${KV32_IMAGE_DIR}/${IMG_NAME}.bin ${KV32_IMAGE_DIR}/${IMG_NAME}.map
    VERBATIM)
  # The worst-case stack depth against the room, from the call graphs of
  # everything linked: the image's own objects, the start-up, the library
  # flavour and the class drivers. Written to <name>.stack.txt; a depth
  # beyond the room fails the build.
  if(KV32_STACK_DEPTH)
    set(graph_dirs ${CMAKE_BINARY_DIR}/CMakeFiles/${IMG_NAME}.dir ${CMAKE_BINARY_DIR}/CMakeFiles/kv32_startup.dir
                   ${CMAKE_BINARY_DIR}/CMakeFiles/${library}.dir)
    foreach(class_library ${class_libraries})
      list(APPEND graph_dirs ${CMAKE_BINARY_DIR}/CMakeFiles/${class_library}.dir)
    endforeach()
    set(bounds "")
    foreach(bound ${KV32_RECURSION_BOUNDS})
      list(APPEND bounds --recursion ${bound})
    endforeach()
    add_custom_command(TARGET ${IMG_NAME} POST_BUILD
      COMMAND ${KV32_STACK_DEPTH} ${bounds} $<TARGET_FILE:${IMG_NAME}> ${KV32_IMAGE_DIR}/${IMG_NAME}.stack.txt ${graph_dirs}
      BYPRODUCTS ${KV32_IMAGE_DIR}/${IMG_NAME}.stack.txt
      VERBATIM)
  endif()

  set_property(GLOBAL APPEND PROPERTY KV32_IMAGES "${IMG_NAME}:${IMG_LAYOUT}")
endfunction()

# The programs and the target test images.
file(GLOB KV32_PROGRAM_LISTS CONFIGURE_DEPENDS ${KV32_ROOT}/*-project/images.cmake)
list(SORT KV32_PROGRAM_LISTS)
foreach(list_file ${KV32_PROGRAM_LISTS})
  include(${list_file})
endforeach()
if(EXISTS ${KV32_ROOT}/tests/board/images/images.cmake)
  include(${KV32_ROOT}/tests/board/images/images.cmake)
endif()
include(${KV32_ROOT}/bench/images.cmake)

# Size report, after every image is linked.
get_property(kv32_images GLOBAL PROPERTY KV32_IMAGES)
set(kv32_image_targets "")
foreach(entry ${kv32_images})
  string(REPLACE ":" ";" fields ${entry})
  list(GET fields 0 name)
  list(APPEND kv32_image_targets ${name})
endforeach()
string(REPLACE ";" "," kv32_images_arg "${kv32_images}")
add_custom_target(kv32_sizes ALL
  COMMAND ${CMAKE_COMMAND}
    -DNM=${KV32_NM}
    -DIMAGE_DIR=${KV32_IMAGE_DIR}
    -DIMAGES=${kv32_images_arg}
    -P ${KV32_CMAKE_DIR}/size-report.cmake
  COMMENT "Firmware size report"
  VERBATIM)
if(kv32_image_targets)
  add_dependencies(kv32_sizes ${kv32_image_targets})
endif()
