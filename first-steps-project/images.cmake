# First-steps program, one image per memory layout. Its timer/counter
# handler prints while the foreground may be inside printf: room for two
# printf call chains, one interrupt entry and the handler's frame.
foreach(layout sdram norflash sram)
  kv32_image(NAME first-steps-${layout} LAYOUT ${layout} STACK 1152
             SOURCES ${CMAKE_CURRENT_LIST_DIR}/main.cpp)
endforeach()
