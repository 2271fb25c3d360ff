# The maker's JEDEC codes of its own serial flash devices, the rows VR58QB,
# VR58QA, VR58QC and VR58QD of the serial flash table: the manufacturer code
# (the first byte a device answers to op code 0x9F) and each device's two
# identification bytes, written as data sheets write them (the first byte
# sent in the high half). The firmware's device table and the emulator's
# device models both take them from here.
#
# The defaults are placeholders: manufacturer code 0x00 has even parity, so
# no maker holds it. A product sets the real codes, e.g.
#     cmake -DKV32_JEDEC_MANUFACTURER_ID=0x.. -DKV32_VR58QB_DEVICE_ID=0x....
#
# Included by the top CMakeLists.txt and by cmake/firmware.cmake; sets
# KV32_SPI_FLASH_ID_DEFINITIONS (NAME=VALUE compile definitions) and
# KV32_SPI_FLASH_ID_ARGS (-DNAME=VALUE cache arguments for the firmware build).

set(KV32_JEDEC_MANUFACTURER_ID 0x00 CACHE STRING "JEDEC manufacturer code of the maker's serial flash devices")
set(KV32_VR58QB_DEVICE_ID 0x0001 CACHE STRING "JEDEC device bytes of VR58QB (first byte sent high)")
set(KV32_VR58QA_DEVICE_ID 0x0002 CACHE STRING "JEDEC device bytes of VR58QA (first byte sent high)")
set(KV32_VR58QC_DEVICE_ID 0x0003 CACHE STRING "JEDEC device bytes of VR58QC (first byte sent high)")
set(KV32_VR58QD_DEVICE_ID 0x0004 CACHE STRING "JEDEC device bytes of VR58QD (first byte sent high)")

set(KV32_SPI_FLASH_ID_DEFINITIONS "")
set(KV32_SPI_FLASH_ID_ARGS "")
foreach(pair "KV32_JEDEC_MANUFACTURER_ID;255" "KV32_VR58QB_DEVICE_ID;65535" "KV32_VR58QA_DEVICE_ID;65535"
             "KV32_VR58QC_DEVICE_ID;65535" "KV32_VR58QD_DEVICE_ID;65535")
  list(GET pair 0 name)
  list(GET pair 1 limit)
  set(value "${${name}}")
  if(NOT value MATCHES "^0[xX][0-9a-fA-F]+$|^[0-9]+$")
    message(FATAL_ERROR "${name} must be a number (e.g. 0x1F), not '${value}'")
  endif()
  math(EXPR number "${value}")
  if(number GREATER limit)
    message(FATAL_ERROR "${name} must be at most ${limit}, not '${value}'")
  endif()
  list(APPEND KV32_SPI_FLASH_ID_DEFINITIONS "${name}=${value}")
  list(APPEND KV32_SPI_FLASH_ID_ARGS "-D${name}=${value}")
endforeach()
