# cmake -DMAP=... -P check-plain-link.cmake
# Fails unless the linker's map of Dulmex.exe shows the plain calculation core
# and none of the fast forms meant for reading captures: no block kernel, no
# sixteen-byte or folding CRC, no processor probe (ours or the runtime's).
file(READ ${MAP} map)
foreach(unit hex_block hex_block_sse2 hex_block_avx2 crc16_fast crc16_fold processor)
  if(map MATCHES "[(/\\\\]${unit}\\.cpp\\.obj")
    message(FATAL_ERROR "Dulmex.exe links ${unit}.cpp, a fast form")
  endif()
endforeach()
foreach(symbol __cpu_indicator_init __cpu_model cpuinfo\\.o)
  if(map MATCHES "${symbol}")
    message(FATAL_ERROR "Dulmex.exe links the processor probe (${symbol})")
  endif()
endforeach()
foreach(object calculate.cpp crc16.cpp hex_codec.cpp)
  if(NOT map MATCHES "libdulmex_core\\.a\\(${object}\\.obj\\)")
    message(FATAL_ERROR "${MAP} does not show ${object}: not the map of the program?")
  endif()
endforeach()
message(STATUS "Dulmex.exe links the plain core only")
