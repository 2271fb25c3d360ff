# The benchmark's firmware: the probe loops (bench/cpu.cpp runs them).
kv32_image(NAME bench-probes-sram LAYOUT sram
           SOURCES ${CMAKE_CURRENT_LIST_DIR}/probes/main.cpp ${CMAKE_CURRENT_LIST_DIR}/probes/loops.S)
# The ramdisk program without debug traces (the deliverable has them), for
# bench/massstorage.cpp: the same main module and drivers.
kv32_image(NAME bench-ramdisk-notrace-sram LAYOUT sram STACK 2048 CLASS massstorage
           SOURCES ${CMAKE_CURRENT_LIST_DIR}/../ramdisk-gadget-project/main.cpp)
target_compile_definitions(bench-ramdisk-notrace-sram PRIVATE RAMDISK_CONFIGURE_SDRAM=1)
