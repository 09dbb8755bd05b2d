// The TCP line against real loopback sockets the test opens: what comes is
// read and stamped, what is written arrives; silence is only silence; a
// peer that closes or resets ends the line with its reason, after what came
// before; connecting again; a refused port and a name that does not
// resolve. And HOST:PORT as typed.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include "tcp_line.h"

namespace {

#ifdef _WIN32
using Socket = SOCKET;
const Socket NoSocket = INVALID_SOCKET;
void CloseSocket(Socket s)
{
    closesocket(s);
}
// Winsock for the test's own sockets, for the whole run.
struct Winsock {
    Winsock()
    {
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
    }
    ~Winsock() { WSACleanup(); }
} winsock;
// Wine (8.0) tells a reset as an orderly end: recv returns 0 and FD_CLOSE
// carries no error, where Windows gives WSAECONNRESET.
bool ResetsToldAsCloses()
{
    return GetProcAddress(GetModuleHandleA("ntdll.dll"), "wine_get_version") != nullptr;
}
#else
using Socket = int;
const Socket NoSocket = -1;
void CloseSocket(Socket s)
{
    close(s);
}
bool ResetsToldAsCloses()
{
    return false;
}
#endif

constexpr int64_t ReadLimitUs = 2000000;  // far longer than loopback ever takes
constexpr size_t Room = 512;

// The far end of a connection, as the test drives it.
class Peer {
public:
    explicit Peer(Socket s) : s_(s) {}
    ~Peer() { Close(); }

    void Send(const std::vector<unsigned char>& bytes)
    {
        ASSERT_EQ(send(s_, reinterpret_cast<const char*>(bytes.data()), static_cast<int>(bytes.size()), 0),
                  static_cast<int>(bytes.size()));
    }

    // Exactly count bytes, as the line wrote them.
    std::vector<unsigned char> Receive(size_t count)
    {
        std::vector<unsigned char> got(count);
        for (size_t done = 0; done < count;) {
            const int n = recv(s_, reinterpret_cast<char*>(got.data() + done), static_cast<int>(count - done), 0);
            if (n <= 0) return {};
            done += static_cast<size_t>(n);
        }
        return got;
    }

    void Close()
    {
        if (s_ != NoSocket) CloseSocket(s_);
        s_ = NoSocket;
    }

    // Closes with a reset (RST) in place of the orderly end: linger on, for
    // no time.
    void Reset()
    {
        linger abort = {};
        abort.l_onoff = 1;
        abort.l_linger = 0;
        setsockopt(s_, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&abort), sizeof abort);
        Close();
    }

private:
    Socket s_;
};

// A listening socket on a loopback address, at a port the system picks.
class Listener {
public:
    explicit Listener(int family = AF_INET)
    {
        sockaddr_storage address = {};
        socklen_t length = 0;
        if (family == AF_INET) {
            sockaddr_in& in = reinterpret_cast<sockaddr_in&>(address);
            in.sin_family = AF_INET;
            in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            length = sizeof in;
        } else {
            sockaddr_in6& in6 = reinterpret_cast<sockaddr_in6&>(address);
            in6.sin6_family = AF_INET6;
            in6.sin6_addr = in6addr_loopback;
            length = sizeof in6;
        }
        s_ = socket(family, SOCK_STREAM, 0);
        if (s_ == NoSocket) return;
        if (bind(s_, reinterpret_cast<sockaddr*>(&address), length) != 0 || listen(s_, 4) != 0 ||
            getsockname(s_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            Close();
            return;
        }
        port_ = ntohs(family == AF_INET ? reinterpret_cast<sockaddr_in&>(address).sin_port
                                        : reinterpret_cast<sockaddr_in6&>(address).sin6_port);
    }
    ~Listener() { Close(); }

    bool Listening() const { return s_ != NoSocket; }
    unsigned Port() const { return port_; }

    // The next connection made to it (made already: accept returns at once).
    Socket Accept() { return accept(s_, nullptr, nullptr); }

    void Close()
    {
        if (s_ != NoSocket) CloseSocket(s_);
        s_ = NoSocket;
    }

private:
    Socket s_ = NoSocket;
    unsigned port_ = 0;
};

// What the line reads until count bytes have come, or a read that is not
// bytes: all its reads' bytes, and the last read.
struct Gathered {
    std::vector<unsigned char> bytes;
    LineRead last = { LineSilent, 0, 0, {} };
};

Gathered ReadBytes(CaptureLine& line, size_t count)
{
    Gathered out;
    unsigned char room[Room];
    while (out.bytes.size() < count) {
        out.last = line.Read(room, sizeof room, ReadLimitUs);
        if (out.last.kind != LineBytes) break;
        out.bytes.insert(out.bytes.end(), room, room + out.last.count);
    }
    return out;
}

// The first read that is not bytes, after reading any that are.
LineRead ReadToEnd(CaptureLine& line)
{
    unsigned char room[Room];
    LineRead read;
    do read = line.Read(room, sizeof room, ReadLimitUs);
    while (read.kind == LineBytes);
    return read;
}

const std::vector<unsigned char> Request = { 0x11, 0x03, 0x00, 0x6B, 0x00, 0x03, 0x76, 0x87 };
const std::vector<unsigned char> Answer = { 0x11, 0x03, 0x06, 0x02, 0x2B, 0x00, 0x00, 0x00, 0x64, 0xC8, 0xBA };

std::string Name(unsigned port)
{
    return "127.0.0.1:" + std::to_string(port);
}

// A line to a new listener and the peer it accepted.
struct Connection {
    Listener listener;
    std::unique_ptr<TcpLine> line;
    std::unique_ptr<Peer> peer;
    std::string error;

    Connection()
    {
        if (!listener.Listening()) return;
        line = OpenTcpLine("127.0.0.1", listener.Port(), error);
        if (line) peer = std::make_unique<Peer>(listener.Accept());
    }
};

}  // namespace

TEST(TcpLine, WhatThePeerSendsIsReadAndStampedWhatTheLineWritesArrives)
{
    Connection c;
    ASSERT_TRUE(c.line) << c.error;
    std::string reason;
    ASSERT_TRUE(c.line->Write(Request.data(), Request.size(), reason)) << reason;
    EXPECT_EQ(c.peer->Receive(Request.size()), Request);

    const int64_t before = c.line->NowUs();
    c.peer->Send(Answer);
    const Gathered got = ReadBytes(*c.line, Answer.size());
    const int64_t after = c.line->NowUs();
    EXPECT_EQ(got.bytes, Answer);
    ASSERT_EQ(got.last.kind, LineBytes);
    EXPECT_GE(got.last.atUs, before);
    EXPECT_LE(got.last.atUs, after);
}

// A gateway that keeps its connection open and says nothing: the read waits
// its time, then tells silence, and the line is still there for what comes.
TEST(TcpLine, AnOpenSilentConnectionIsOnlySilence)
{
    Connection c;
    ASSERT_TRUE(c.line) << c.error;
    constexpr int64_t WaitUs = 50000;
    unsigned char room[Room];
    const int64_t before = c.line->NowUs();
    const LineRead read = c.line->Read(room, sizeof room, WaitUs);
    EXPECT_EQ(read.kind, LineSilent);
    EXPECT_GE(read.atUs - before, WaitUs);
    c.peer->Send(Answer);
    EXPECT_EQ(ReadBytes(*c.line, Answer.size()).bytes, Answer);
}

// The two ends of a connection, each with its reason; the bytes before the
// end read first, and every read after it tells the same reason.
TEST(TcpLine, APeerThatClosesOrResetsEndsTheLineWithItsReason)
{
    struct Case {
        const char* name;
        void (Peer::*end)();
        std::string (*reason)(unsigned port);
    } cases[] = {
        { "closed", &Peer::Close, [](unsigned port) { return Name(port) + " closed the connection"; } },
        { "reset", &Peer::Reset, [](unsigned port) { return "the connection to " + Name(port) + " was reset"; } },
    };
    for (const Case& k : cases) {
        Connection c;
        ASSERT_TRUE(c.line) << k.name << ": " << c.error;
        c.peer->Send(Answer);
        // Read before the reset, which may drop what is not read yet.
        EXPECT_EQ(ReadBytes(*c.line, Answer.size()).bytes, Answer) << k.name;
        ((*c.peer).*k.end)();
        const LineRead end = ReadToEnd(*c.line);
        EXPECT_EQ(end.kind, LineGone) << k.name;
        if (k.end == &Peer::Reset && ResetsToldAsCloses())
            EXPECT_EQ(end.reason, cases[0].reason(c.listener.Port())) << k.name << ", as the system tells it";
        else
            EXPECT_EQ(end.reason, k.reason(c.listener.Port())) << k.name;
        EXPECT_EQ(ReadToEnd(*c.line).reason, end.reason) << k.name;
        std::string reason;
        EXPECT_FALSE(c.line->Write(Request.data(), Request.size(), reason)) << k.name;
        EXPECT_EQ(reason, end.reason) << k.name;
    }
}

// What a closing peer sent last is read before its end, merged or not.
TEST(TcpLine, BytesSentJustBeforeTheCloseAreRead)
{
    Connection c;
    ASSERT_TRUE(c.line) << c.error;
    c.peer->Send(Request);
    c.peer->Send(Answer);
    c.peer->Close();
    std::vector<unsigned char> both = Request;
    both.insert(both.end(), Answer.begin(), Answer.end());
    const Gathered got = ReadBytes(*c.line, both.size() + 1);
    EXPECT_EQ(got.bytes, both);
    EXPECT_EQ(got.last.kind, LineGone);
}

// Gone, then connected again to the same address: the new connection's
// bytes come, and nothing of the old one again.
TEST(TcpLine, ALineGoneConnectsAgain)
{
    Connection c;
    ASSERT_TRUE(c.line) << c.error;
    c.peer->Send(Request);
    EXPECT_EQ(ReadBytes(*c.line, Request.size()).bytes, Request);
    c.peer->Reset();
    EXPECT_EQ(ReadToEnd(*c.line).kind, LineGone);

    std::string reason;
    ASSERT_TRUE(c.line->Reconnect(reason)) << reason;
    Peer again(c.listener.Accept());
    again.Send(Answer);
    EXPECT_EQ(ReadBytes(*c.line, Answer.size()).bytes, Answer);

    // With nobody listening any more, it says so, and may be tried again.
    again.Close();
    EXPECT_EQ(ReadToEnd(*c.line).kind, LineGone);
    c.listener.Close();
    EXPECT_FALSE(c.line->Reconnect(reason));
    EXPECT_EQ(reason, "cannot connect to " + Name(c.listener.Port()) + ": connection refused");
    EXPECT_EQ(ReadToEnd(*c.line).reason, reason);
}

TEST(TcpLine, ARefusedConnectionAndAnUnknownHostAreToldSo)
{
    unsigned port;
    {
        Listener closed;
        ASSERT_TRUE(closed.Listening());
        port = closed.Port();
    }
    std::string error;
    EXPECT_FALSE(OpenTcpLine("127.0.0.1", port, error));
    EXPECT_EQ(error, "cannot connect to " + Name(port) + ": connection refused");

    // .invalid never resolves; the system says why in its own words.
    error.clear();
    EXPECT_FALSE(OpenTcpLine("nosuch.invalid", 502, error));
    const std::string told = "cannot find the host nosuch.invalid: ";
    EXPECT_EQ(error.compare(0, told.size(), told), 0) << error;
    EXPECT_GT(error.size(), told.size()) << error;
}

// An IPv6 address, where the machine has the loopback one.
TEST(TcpLine, ConnectsOverIpv6)
{
    Listener listener(AF_INET6);
    if (!listener.Listening()) GTEST_SKIP() << "no IPv6 loopback here";
    std::string error;
    const std::unique_ptr<TcpLine> line = OpenTcpLine("::1", listener.Port(), error);
    ASSERT_TRUE(line) << error;
    Peer peer(listener.Accept());
    peer.Send(Answer);
    EXPECT_EQ(ReadBytes(*line, Answer.size()).bytes, Answer);
    peer.Close();
    EXPECT_EQ(ReadToEnd(*line).reason, "[::1]:" + std::to_string(listener.Port()) + " closed the connection");
}

// HOST:PORT as the user types it: what is taken, and what is refused why.
TEST(TcpAddress, HostAndPortAsTyped)
{
    const unsigned ModbusTcp = 502;
    struct Case {
        const char* text;
        unsigned defaultPort;
        const char* host;  // nullptr: refused
        unsigned port;
        const char* why;
    } cases[] = {
        { "127.0.0.1:5020", TcpPortRequired, "127.0.0.1", 5020, "" },
        { "gateway.local:4001", TcpPortRequired, "gateway.local", 4001, "" },
        { "[::1]:502", TcpPortRequired, "::1", 502, "" },
        { "[fe80::1%eth0]:1", TcpPortRequired, "fe80::1%eth0", 1, "" },
        { "10.0.0.5:65535", TcpPortRequired, "10.0.0.5", 65535, "" },
        { "10.0.0.5", ModbusTcp, "10.0.0.5", 502, "" },
        { "[::1]", ModbusTcp, "::1", 502, "" },
        { "10.0.0.5:1502", ModbusTcp, "10.0.0.5", 1502, "" },
        { "10.0.0.5", TcpPortRequired, nullptr, 0, "no port: HOST:PORT" },
        { "10.0.0.5:0", TcpPortRequired, nullptr, 0, "the port 0 is out of range (1 to 65535)" },
        { "10.0.0.5:65536", ModbusTcp, nullptr, 0, "the port 65536 is out of range (1 to 65535)" },
        { "10.0.0.5:99999999999999999999", ModbusTcp, nullptr, 0,
          "the port 99999999999999999999 is out of range (1 to 65535)" },
        { "10.0.0.5:", ModbusTcp, nullptr, 0, "no port after the colon" },
        { "10.0.0.5:50x", ModbusTcp, nullptr, 0, "the port 50x is not a number" },
        { "10.0.0.5:-1", ModbusTcp, nullptr, 0, "the port -1 is not a number" },
        { ":502", ModbusTcp, nullptr, 0, "no host" },
        { "", ModbusTcp, nullptr, 0, "no host" },
        { "[]:502", ModbusTcp, nullptr, 0, "no host" },
        { "::1", ModbusTcp, nullptr, 0, "an IPv6 address goes in brackets, as in [::1]:502" },
        { "::1:502", ModbusTcp, nullptr, 0, "an IPv6 address goes in brackets, as in [::1]:502" },
        { "[::1:502", ModbusTcp, nullptr, 0, "the IPv6 address has no closing ]" },
        { "[::1]502", ModbusTcp, nullptr, 0, "a colon and the port go after the ]" },
    };
    for (const Case& c : cases) {
        TcpAddress address = { "untouched", 7 };
        std::string why;
        const bool taken = ReadTcpAddress(c.text, c.defaultPort, address, why);
        EXPECT_EQ(taken, c.host != nullptr) << c.text;
        EXPECT_EQ(address.host, c.host ? c.host : "untouched") << c.text;
        EXPECT_EQ(address.port, c.host ? c.port : 7u) << c.text;
        if (!c.host) {
            EXPECT_EQ(why, c.why) << c.text;
        }
    }
}

TEST(TcpAddress, MessagesNameItAsTyped)
{
    EXPECT_EQ(TcpAddressText({ "127.0.0.1", 502 }), "127.0.0.1:502");
    EXPECT_EQ(TcpAddressText({ "::1", 1502 }), "[::1]:1502");
    EXPECT_EQ(TcpAddressText({ "gateway.local", 4001 }), "gateway.local:4001");
}
