# Cross toolchain for the 32-bit Windows build, the one that ships.
set(DULMEX_MINGW_PROCESSOR i686)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
