#include "console_stop.h"

#include <atomic>

#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>
#endif

namespace {

std::atomic<bool> stopRequested{ false };

#ifdef _WIN32
HANDLE stopDone = NULL;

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
#else
void OnStopSignal(int)
{
    stopRequested = true;
}
#endif

}  // namespace

void InstallConsoleStop()
{
#ifdef _WIN32
    stopDone = CreateEventA(NULL, TRUE, FALSE, NULL);
    SetConsoleCtrlHandler(OnConsoleControl, TRUE);
#else
    // Writes go on where a signal came in the middle of them (SA_RESTART);
    // a wait for the line by poll() ends at once all the same, as poll() is
    // never restarted.
    struct sigaction action = {};
    action.sa_handler = OnStopSignal;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
#endif
}

bool ConsoleStopRequested()
{
    return stopRequested;
}

void ConsoleStopDone()
{
#ifdef _WIN32
    if (stopDone) SetEvent(stopDone);
#endif
}
