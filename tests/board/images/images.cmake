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
foreach(layout norflash sram)
  kv32_image(NAME test-memories-${layout} LAYOUT ${layout} SOURCES ${KV32_TEST_TARGET_DIR}/memories_main.cpp)
endforeach()
kv32_image(NAME test-timers-sram LAYOUT sram SOURCES ${KV32_TEST_TARGET_DIR}/timers_main.cpp ${KV32_TEST_TARGET_DIR}/wait_across_pages.S)
kv32_image(NAME test-pio-it-sram LAYOUT sram SOURCES ${KV32_TEST_TARGET_DIR}/pio_it_main.cpp)
kv32_image(NAME test-lcd-sram LAYOUT sram SOURCES ${KV32_TEST_TARGET_DIR}/lcd_main.cpp)
# Card stack check image: the host calls the card layer, whose deepest
# chains print (about 700 bytes), with the card interface's interrupt on top.
kv32_image(NAME test-sdmmc-sram LAYOUT sram STACK 1536 SOURCES ${KV32_TEST_TARGET_DIR}/sdmmc_main.cpp)
# USB engine check image. Without traces, so that the interrupt answers the
# host in time; its warnings and the recording callbacks still run in the
# interrupt: room for a printf chain from there on top of the foreground's.
kv32_image(NAME test-usb-sram LAYOUT sram STACK 1536 SOURCES ${KV32_TEST_TARGET_DIR}/usb_main.cpp)

# Class driver check images: the CDC serial and the HID keyboard driver with
# their own descriptor sets and hooks, without traces like the engine's.
kv32_image(NAME test-cdc-sram LAYOUT sram STACK 1536 CLASS cdc-serial SOURCES ${KV32_TEST_TARGET_DIR}/cdc_main.cpp)
kv32_image(NAME test-hid-sram LAYOUT sram STACK 1536 CLASS hid-keyboard SOURCES ${KV32_TEST_TARGET_DIR}/hid_main.cpp)
kv32_image(NAME test-msd-sram LAYOUT sram STACK 1536 CLASS massstorage SOURCES ${KV32_TEST_TARGET_DIR}/msd_main.cpp)

# A USB program without a request hook: built only by its test, which
# expects the link to fail. Kept out of the default build and the size report.
kv32_image(NAME test-usb-nohook-sram LAYOUT sram SOURCES ${KV32_TEST_TARGET_DIR}/usb_nohook_main.cpp)
set_target_properties(test-usb-nohook-sram PROPERTIES EXCLUDE_FROM_ALL TRUE)
get_property(kv32_registered GLOBAL PROPERTY KV32_IMAGES)
list(REMOVE_ITEM kv32_registered "test-usb-nohook-sram:sram")
set_property(GLOBAL PROPERTY KV32_IMAGES "${kv32_registered}")

# An image whose worst-case stack depth exceeds its room (with no minimum of
# its own, so that the link passes): built only by its test, which expects
# the build to fail on the measured depth. Kept out of the default build and
# the size report.
kv32_image(NAME test-deep-stack-norflash LAYOUT norflash STACK 0 SOURCES ${KV32_TEST_TARGET_DIR}/deep_stack_main.cpp)
set_target_properties(test-deep-stack-norflash PROPERTIES EXCLUDE_FROM_ALL TRUE)
get_property(kv32_registered GLOBAL PROPERTY KV32_IMAGES)
list(REMOVE_ITEM kv32_registered "test-deep-stack-norflash:norflash")
set_property(GLOBAL PROPERTY KV32_IMAGES "${kv32_registered}")

# SPI flash check images: the three drivers with entry points, and the flash
# programs' command routines (their main modules with main renamed). Room for
# a halting routine's message through printf on top of the calls' frames.
kv32_image(NAME test-spi-sram LAYOUT sram SOURCES ${KV32_TEST_TARGET_DIR}/spi_main.cpp)
kv32_image(NAME test-spirom-sram LAYOUT sram STACK 1024 SOURCES ${KV32_TEST_TARGET_DIR}/spirom_main.cpp)
kv32_image(NAME test-pagestore-sram LAYOUT sram STACK 768 SOURCES ${KV32_TEST_TARGET_DIR}/pagestore_main.cpp)
