# cmake -DMANDOC=... -DPAGE=<dulmex-crc.1> -P check-manual.cmake
# Fails unless the manual page lints clean. Its options are checked against
# the options table, row by row, by tests/cli/manual_page_test.cpp.
execute_process(COMMAND ${MANDOC} -T lint -W warning ${PAGE} OUTPUT_VARIABLE lint ERROR_VARIABLE lint
                RESULT_VARIABLE failed)
if(failed OR NOT lint STREQUAL "")
  message(FATAL_ERROR "mandoc -T lint -W warning:\n${lint}")
endif()
message(STATUS "the manual lints clean")
