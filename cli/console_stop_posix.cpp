// Stop signals on POSIX systems: SIGINT and SIGTERM ask for a stop.
#include "console_stop.h"

#include <atomic>
#include <csignal>

#include <signal.h>

namespace {

std::atomic<bool> stopRequested{ false };

void OnStopSignal(int)
{
    stopRequested = true;
}

}  // namespace

void InstallConsoleStop()
{
    // Writes go on where a signal came in the middle of them (SA_RESTART);
    // a wait for the line by poll() ends at once all the same, as poll() is
    // never restarted.
    struct sigaction action = {};
    action.sa_handler = OnStopSignal;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

bool ConsoleStopRequested()
{
    return stopRequested;
}

void ConsoleStopDone() {}

void IgnoreBrokenPipes()
{
    std::signal(SIGPIPE, SIG_IGN);
}
