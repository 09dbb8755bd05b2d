# cmake -DOBJDUMP=... -DEXE=... [-DSUBSYSTEM=CUI] [-DFORMAT=pei-x86-64] -P check-imports.cmake
# Fails unless EXE is a Windows program of the format (objdump's name;
# pei-i386, a PE32, unless told) and subsystem (GUI unless told) that imports
# no DLL but the system's: a user must be able to copy the one file and run
# it.
cmake_policy(SET CMP0057 NEW)
if(NOT SUBSYSTEM)
  set(SUBSYSTEM GUI)
endif()
if(NOT FORMAT)
  set(FORMAT pei-i386)
endif()
set(allowed KERNEL32.DLL USER32.DLL GDI32.DLL MSVCRT.DLL ADVAPI32.DLL WS2_32.DLL)

execute_process(COMMAND ${OBJDUMP} -p ${EXE} OUTPUT_VARIABLE dump RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "objdump could not read ${EXE}")
endif()
if(NOT dump MATCHES "file format ${FORMAT}\n")
  message(FATAL_ERROR "${EXE} is not a ${FORMAT} image")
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
