# Installing and packing. Windows: both programs, the readme and the licence,
# flat, packed by CPack as Dulmex-<version>-win32.zip. Elsewhere: dulmex-crc
# with its manual page and documentation in the usual places, packed as a
# Debian package named the Debian way.
include(GNUInstallDirs)

set(CPACK_PACKAGE_VENDOR "The Dulmex authors")
set(CPACK_PACKAGE_CONTACT "The Dulmex authors <dulmex@nuvak.example>")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)

if(WIN32)
  install(TARGETS Dulmex dulmex-crc RUNTIME DESTINATION .)
  install(FILES docs/README-Windows.txt DESTINATION . RENAME README.txt)
  install(FILES LICENSE DESTINATION . RENAME LICENSE.txt)
  install(FILES docs/dulmex-crc-items.schema.json DESTINATION .)

  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_NAME Dulmex)
  set(CPACK_PACKAGE_FILE_NAME Dulmex-${PROJECT_VERSION}-win32)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
else()
  set(docdir ${CMAKE_INSTALL_DATAROOTDIR}/doc/dulmex-crc)
  # Debian wants manual pages and changelogs compressed, without timestamps.
  find_program(DULMEX_GZIP gzip REQUIRED)
  foreach(name dulmex-crc.1 changelog)
    add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/${name}.gz
      COMMAND ${DULMEX_GZIP} -9nc ${PROJECT_SOURCE_DIR}/docs/${name} > ${CMAKE_BINARY_DIR}/${name}.gz
      DEPENDS ${PROJECT_SOURCE_DIR}/docs/${name}
      COMMENT "Compressing ${name}")
  endforeach()
  add_custom_target(compressed_docs ALL DEPENDS ${CMAKE_BINARY_DIR}/dulmex-crc.1.gz ${CMAKE_BINARY_DIR}/changelog.gz)

  install(TARGETS dulmex-crc RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  # Wireshark runs the programs of its global extcap folder as capture
  # interfaces: a link there makes each serial port one.
  if(CMAKE_LIBRARY_ARCHITECTURE)
    set(extcap_dir lib/${CMAKE_LIBRARY_ARCHITECTURE}/wireshark/extcap)
  else()
    set(extcap_dir lib/wireshark/extcap)
  endif()
  file(RELATIVE_PATH extcap_target /usr/${extcap_dir} /usr/${CMAKE_INSTALL_BINDIR}/dulmex-crc)
  file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/extcap-link)
  file(CREATE_LINK ${extcap_target} ${CMAKE_BINARY_DIR}/extcap-link/dulmex-crc SYMBOLIC)
  install(FILES ${CMAKE_BINARY_DIR}/extcap-link/dulmex-crc DESTINATION ${extcap_dir})
  install(FILES ${CMAKE_BINARY_DIR}/dulmex-crc.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES README.md docs/copyright docs/dulmex-crc-items.schema.json ${CMAKE_BINARY_DIR}/changelog.gz
          DESTINATION ${docdir})

  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGE_NAME dulmex-crc)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Modbus CRC-16 and Modbus RTU capture checking")
  # CPack puts the summary first and indents each line; an empty line parts
  # two paragraphs.
  set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "dulmex-crc computes the Modbus CRC-16 of bytes written as hex pairs, in the
order a calculator shows it or a frame carries it, and checks frames that end
in their CRC, one a line, at the speed of reading the file.

With --frames it reads a capture of a serial line as sniffers record it, both
directions in one stream cut anywhere, and recovers each frame from its
function code and CRC: ok frames with a description of what they ask or
answer, bad frames that fail their CRC, and noise.")
endif()

include(CPack)
