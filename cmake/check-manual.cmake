# cmake -DMANDOC=... -DPAGE=<dulmex-crc.1> -DRUN=<program> -P check-manual.cmake
# Fails unless the manual page lints clean, and it and --help name the same
# options.
execute_process(COMMAND ${MANDOC} -T lint -W warning ${PAGE} OUTPUT_VARIABLE lint ERROR_VARIABLE lint
                RESULT_VARIABLE failed)
if(failed OR NOT lint STREQUAL "")
  message(FATAL_ERROR "mandoc -T lint -W warning:\n${lint}")
endif()

execute_process(COMMAND ${RUN} --help OUTPUT_VARIABLE help)
file(READ ${PAGE} page)
string(REPLACE "\\-" "-" page "${page}")
string(REGEX MATCHALL "--[a-z]+" in_help "${help}")
string(REGEX MATCHALL "--[a-z]+" in_page "${page}")
list(REMOVE_DUPLICATES in_help)
list(REMOVE_DUPLICATES in_page)
list(SORT in_help)
list(SORT in_page)
if(NOT in_help STREQUAL in_page)
  message(FATAL_ERROR "--help names [${in_help}], the manual [${in_page}]")
endif()
message(STATUS "the manual lints clean and names the options of --help: ${in_help}")
