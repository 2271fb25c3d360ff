# Pagestore-tester program, one image per memory layout. Its page buffer
# (2112 bytes) is a static.
#
# Stack room (frames from -fstack-usage at -Os): the IRQ stack 96; the
# foreground's deepest chain, main 40, KP63_Write 24, KP63_WaitReady 8,
# KP63_GetStatus 32, the send-and-wait helper 24, KP63_SendCommand 40 and
# its halt message through a printf chain 440 (608); one interrupt entry 20
# with ISR_Spi and SPID_Handler, which keep no frame. 96 + 608 + 20 = 724,
# rounded up to 768.
foreach(layout sdram norflash sram)
  kv32_image(NAME pagestore-tester-${layout} LAYOUT ${layout} STACK 768
             SOURCES ${CMAKE_CURRENT_LIST_DIR}/main.cpp)
endforeach()
