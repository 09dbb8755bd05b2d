# cmake -DOBJDUMP=... -DEXE=... [-DSUBSYSTEM=CUI] -P check-imports.cmake
# Fails unless EXE is a 32-bit Windows program of the subsystem (GUI unless
# told) that imports no DLL but the system's: a user must be able to copy the
# one file and run it.
cmake_policy(SET CMP0057 NEW)
if(NOT SUBSYSTEM)
  set(SUBSYSTEM GUI)
endif()
set(allowed KERNEL32.DLL USER32.DLL GDI32.DLL MSVCRT.DLL)

execute_process(COMMAND ${OBJDUMP} -p ${EXE} OUTPUT_VARIABLE dump RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "objdump could not read ${EXE}")
endif()
if(NOT dump MATCHES "file format pei-i386")
  message(FATAL_ERROR "${EXE} is not a PE32 (i386) image")
endif()
if(NOT dump MATCHES "Subsystem[ \t]+[0-9a-f]+[ \t]+\\(Windows ${SUBSYSTEM}\\)")
  message(FATAL_ERROR "${EXE} is not a Windows ${SUBSYSTEM} subsystem program")
endif()

string(REGEX MATCHALL "DLL Name: [^\r\n]+" lines "${dump}")
set(imported)
foreach(line IN LISTS lines)
  string(REPLACE "DLL Name: " "" dll "${line}")
  string(STRIP "${dll}" dll)
  string(TOUPPER "${dll}" dll)
  list(APPEND imported ${dll})
  if(NOT dll IN_LIST allowed)
    message(FATAL_ERROR "${EXE} imports ${dll}, which is not a system DLL")
  endif()
endforeach()
message(STATUS "${EXE} imports: ${imported}")
