// Stop signals on Windows: Ctrl-C, Ctrl-Break and closing the console
// window ask for a stop, through the console's control handler.
#include "console_stop.h"

#include <atomic>

#include <windows.h>

namespace {

std::atomic<bool> stopRequested{ false };
HANDLE stopDone = NULL;  // set once everything is written

// Windows ends the process once this returns from a close, or some seconds
// after the close whatever it does: wait for the capture to finish writing,
// but not for ever.
constexpr DWORD CloseWaitMs = 4000;

BOOL WINAPI OnConsoleControl(DWORD event)
{
    stopRequested = true;
    switch (event) {
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        if (stopDone) WaitForSingleObject(stopDone, CloseWaitMs);
        return TRUE;
    default:
        return TRUE;
    }
}

}  // namespace

void InstallConsoleStop()
{
    stopDone = CreateEventA(NULL, TRUE, FALSE, NULL);
    SetConsoleCtrlHandler(OnConsoleControl, TRUE);
}

bool ConsoleStopRequested()
{
    return stopRequested;
}

void ConsoleStopDone()
{
    if (stopDone) SetEvent(stopDone);
}

// A write to a closed pipe fails with an error here; no signal to ignore.
void IgnoreBrokenPipes() {}
