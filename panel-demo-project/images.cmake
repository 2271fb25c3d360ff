# Panel-demo program, one image per memory layout. The NOR-flash and SRAM
# images run from memory that needs no set-up, so they bring the SDRAM that
# holds the frame buffers up themselves; the SDRAM image's loader has.
foreach(layout sdram norflash sram)
  kv32_image(NAME panel-demo-${layout} LAYOUT ${layout}
             SOURCES ${CMAKE_CURRENT_LIST_DIR}/main.cpp)
endforeach()
target_compile_definitions(panel-demo-norflash PRIVATE PANEL_DEMO_SETS_UP_SDRAM=1)
target_compile_definitions(panel-demo-sram PRIVATE PANEL_DEMO_SETS_UP_SDRAM=1)
