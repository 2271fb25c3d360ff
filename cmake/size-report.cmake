# Size report of the firmware images (run in script mode: cmake -P).
#
#   -DNM=<arm-none-eabi-nm> -DIMAGE_DIR=<dir> -DIMAGES=<name:layout,...>
#
# For every image: code (with read-only data and the vector block), data,
# zero-initialised data and stack room with the image's minimum and the
# worst-case stack depth measured after the link (<name>.stack.txt), then the
# use of each memory of the layout against its size (everything the image
# places there; the free room below the stack top is in the stack column). Printed and written
# to ${IMAGE_DIR}/sizes.txt. Reads only the linker symbols, so it needs
# nothing but nm.

set(SRAM_SIZE 163840)          # internal SRAM, 160 KiB
set(SDRAM_SIZE 33554432)       # external SDRAM, 32 MiB
set(NOR_SRAM_SIZE 4096)        # SRAM used by the NOR-flash layout
set(FLASH_SIZE 8388608)        # NOR flash, 8 MiB

function(pad out text width)
  string(LENGTH "${text}" length)
  set(result "${text}")
  while(length LESS width)
    string(PREPEND result " ")
    math(EXPR length "${length} + 1")
  endwhile()
  set(${out} "${result}" PARENT_SCOPE)
endfunction()

function(pad_right out text width)
  string(LENGTH "${text}" length)
  set(result "${text}")
  while(length LESS width)
    string(APPEND result " ")
    math(EXPR length "${length} + 1")
  endwhile()
  set(${out} "${result}" PARENT_SCOPE)
endfunction()

# use(<out> <label> <used> <limit>): "label used/limit (pct%)"
function(use out label used limit)
  math(EXPR tenths "(${used} * 1000 + ${limit} / 2) / ${limit}")
  math(EXPR whole "${tenths} / 10")
  math(EXPR frac "${tenths} % 10")
  set(${out} "${label} ${used}/${limit} (${whole}.${frac}%)" PARENT_SCOPE)
endfunction()

string(REPLACE "," ";" image_list "${IMAGES}")
pad_right(h0 "image" 28)
pad_right(h1 "layout" 9)
pad(h2 "code" 8)
pad(h3 "data" 7)
pad(h4 "bss" 8)
pad(h5 "stack" 10)
pad(h6 "min" 6)
pad(h7 "depth" 7)
pad_right(h8 "" 4)
set(report "${h0}${h1}${h2}${h3}${h4}${h5}${h6}${h7} ${h8}  memory use\n")
set(failed "")

foreach(entry ${image_list})
  string(REPLACE ":" ";" fields "${entry}")
  list(GET fields 0 name)
  list(GET fields 1 layout)
  set(elf ${IMAGE_DIR}/${name}.elf)
  execute_process(COMMAND ${NM} ${elf} OUTPUT_VARIABLE symbols RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    list(APPEND failed ${name})
    continue()
  endif()

  foreach(sym _sfixed _efixed _sdata _edata _szero _ezero _sstack
              _sprerelocate _eprerelocate _spostrelocate _epostrelocate
              _sfixed0 _efixed0 _sfixed1 _efixed1 _stack_room_min)
    set(${sym} 0)
    if(symbols MATCHES "(^|\n)([0-9a-fA-F]+) [^ \n]+ ${sym}(\n|$)")
      math(EXPR ${sym} "0x${CMAKE_MATCH_2}")
    endif()
  endforeach()

  math(EXPR data "${_edata} - ${_sdata}")
  math(EXPR bss "${_ezero} - ${_szero}")
  math(EXPR stack "${_sstack} - ${_ezero}")
  math(EXPR pre "${_eprerelocate} - ${_sprerelocate}")
  math(EXPR post "${_epostrelocate} - ${_spostrelocate}")

  if(layout STREQUAL "sdram")
    # .fixed holds the code, read-only and initialised data; the vector
    # block is stored behind it and copied to SRAM.
    math(EXPR code "${_efixed} - ${_sfixed} - ${data} + ${post}")
    math(EXPR sdram_used "${_ezero} - ${_sfixed}")
    use(u1 "SDRAM" ${sdram_used} ${SDRAM_SIZE})
    use(u2 "SRAM" ${post} ${SRAM_SIZE})
    set(memory "${u1}, ${u2}")
  elseif(layout STREQUAL "norflash")
    # Flash holds .fixed and the stored relocated parts; the 4 KiB of SRAM
    # hold the vector block, the data, the pre-relocation code, the
    # zero-initialised data and both stacks.
    math(EXPR code "${_efixed} - ${_sfixed} + ${pre} + ${post} - ${data}")
    math(EXPR flash_used "${_efixed} - ${_sfixed} + ${pre} + ${post}")
    math(EXPR sram_used "${_ezero} - ${_spostrelocate}")
    use(u1 "flash" ${flash_used} ${FLASH_SIZE})
    use(u2 "SRAM" ${sram_used} ${NOR_SRAM_SIZE})
    set(memory "${u1}, ${u2}")
  else()
    math(EXPR code "${_efixed1} - ${_sfixed0} - ${data}")
    math(EXPR sram_used "${_ezero} - ${_sfixed0}")
    use(u1 "SRAM" ${sram_used} ${SRAM_SIZE})
    set(memory "${u1}")
  endif()

  pad_right(c0 "${name}" 28)
  pad_right(c1 "${layout}" 9)
  pad(c2 "${code}" 8)
  pad(c3 "${data}" 7)
  pad(c4 "${bss}" 8)
  pad(c5 "${stack}" 10)
  pad(c6 "${_stack_room_min}" 6)
  # The worst-case stack depth that kv32-stack-depth wrote after the link.
  set(depth "-")
  set(marks "")
  if(EXISTS ${IMAGE_DIR}/${name}.stack.txt)
    file(STRINGS ${IMAGE_DIR}/${name}.stack.txt stack_lines LIMIT_COUNT 2)
    if(stack_lines MATCHES "worst ([0-9]+) room")
      set(depth ${CMAKE_MATCH_1})
    endif()
    if(stack_lines MATCHES "marks ([a-z]+)")
      set(marks ${CMAKE_MATCH_1})
    endif()
  endif()
  pad(c7 "${depth}" 7)
  pad_right(c8 "${marks}" 4)
  string(APPEND report "${c0}${c1}${c2}${c3}${c4}${c5}${c6}${c7} ${c8}  ${memory}\n")
endforeach()

string(APPEND report "(bytes; code includes read-only data and the vector block; stack = room between the zero-initialised data and the stack top, min = the image's required minimum; memory use excludes that room)\n")
string(APPEND report "(depth = worst-case stack depth from the compiler's stack-usage and call-graph files, IRQ stack and interrupt entry included; the chains and bounds are in <image>.stack.txt; an estimate where marked: i = interrupt handlers and indirect calls bounded by the functions whose address the image holds, r = recursion bounded by the build or counted once round, d = a dynamic frame, a = a frame read from the code of an assembly or library function)\n")
file(WRITE ${IMAGE_DIR}/sizes.txt "${report}")
message("${report}")
if(failed)
  message(FATAL_ERROR "size report: cannot read ${failed}")
endif()
