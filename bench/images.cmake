# The benchmark's firmware: the probe loops (bench/cpu.cpp runs them).
kv32_image(NAME bench-probes-sram LAYOUT sram
           SOURCES ${CMAKE_CURRENT_LIST_DIR}/probes/main.cpp ${CMAKE_CURRENT_LIST_DIR}/probes/loops.S)
