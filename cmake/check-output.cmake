# cmake -DRUN=<program and arguments> -DINPUT=<file> -DEXPECTED=<file> -P check-output.cmake
# Runs a program (through its emulator, when cross-built) with the file on
# standard input, and fails unless standard output is the expected text.
# Line ends are compared as LF, since a Windows console program writes CR LF.
execute_process(COMMAND ${RUN} INPUT_FILE ${INPUT} OUTPUT_VARIABLE out RESULT_VARIABLE status)
file(READ ${EXPECTED} expected)
string(REPLACE "\r\n" "\n" out "${out}")
if(NOT out STREQUAL expected)
  message(FATAL_ERROR "output of ${RUN}:\n${out}\nexpected:\n${expected}")
endif()
message(STATUS "exit status ${status}, output as expected")
