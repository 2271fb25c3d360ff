# Skeleton program, one image per memory layout.
foreach(layout sdram norflash sram)
  kv32_image(NAME skeleton-${layout} LAYOUT ${layout}
             SOURCES ${CMAKE_CURRENT_LIST_DIR}/main.cpp)
endforeach()
