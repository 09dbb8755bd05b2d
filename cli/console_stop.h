// Stopping a capture from the console: Ctrl-C, SIGINT and SIGTERM on POSIX
// systems; Ctrl-C, Ctrl-Break and closing the console window on Windows.
// Each asks the capture to stop rather than ending the program, so that
// what it holds is decided, written and flushed first.
#ifndef DULMEX_CLI_CONSOLE_STOP_H
#define DULMEX_CLI_CONSOLE_STOP_H

// From now on, those ask for a stop.
void InstallConsoleStop();

// Whether a stop was asked for.
bool ConsoleStopRequested();

// Everything is written: a console that is closing may end the program.
void ConsoleStopDone();

// A write to a reader that went away fails, rather than ending the
// program, so that the capture sees it and stops.
void IgnoreBrokenPipes();

// Stop signals asked for while one lives: installed on its start, and
// everything written (ConsoleStopDone) on its end, whichever way a run
// ends. Made after the line is open and before any output, so that the
// outputs are closed before it ends.
class ConsoleStopScope {
public:
    ConsoleStopScope() { InstallConsoleStop(); }
    ~ConsoleStopScope() { ConsoleStopDone(); }
    ConsoleStopScope(const ConsoleStopScope&) = delete;
    ConsoleStopScope& operator=(const ConsoleStopScope&) = delete;
};

#endif
