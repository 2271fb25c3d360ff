# Slot-tester program, one image per memory layout.
#
# Stack room: main keeps its 2560-byte transfer buffer on the stack. From
# -fstack-usage at -Os: the IRQ stack 96; main 2600 with the buffer; the
# card layer's deepest chain below it (SD_ReadBlock 40,
# MoveToTransferState 32, Cmd13 16, SendCommand 24, MCI_IsTxComplete 8:
# 120) and a printf chain 432; one card interface interrupt on top (entry
# 20, MCI_Handler 16). 96 + 2600 + 120 + 432 + 36 = 3284, rounded up to
# 3328. In the NOR-flash layout this has to fit, with the vector block, the
# low-level code and all data, in the 4 KiB of SRAM (it leaves 3592).
foreach(layout sdram norflash sram)
  kv32_image(NAME slot-tester-${layout} LAYOUT ${layout} STACK 3328
             SOURCES ${CMAKE_CURRENT_LIST_DIR}/main.cpp)
endforeach()
