/*
 * Opens the serial port or TCP connection the options name, and connects a lost TCP one again.
 * OpenToolLine fills a ToolLine whose raw serial or tcp pointer refers to the object its line
 * owns; a null tcp tells the later functions that the line is a port. Reconnect waits and tries in
 * turn until connected or stopped.
 */
#include "open_line.h"

#include <chrono>
#include <thread>

#include "console_stop.h"

namespace {

// A wait that a stop ends at once: slept in slices this long.
constexpr int64_t StopCheckUs = 50000;

void Tell(const std::string& text, std::FILE* err)
{
    std::fprintf(err, "dulmex-crc: %s\n", text.c_str());
}

// Waits for us, or until a stop; false for the latter.
bool WaitUnlessStopped(int64_t us)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(us);
    // Each sleep ends at the deadline or after 50 ms, whichever is sooner, so a stop is noticed
    // within about that time.
    while (!ConsoleStopRequested() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_until(
            std::min(until, std::chrono::steady_clock::now() + std::chrono::microseconds(StopCheckUs)));
    return !ConsoleStopRequested();
}

}  // namespace

bool OpenToolLine(const ToolOptions& options, SerialUse use, const SerialSettings& settings, SerialRs485* rs485,
                  ToolLine& opened, std::FILE* err)
{
    std::string error;
    if (options.rtuOverTcp || options.modbusTcp) {
        std::unique_ptr<TcpLine> tcp = OpenTcpLine(options.tcp.host, options.tcp.port, error);
        // Taken before the move, which leaves tcp empty.
        opened.tcp = tcp.get();
        opened.line = std::move(tcp);
        opened.name = TcpAddressText(options.tcp);
    } else {
        std::unique_ptr<SerialLine> serial = OpenSerialLine(options.port, settings, error, use, rs485);
        opened.serial = serial.get();
        opened.line = std::move(serial);
        opened.name = options.port;
    }
    if (!opened.line) Tell(error, err);
    return opened.line != nullptr;
}

void TellLineGone(const ToolLine& line, const std::string& reason, std::FILE* err)
{
    Tell(line.tcp ? reason : line.name + " went away: " + reason, err);
}

bool Reconnect(ToolLine& line, const std::string& reason, std::FILE* err)
{
    if (!line.tcp) return false;
    Tell(reason + ": connecting again every second (--reconnect)", err);
    std::string told;
    for (;;) {
        if (!WaitUnlessStopped(ReconnectEveryUs)) return false;
        std::string why;
        if (line.tcp->Reconnect(why)) break;
        if (ConsoleStopRequested()) return false;
        // Only the last reason is kept, so one that comes back after a different one is told
        // again.
        if (why != told) Tell(why + "; trying again every second", err);
        told = why;
    }
    Tell("connected again to " + line.name, err);
    return true;
}
