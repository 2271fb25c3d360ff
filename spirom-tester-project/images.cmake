# Spirom-tester program, one image per memory layout.
#
# Stack room (frames from -fstack-usage at -Os): the IRQ stack 96; the
# foreground's deepest chain, main with its 256-byte page buffer 304,
# VR58_Write 48, VR58_WaitReady 8, VR58_ReadStatus 32, the send-and-wait
# helper 24, VR58_SendCommand 32 and a failed check's message through a
# printf chain 440 (888); one interrupt entry 20 with ISR_Spi and
# SPID_Handler, which keep no frame. 96 + 888 + 20 = 1004, rounded up to
# 1024.
foreach(layout sdram norflash sram)
  kv32_image(NAME spirom-tester-${layout} LAYOUT ${layout} STACK 1024
             SOURCES ${CMAKE_CURRENT_LIST_DIR}/main.cpp)
endforeach()
