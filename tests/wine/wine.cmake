# Running the Windows test executables under Wine on a Linux host. One
# template prefix under the build folder is made by a setup fixture before any
# test runs, since parallel first runs would race to create it. Tests run in
# clones of it: the console tests in one kept beside it, the window tests each
# in a private one.
#
# A 64-bit build runs under Wine's 64-bit loader, named to every script by
# Wine's own WINELOADER: Debian's wine command takes the 32-bit loader
# whenever it is installed, and a machine whose kernel runs no 32-bit
# program cannot start that one.
set(DULMEX_WINE_TEMPLATE ${CMAKE_BINARY_DIR}/wine/template)
set(DULMEX_WINE_CONSOLE ${CMAKE_BINARY_DIR}/wine/console)
set(DULMEX_WINE_DIR ${CMAKE_CURRENT_LIST_DIR})
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(DULMEX_WINE_LOADER /usr/lib/wine/wine64 CACHE FILEPATH "Wine's 64-bit loader")
  set(DULMEX_WINE_ENV /usr/bin/env WINELOADER=${DULMEX_WINE_LOADER} WINEARCH=win64)
else()
  set(DULMEX_WINE_ENV /usr/bin/env -u WINELOADER WINEARCH=win32)
endif()
set(CMAKE_CROSSCOMPILING_EMULATOR ${DULMEX_WINE_ENV} ${DULMEX_WINE_DIR}/wine-exec ${DULMEX_WINE_CONSOLE})

add_test(NAME wine_prefix
  COMMAND ${DULMEX_WINE_ENV} ${DULMEX_WINE_DIR}/make-prefix ${DULMEX_WINE_TEMPLATE} ${DULMEX_WINE_CONSOLE})
set_tests_properties(wine_prefix PROPERTIES FIXTURES_SETUP wine_prefix TIMEOUT 300 LABELS wine)
set(DULMEX_WINE_FIXTURE wine_prefix)
