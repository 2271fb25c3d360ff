# Every test of the listing is named by its case, the same in every build: a
# parameter that gtest can only print as bytes ("8-byte object <...>") or as a
# pointer ("0x55d1c0ffee10 pointing to ...") needs a PrintTo of its own.
# Run as: cmake -DCTEST=<ctest> -DBUILD_DIR=<build folder> -P test_names.cmake
execute_process(COMMAND ${CTEST} -N --test-dir ${BUILD_DIR}
  OUTPUT_VARIABLE listing RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "ctest -N failed (${status})")
endif()
string(REPLACE "\n" ";" lines "${listing}")
set(bad "")
foreach(line IN LISTS lines)
  if(line MATCHES "-byte object <" OR line MATCHES " pointing to " OR line MATCHES "0x[0-9a-fA-F][0-9a-fA-F][0-9a-fA-F][0-9a-fA-F][0-9a-fA-F][0-9a-fA-F][0-9a-fA-F][0-9a-fA-F][0-9a-fA-F]")
    string(APPEND bad "${line}\n")
  endif()
endforeach()
if(NOT bad STREQUAL "")
  message(FATAL_ERROR "test names with an object dump or an address:\n${bad}")
endif()
