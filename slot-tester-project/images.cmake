# Slot-tester program, one image per memory layout.
#
# Stack room: main keeps its 2560-byte transfer buffer on the stack (a
# 2600-byte frame). The measured worst case is 3324 bytes (the size
# report's depth column): the IRQ stack 96, main with the card layer's
# deepest chain and a printf chain 3144, the interrupt entry 20 and the
# card interface's handler 64. STACK gives it a margin: 3456. In the
# NOR-flash layout this has to fit, with the vector block, the low-level
# code and all data, in the 4 KiB of SRAM, which leaves 3592.
foreach(layout sdram norflash sram)
  kv32_image(NAME slot-tester-${layout} LAYOUT ${layout} STACK 3456
             SOURCES ${CMAKE_CURRENT_LIST_DIR}/main.cpp)
endforeach()
