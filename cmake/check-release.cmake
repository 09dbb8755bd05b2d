# cmake -DZIP=... -DOBJDUMP=... -P check-release.cmake
# Fails unless the release zip holds the two programs and the readme, and
# both programs import only system DLLs.
execute_process(COMMAND ${CMAKE_COMMAND} -E tar tf ${ZIP} OUTPUT_VARIABLE listing RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "cannot read ${ZIP}")
endif()
string(REPLACE "\n" ";" entries "${listing}")
list(FILTER entries EXCLUDE REGEX "^$")
list(SORT entries)
set(expected "Dulmex.exe;README.txt;dulmex-crc.exe")
if(NOT entries STREQUAL expected)
  message(FATAL_ERROR "${ZIP} holds [${entries}], not [${expected}]")
endif()

set(unpacked ${CMAKE_CURRENT_BINARY_DIR}/release-check)
file(REMOVE_RECURSE ${unpacked})
file(MAKE_DIRECTORY ${unpacked})
execute_process(COMMAND ${CMAKE_COMMAND} -E tar xf ${ZIP} WORKING_DIRECTORY ${unpacked})
foreach(check "Dulmex.exe;GUI" "dulmex-crc.exe;CUI")
  list(GET check 0 exe)
  list(GET check 1 subsystem)
  execute_process(COMMAND ${CMAKE_COMMAND} -DOBJDUMP=${OBJDUMP} -DEXE=${unpacked}/${exe} -DSUBSYSTEM=${subsystem}
                          -P ${CMAKE_CURRENT_LIST_DIR}/check-imports.cmake
                  RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "${exe} in the release fails the import check")
  endif()
endforeach()
file(REMOVE_RECURSE ${unpacked})
message(STATUS "${ZIP}: ${entries}")
