# cmake -DCPACK=... -DCONFIG=<CPackConfig.cmake> -DOUT=<folder> -P check-deb.cmake
# Packs the Debian package with CPack, and fails unless it is named the
# Debian way, its control fields and contents are as a user of it expects,
# lintian finds no error in it, and the program it holds runs from it.
file(REMOVE_RECURSE ${OUT})
execute_process(COMMAND ${CPACK} -G DEB --config ${CONFIG} -B ${OUT} RESULT_VARIABLE failed OUTPUT_QUIET)
execute_process(COMMAND dpkg --print-architecture OUTPUT_VARIABLE arch OUTPUT_STRIP_TRAILING_WHITESPACE)
set(deb ${OUT}/dulmex-crc_1.0_${arch}.deb)
if(failed OR NOT EXISTS ${deb})
  file(GLOB made ${OUT}/*.deb)
  message(FATAL_ERROR "cpack made [${made}], not ${deb}")
endif()

foreach(field "Package: dulmex-crc" "Version: 1.0" "Section: utils" "Priority: optional" "Architecture: ${arch}"
              "Maintainer: The Dulmex authors <dulmex@nuvak.example>"
              "Description: Modbus CRC-16 and Modbus RTU capture checking" "Depends: .*libc6 .*libstdc\\+\\+6")
  execute_process(COMMAND dpkg-deb -f ${deb} OUTPUT_VARIABLE control)
  if(NOT control MATCHES "(^|\n)${field}")
    message(FATAL_ERROR "the control fields lack ${field}:\n${control}")
  endif()
endforeach()
if(NOT control MATCHES "\n [^\n]*--frames")
  message(FATAL_ERROR "no long description:\n${control}")
endif()

execute_process(COMMAND dpkg-deb -c ${deb} OUTPUT_VARIABLE listing)
foreach(path ./usr/bin/dulmex-crc ./usr/share/man/man1/dulmex-crc.1.gz ./usr/share/doc/dulmex-crc/copyright
             ./usr/share/doc/dulmex-crc/changelog.gz ./usr/share/doc/dulmex-crc/README.md)
  if(NOT listing MATCHES " ${path}\n")
    message(FATAL_ERROR "the package lacks ${path}:\n${listing}")
  endif()
endforeach()

if(NOT listing MATCHES " ./usr/lib/[^ ]*wireshark/extcap/dulmex-crc -> ../../../../bin/dulmex-crc\n")
  message(FATAL_ERROR "the package has no link in Wireshark's extcap folder:\n${listing}")
endif()

execute_process(COMMAND lintian --fail-on error --suppress-tags bad-distribution-in-changes-file ${deb}
                OUTPUT_VARIABLE lint ERROR_VARIABLE lint RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "lintian finds errors:\n${lint}")
endif()
message(STATUS "lintian:\n${lint}")

set(unpacked ${OUT}/unpacked)
execute_process(COMMAND dpkg -x ${deb} ${unpacked} RESULT_VARIABLE failed)
execute_process(COMMAND ${unpacked}/usr/bin/dulmex-crc --frame 01 03 00 00 00 01 OUTPUT_VARIABLE answer)
if(failed OR NOT answer STREQUAL "01 03 00 00 00 01 84 0A\n")
  message(FATAL_ERROR "the packaged dulmex-crc answers [${answer}]")
endif()
message(STATUS "${deb}: fields, contents, lintian and the packaged program as expected")
