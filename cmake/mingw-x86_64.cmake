# Cross toolchain for the 64-bit Windows build: the same sources, run under
# Wine's 64-bit loader, also where the machine runs no 32-bit program.
set(DULMEX_MINGW_PROCESSOR x86_64)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
