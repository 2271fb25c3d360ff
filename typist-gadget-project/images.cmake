# Keyboard program, one image per memory layout, with the USB core's and the
# keyboard driver's debug traces.
#
# Stack room: the default's parts (IRQ stack 96, one printf chain 432, frames
# of main and its callee 92; the foreground's deepest chain, main with
# HIDDKeyboardDriver_ChangeKeys and USBD_Write tracing, stays within them)
# plus the deepest USB interrupt, which prints a trace while the foreground
# may be inside printf: interrupt entry 20, USBD_InterruptHandler with the
# endpoint handler 56, the keyboard's request handler 24, the standard
# request handler 80, the feature request 24, USBD_Halt 16, the end of
# transfer 24, the output report completion 24 and a printf chain 432 (700
# in all). 96 + 432 + 92 + 700 = 1320, rounded up to 1536 for margin.
foreach(layout sdram norflash sram)
  kv32_image(NAME typist-gadget-${layout} LAYOUT ${layout} TRACE STACK 1536 CLASS hid-keyboard
             SOURCES ${CMAKE_CURRENT_LIST_DIR}/main.cpp)
endforeach()
