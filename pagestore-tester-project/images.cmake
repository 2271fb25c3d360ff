# Pagestore-tester program, one image per memory layout. Its page buffer
# (2112 bytes) is a static.
#
# Stack room: the deepest chain ends in a halt message through printf (main,
# KP63_Write, KP63_WaitReady, KP63_GetStatus, the send-and-wait helper,
# KP63_SendCommand, the printf chain); the SPI interrupt's handler keeps no
# frame. The measured worst-case depth is 692 bytes (size report); the
# minimum, 768, keeps a margin over it within the NOR-flash layout's 4 KiB,
# which the page buffer shares.
foreach(layout sdram norflash sram)
  kv32_image(NAME pagestore-tester-${layout} LAYOUT ${layout} STACK 768
             SOURCES ${CMAKE_CURRENT_LIST_DIR}/main.cpp)
endforeach()
