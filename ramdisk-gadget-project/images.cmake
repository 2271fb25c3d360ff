# Ramdisk program, one image per memory layout, with the USB core's and the
# mass-storage driver's debug traces, linked with the mass-storage class
# driver. The NOR-flash and SRAM builds set the SDRAM up themselves
# (RAMDISK_CONFIGURE_SDRAM); the SDRAM build finds it set up by its loader.
#
# Stack room: the IRQ stack 96; the foreground's deepest chain, main, the
# transport's poll, the SCSI step, the logical unit, the medium and the
# completion with its trace through a printf chain (about 700 bytes); the
# deepest USB interrupt on top of it with a trace through a printf chain
# (about 740 bytes); rounded up to 2048.
foreach(layout sdram norflash sram)
  kv32_image(NAME ramdisk-gadget-${layout} LAYOUT ${layout} TRACE STACK 2048 CLASS massstorage
             SOURCES ${CMAKE_CURRENT_LIST_DIR}/main.cpp)
  if(NOT layout STREQUAL "sdram")
    target_compile_definitions(ramdisk-gadget-${layout} PRIVATE RAMDISK_CONFIGURE_SDRAM=1)
  endif()
endforeach()
