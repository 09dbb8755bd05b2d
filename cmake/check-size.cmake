# cmake -DEXE=... -DBARE=... -P check-size.cmake
# Fails when EXE is more than twice the size of BARE, a bare window program
# built the same way.
file(SIZE ${EXE} exe)
file(SIZE ${BARE} bare)
math(EXPR limit "2 * ${bare}")
if(exe GREATER limit)
  message(FATAL_ERROR "${EXE} is ${exe} bytes, more than twice the bare window's ${bare}")
endif()
message(STATUS "${EXE}: ${exe} bytes; bare window ${bare} bytes")
