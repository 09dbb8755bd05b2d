# Running the Windows test executables under Wine on a Linux host. One
# template prefix under the build folder is made by a setup fixture before any
# test runs, since parallel first runs would race to create it. Tests run in
# clones of it: the console tests in one kept beside it, the window tests each
# in a private one.
set(DULMEX_WINE_TEMPLATE ${CMAKE_BINARY_DIR}/wine/template)
set(DULMEX_WINE_CONSOLE ${CMAKE_BINARY_DIR}/wine/console)
set(DULMEX_WINE_DIR ${CMAKE_CURRENT_LIST_DIR})
set(CMAKE_CROSSCOMPILING_EMULATOR ${DULMEX_WINE_DIR}/wine-exec ${DULMEX_WINE_CONSOLE})

add_test(NAME wine_prefix
  COMMAND ${DULMEX_WINE_DIR}/make-prefix ${DULMEX_WINE_TEMPLATE} ${DULMEX_WINE_CONSOLE})
set_tests_properties(wine_prefix PROPERTIES FIXTURES_SETUP wine_prefix TIMEOUT 300)
set(DULMEX_WINE_FIXTURE wine_prefix)
