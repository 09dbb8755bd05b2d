# cmake -DRUN=<program and arguments> -DSTATUS=<exit status> -DMESSAGE=<regex> -P check-refusal.cmake
# Runs a program (through its emulator, when cross-built) and fails unless it
# exits with the status, writes nothing to standard output, and standard
# error (its line ends as LF) matches the regular expression.
# No emulator is an empty first item.
list(REMOVE_ITEM RUN "")
execute_process(COMMAND ${RUN} OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE status)
string(REPLACE "\r\n" "\n" err "${err}")
if(NOT status STREQUAL STATUS OR NOT out STREQUAL "" OR NOT err MATCHES "${MESSAGE}")
  message(FATAL_ERROR "${RUN}: exit ${status}, not ${STATUS}\nstandard output:\n${out}\nstandard error:\n${err}\nexpected:\n${MESSAGE}")
endif()
message(STATUS "exit status ${status}, refused as expected: ${err}")
