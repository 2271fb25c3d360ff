# Test images: small mains linked with the library modules under test, run on
# the emulated board by the tests in tests/board.
set(KV32_TEST_TARGET_DIR ${CMAKE_CURRENT_LIST_DIR})

foreach(layout sdram norflash sram)
  kv32_image(NAME test-startup-${layout} LAYOUT ${layout}
             SOURCES ${KV32_TEST_TARGET_DIR}/startup_main.cpp)
endforeach()
kv32_image(NAME test-scenario-sram LAYOUT sram SOURCES ${KV32_TEST_TARGET_DIR}/scenario_main.cpp)
foreach(layout norflash sram)
  kv32_image(NAME test-lib-${layout} LAYOUT ${layout} SOURCES ${KV32_TEST_TARGET_DIR}/lib_main.cpp)
endforeach()
kv32_image(NAME test-timers-sram LAYOUT sram SOURCES ${KV32_TEST_TARGET_DIR}/timers_main.cpp)
kv32_image(NAME test-pio-it-sram LAYOUT sram SOURCES ${KV32_TEST_TARGET_DIR}/pio_it_main.cpp)
