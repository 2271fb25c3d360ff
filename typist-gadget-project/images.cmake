# Keyboard program, one image per memory layout, with the USB core's and the
# keyboard driver's debug traces, linked with the HID keyboard class driver.
#
# Stack room (frames from -fstack-usage at -Os): the IRQ stack 96; the
# foreground's deepest chain, main 48, HIDDKeyboardDriver_ChangeKeys 40 and
# USBD_Write 32 with its trace through a printf chain 432 (552); the deepest
# USB interrupt on top of it, which prints a trace while the foreground may
# be inside printf: interrupt entry 20, USBD_InterruptHandler with the
# endpoint handler 56, the keyboard's request handler 40, the standard
# request handler 80, the feature request 24, USBD_Halt with the end of
# transfer 32, the output report completion 24, the re-armed USBD_Read 32
# and its trace through a printf chain 432 (740). 96 + 552 + 740 = 1388,
# rounded up to 1536.
foreach(layout sdram norflash sram)
  kv32_image(NAME typist-gadget-${layout} LAYOUT ${layout} TRACE STACK 1536 CLASS hid-keyboard
             SOURCES ${CMAKE_CURRENT_LIST_DIR}/main.cpp)
endforeach()
