# Bitcell-tester program, one image per memory layout. The test buffer is in
# SDRAM: the NOR-flash and SRAM images bring it up themselves, the SDRAM
# image's loader has. Stack room: the ECC layer's page read keeps its page
# buffers on the stack (2176 bytes from -fstack-usage), under main, the
# block and page reads (64) and over a printf chain (432); with the IRQ
# stack (96) and one interrupt entry (20) about 2.9 KiB.
foreach(layout sdram norflash sram)
  kv32_image(NAME bitcell-tester-${layout} LAYOUT ${layout} STACK 3072
             SOURCES ${CMAKE_CURRENT_LIST_DIR}/main.cpp)
endforeach()
target_compile_definitions(bitcell-tester-norflash PRIVATE BITCELL_TESTER_SETS_UP_SDRAM=1)
target_compile_definitions(bitcell-tester-sram PRIVATE BITCELL_TESTER_SETS_UP_SDRAM=1)
