# The chip's models stand on the engine alone: nothing in emulator/chip/
# includes a header of the board's devices (the controllers drive the bus
# interfaces declared beside them, and the board implements those).
# Run as: cmake -DEMULATOR_DIR=<emulator folder> -P layers.cmake
file(GLOB sources ${EMULATOR_DIR}/chip/*.hpp ${EMULATOR_DIR}/chip/*.cpp)
if(sources STREQUAL "")
  message(FATAL_ERROR "no sources in ${EMULATOR_DIR}/chip")
endif()
set(bad "")
foreach(source IN LISTS sources)
  file(STRINGS ${source} includes REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"]board/")
  foreach(line IN LISTS includes)
    get_filename_component(name ${source} NAME)
    string(APPEND bad "chip/${name}: ${line}\n")
  endforeach()
endforeach()
if(NOT bad STREQUAL "")
  message(FATAL_ERROR "the chip layer includes the board's headers:\n${bad}")
endif()
