# Picture-parade program, one image per memory layout, without debug traces,
# linked with the CDC serial class driver. The NOR-flash and SRAM builds set
# the SDRAM up themselves (PARADE_CONFIGURE_SDRAM); the SDRAM build finds it
# set up by its loader.
foreach(layout sdram norflash sram)
  kv32_image(NAME picture-parade-${layout} LAYOUT ${layout} STACK 2048 CLASS cdc-serial
             SOURCES ${CMAKE_CURRENT_LIST_DIR}/main.cpp)
  if(NOT layout STREQUAL "sdram")
    target_compile_definitions(picture-parade-${layout} PRIVATE PARADE_CONFIGURE_SDRAM=1)
  endif()
endforeach()
