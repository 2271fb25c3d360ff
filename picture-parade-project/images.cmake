# Picture-parade program, one image per memory layout, without debug traces,
# linked with the CDC serial class driver. The NOR-flash and SRAM builds set
# the SDRAM up themselves (PARADE_CONFIGURE_SDRAM); the SDRAM build finds it
# set up by its loader.
#
# Stack room: the measured worst case (build/images/picture-parade-*.stack.txt)
# is 1724 bytes in every layout: the IRQ stack 96, the foreground's "Ready"
# line through a printf chain (464), the interrupt entry 20, and the deepest
# handler, the real-time timer's decoding an 8-bit picture with its
# 1024-byte colour table on the stack (1144). The minimum is 2048.
foreach(layout sdram norflash sram)
  kv32_image(NAME picture-parade-${layout} LAYOUT ${layout} STACK 2048 CLASS cdc-serial
             SOURCES ${CMAKE_CURRENT_LIST_DIR}/main.cpp)
  if(NOT layout STREQUAL "sdram")
    target_compile_definitions(picture-parade-${layout} PRIVATE PARADE_CONFIGURE_SDRAM=1)
  endif()
endforeach()
