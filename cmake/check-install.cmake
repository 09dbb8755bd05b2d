# cmake -DBUILD=<build folder> -DPREFIX=<folder> -P check-install.cmake
# Fails unless cmake --install puts the program, its manual page and its
# documentation under the prefix.
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --prefix ${PREFIX} RESULT_VARIABLE failed OUTPUT_QUIET)
if(failed)
  message(FATAL_ERROR "cmake --install ${BUILD} --prefix ${PREFIX} failed")
endif()
foreach(path bin/dulmex-crc share/man/man1/dulmex-crc.1.gz share/doc/dulmex-crc/README.md
             share/doc/dulmex-crc/copyright share/doc/dulmex-crc/dulmex-crc-items.schema.json)
  if(NOT EXISTS ${PREFIX}/${path})
    message(FATAL_ERROR "cmake --install put no ${path} under ${PREFIX}")
  endif()
endforeach()
execute_process(COMMAND ${PREFIX}/bin/dulmex-crc 01 03 00 00 00 01 OUTPUT_VARIABLE answer)
if(NOT answer STREQUAL "0A 84\n")
  message(FATAL_ERROR "the installed dulmex-crc answers [${answer}]")
endif()
message(STATUS "installed under ${PREFIX}")
