# cmake -DZIP=... -DSTAGE=... -DFILES="a;b" -DREADME=... -P pack-release.cmake
# Packs the files and the readme (as README.txt) flat into the zip.
file(REMOVE_RECURSE ${STAGE})
file(MAKE_DIRECTORY ${STAGE})
set(names README.txt)
foreach(f IN LISTS FILES)
  file(COPY ${f} DESTINATION ${STAGE})
  get_filename_component(name ${f} NAME)
  list(APPEND names ${name})
endforeach()
configure_file(${README} ${STAGE}/README.txt COPYONLY)
file(REMOVE ${ZIP})
execute_process(COMMAND ${CMAKE_COMMAND} -E tar cf ${ZIP} --format=zip ${names}
                WORKING_DIRECTORY ${STAGE} RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "could not pack ${ZIP}")
endif()
