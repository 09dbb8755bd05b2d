// A TCP connection as a byte line, under the interface a serial line keeps:
// reads with a time limit, each stamped with when it returned (the arrival
// of its last byte); writes sent at once (TCP_NODELAY, no waiting to fill a
// segment). The host is a name, an IPv4 or an IPv6 address, found by
// getaddrinfo, each of its addresses tried in turn. A connection that stays
// open and says nothing is only silence; the line is gone where the peer
// resets the connection or closes it, each told in its own words, with the
// bytes that came before it read first. POSIX sockets or Winsock 2, chosen
// when the program is built. Nothing of the protocol: what runs over the
// connection is the caller's.
#ifndef DULMEX_LINE_TCP_LINE_H
#define DULMEX_LINE_TCP_LINE_H

#include <cstdint>
#include <memory>
#include <string>

#include "capture_line.h"

// Where a connection goes: a host as typed (an IPv6 address without its
// brackets) and a port from 1 to TcpHighestPort.
struct TcpAddress {
    std::string host;
    unsigned port;
};

constexpr unsigned TcpLowestPort = 1;
constexpr unsigned TcpHighestPort = 65535;
// ReadTcpAddress's defaultPort where the text must name its port.
constexpr unsigned TcpPortRequired = 0;

// Reads HOST:PORT or [IPV6]:PORT, and HOST or [IPV6] alone where
// defaultPort is not TcpPortRequired (the port is then defaultPort). False,
// changing nothing, with why set to a clause saying what is wrong ("the port
// 70000 is out of range (1 to 65535)", "an IPv6 address goes in brackets:
// [::1]:502"), where the text names no such address; the name itself is not
// looked up here.
bool ReadTcpAddress(const std::string& text, unsigned defaultPort, TcpAddress& address, std::string& why);

// The address as messages name it: "127.0.0.1:502", "[::1]:502".
std::string TcpAddressText(const TcpAddress& address);

// A connection opened: a line that can be connected again. It carries no
// line timing: a read's time is when its bytes arrived, whatever the rate
// of the serial line behind a gateway, and segments merge and split bytes
// as the network pleases.
class TcpLine : public CaptureLine {
public:
    bool CarriesLineTiming() override { return false; }

    // Connects again to the same address, once the line is gone (a reset, or
    // a close by the peer): the host is looked up again and what was read
    // before is not repeated. False, with the reason in OpenTcpLine's words,
    // where it cannot; the line stays gone then, and may be tried again.
    virtual bool Reconnect(std::string& reason) = 0;
};

// How long connecting to one of the host's addresses may take before the
// next is tried, or the connection is given up.
constexpr int64_t TcpConnectTimeoutUs = 10000000;

// Connects to host at port. On failure returns nullptr and sets error to a
// sentence: "cannot connect to 127.0.0.1:5020: connection refused",
// "cannot find the host nosuch.invalid: Name or service not known" (the
// second part in the system's words where it has no plainer ones).
// A connection lost later is told by Read as LineGone, its reason "the
// connection to HOST:PORT was reset" or "HOST:PORT closed the connection".
// A signal (a stop asked for) ends the wait for a connection, which then
// fails as "interrupted": the caller that asked for the stop need not say
// it.
std::unique_ptr<TcpLine> OpenTcpLine(const std::string& host, unsigned port, std::string& error,
                                     int64_t connectTimeoutUs = TcpConnectTimeoutUs);

#endif
