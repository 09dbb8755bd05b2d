// A Windows error code in the system's own words, as the lines' messages
// quote it.
#ifndef DULMEX_LINE_SYSTEM_MESSAGE_WIN32_H
#define DULMEX_LINE_SYSTEM_MESSAGE_WIN32_H

#include <windows.h>

#include <string>

// The system's message for code without its closing full stop and line
// end, or "error N" where the system has none.
std::string SystemMessage(DWORD code);

#endif
