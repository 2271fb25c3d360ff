# Spirom-tester program, one image per memory layout.
#
# Stack room: main keeps its 256-byte page buffer on the stack, and its
# deepest chain ends in a failed check's message through printf (main,
# VR58_Write, VR58_WaitReady, VR58_ReadStatus, the send-and-wait helper,
# VR58_SendCommand, the printf chain); the SPI interrupt's handler keeps no
# frame. The measured worst-case depth is 972 bytes (size report); the
# minimum, 1024, keeps a margin over it within the NOR-flash layout's 4 KiB.
foreach(layout sdram norflash sram)
  kv32_image(NAME spirom-tester-${layout} LAYOUT ${layout} STACK 1024
             SOURCES ${CMAKE_CURRENT_LIST_DIR}/main.cpp)
endforeach()
