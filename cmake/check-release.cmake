# cmake -DCPACK=... -DCONFIG=<CPackConfig.cmake> -DOUT=<folder> -DOBJDUMP=... -P check-release.cmake
# Packs the Windows release with CPack, and fails unless the zip holds, flat,
# the two programs, the readme and the licence, and both programs import only
# system DLLs.
file(REMOVE_RECURSE ${OUT})
execute_process(COMMAND ${CPACK} -G ZIP --config ${CONFIG} -B ${OUT} RESULT_VARIABLE failed OUTPUT_QUIET)
file(GLOB zips ${OUT}/*.zip)
if(failed OR NOT zips)
  message(FATAL_ERROR "cpack made no zip in ${OUT}")
endif()
list(GET zips 0 zip)
get_filename_component(name ${zip} NAME)
if(NOT name STREQUAL "Dulmex-1.0-win32.zip")
  message(FATAL_ERROR "the release is ${name}, not Dulmex-1.0-win32.zip")
endif()

execute_process(COMMAND ${CMAKE_COMMAND} -E tar tf ${zip} OUTPUT_VARIABLE listing RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "cannot read ${zip}")
endif()
string(REPLACE "\n" ";" entries "${listing}")
list(FILTER entries EXCLUDE REGEX "^$")
list(SORT entries)
set(expected "Dulmex.exe;LICENSE.txt;README.txt;dulmex-crc-items.schema.json;dulmex-crc.exe")
if(NOT entries STREQUAL expected)
  message(FATAL_ERROR "${zip} holds [${entries}], not [${expected}]")
endif()

set(unpacked ${OUT}/unpacked)
file(MAKE_DIRECTORY ${unpacked})
execute_process(COMMAND ${CMAKE_COMMAND} -E tar xf ${zip} WORKING_DIRECTORY ${unpacked})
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
message(STATUS "${zip}: ${entries}")
