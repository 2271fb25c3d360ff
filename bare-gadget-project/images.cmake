# Bare USB device program, one image per memory layout, with the USB core's
# debug traces.
#
# Stack room: the default's parts (IRQ stack 96, one printf chain 432, frames
# of main and its callee 92) plus the deepest USB interrupt, which prints a
# trace while the foreground may be inside printf: interrupt entry 20,
# USBD_InterruptHandler with the endpoint handler 56, the request handler 80,
# the feature request 24, USBD_Halt 16, the end of transfer 24 and a printf
# chain 432 (652 in all; the pin-change interrupt that prints needs less).
# 96 + 432 + 92 + 652 = 1272, rounded up to 1280.
foreach(layout sdram norflash sram)
  kv32_image(NAME bare-gadget-${layout} LAYOUT ${layout} TRACE STACK 1280
             SOURCES ${CMAKE_CURRENT_LIST_DIR}/main.cpp)
endforeach()
