# Speed-bench program: internal SRAM only, optimised for speed, with the C
# library for the benchmark's string comparison.
kv32_image(NAME speed-bench-sram LAYOUT sram OPT_SPEED LIBS c
           SOURCES ${CMAKE_CURRENT_LIST_DIR}/main.cpp
                   ${CMAKE_CURRENT_LIST_DIR}/dhry_1.cpp
                   ${CMAKE_CURRENT_LIST_DIR}/dhry_2.cpp)
