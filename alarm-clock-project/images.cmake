# Alarm-clock program, one image per memory layout. Its real-time timer
# handler redraws the screen while the foreground may be inside printf:
# room for two printf call chains, one interrupt entry and the frames.
foreach(layout sdram norflash sram)
  kv32_image(NAME alarm-clock-${layout} LAYOUT ${layout} STACK 1152
             SOURCES ${CMAKE_CURRENT_LIST_DIR}/main.cpp)
endforeach()
