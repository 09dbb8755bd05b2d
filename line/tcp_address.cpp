// HOST:PORT as typed, and back: platform-free.
#include "tcp_line.h"

namespace {

constexpr char Digits[] = "0123456789";
// More digits than this can only be out of range, and stay clear of overflow.
constexpr size_t MostPortDigits = 5;

// Tests for an empty text and for stray characters come before the conversion, so std::stoul only
// sees digits and can't throw. port is written on success alone; a refusal sets why instead.
bool ReadPort(const std::string& text, unsigned& port, std::string& why)
{
    if (text.empty()) {
        why = "no port after the colon";
        return false;
    }
    if (text.find_first_not_of(Digits) != std::string::npos) {
        why = "the port " + text + " is not a number";
        return false;
    }
    // Six or more characters become 0 without being converted. Leading zeros count too: "00502"
    // reads as 502, but "000502" is too long.
    const unsigned long value = text.size() > MostPortDigits ? 0 : std::stoul(text);
    if (value < TcpLowestPort || value > TcpHighestPort) {
        why = "the port " + text + " is out of range (" + std::to_string(TcpLowestPort) + " to " +
              std::to_string(TcpHighestPort) + ")";
        return false;
    }
    port = static_cast<unsigned>(value);
    return true;
}

}  // namespace

// Splits text into host and rest, so "[::1]:502" gives "::1" and ":502". address is filled in only
// at the end, so a refused text leaves it as it was.
bool ReadTcpAddress(const std::string& text, unsigned defaultPort, TcpAddress& address, std::string& why)
{
    std::string host;
    std::string rest;  // from the colon before the port on, or empty
    if (!text.empty() && text[0] == '[') {
        const size_t close = text.find(']');
        if (close == std::string::npos) {
            why = "the IPv6 address has no closing ]";
            return false;
        }
        host = text.substr(1, close - 1);
        rest = text.substr(close + 1);
        if (!rest.empty() && rest[0] != ':') {
            why = "a colon and the port go after the ]";
            return false;
        }
    } else {
        const size_t colon = text.find(':');
        if (colon != std::string::npos && text.find(':', colon + 1) != std::string::npos) {
            why = "an IPv6 address goes in brackets, as in [::1]:502";
            return false;
        }
        // With no colon, colon is npos, and substr then takes the whole text as the host.
        host = text.substr(0, colon);
        if (colon != std::string::npos) rest = text.substr(colon);
    }
    if (host.empty()) {
        why = "no host";
        return false;
    }
    unsigned port = defaultPort;
    // A colon with nothing after it leaves rest as ":", so ReadPort refuses it; the default port
    // serves only where there is no colon at all.
    if (!rest.empty()) {
        if (!ReadPort(rest.substr(1), port, why)) return false;
    } else if (defaultPort == TcpPortRequired) {
        why = "no port: HOST:PORT";
        return false;
    }
    address.host = host;
    address.port = port;
    return true;
}

// A colon within the host marks it as IPv6 and brings the brackets back, so ReadTcpAddress can
// read the result again.
std::string TcpAddressText(const TcpAddress& address)
{
    const bool ipv6 = address.host.find(':') != std::string::npos;
    return (ipv6 ? "[" + address.host + "]" : address.host) + ":" + std::to_string(address.port);
}
