// The TCP line on Windows: a Winsock 2 socket, non-blocking, connected
// within a time limit and read by select() with the time limit, as the
// POSIX line is by poll(). Winsock is started for each line and stopped
// with it (it counts its starts).
#include "tcp_line.h"

#include <climits>

#include <winsock2.h>
#include <ws2tcpip.h>

#include "line_clock.h"
#include "system_message_win32.h"
#include "tcp_words.h"

namespace {

// How long a write waits for room in the socket's buffer before trying again.
constexpr long WriteWaitUs = 100000;
constexpr WORD WinsockVersion = MAKEWORD(2, 2);

// A negative time counts as none, which makes select return at once. 1500000 becomes 1 second and
// 500000 microseconds, as tv_usec must stay below a million.
timeval Timeval(int64_t us)
{
    if (us < 0) us = 0;
    timeval t;
    t.tv_sec = static_cast<long>(us / 1000000);
    t.tv_usec = static_cast<long>(us % 1000000);
    return t;
}

struct ErrorWords {
    int code;
    const char* words;
};

const ErrorWords ConnectErrorWords[] = {
    { WSAECONNREFUSED, TcpRefusedWords },
    { WSAENETUNREACH, TcpUnreachableNetworkWords },
    { WSAEHOSTUNREACH, TcpUnreachableHostWords },
    { WSAETIMEDOUT, TcpTimedOutWords },
};

// Codes outside the table fall back on the system's own message.
std::string ConnectWords(int code)
{
    for (const ErrorWords& row : ConnectErrorWords)
        if (row.code == code) return row.words;
    return SystemMessage(static_cast<DWORD>(code));
}

// Waits at most us for the socket to be readable (or, with write, writable);
// a failed connection shows in the exceptions. Returns select's count.
int Wait(SOCKET s, bool write, int64_t us)
{
    // Both sets are filled anew for each call, since select overwrites them with its result.
    // Winsock reports a failed non-blocking connect only in the exception set; without it, a
    // refused connection would look like silence until the time ran out.
    fd_set ready, failed;
    FD_ZERO(&ready);
    FD_ZERO(&failed);
    FD_SET(s, &ready);
    FD_SET(s, &failed);
    timeval t = Timeval(us);
    return select(0, write ? nullptr : &ready, write ? &ready : nullptr, &failed, &t);
}

// A socket connected to one of the host's addresses within timeoutUs, or
// INVALID_SOCKET with why set.
SOCKET ConnectTo(const addrinfo& to, int64_t timeoutUs, std::string& why)
{
    const SOCKET s = socket(to.ai_family, to.ai_socktype, to.ai_protocol);
    if (s == INVALID_SOCKET) {
        why = SystemMessage(WSAGetLastError());
        return INVALID_SOCKET;
    }
    // Set before connect, so that connect returns at once with WSAEWOULDBLOCK and the time limit
    // is kept by Wait. Read and Write later rely on the same mode.
    u_long nonBlocking = 1;
    ioctlsocket(s, FIONBIO, &nonBlocking);
    if (connect(s, to.ai_addr, static_cast<int>(to.ai_addrlen)) != 0) {
        if (WSAGetLastError() != WSAEWOULDBLOCK) {
            why = ConnectWords(WSAGetLastError());
            closesocket(s);
            return INVALID_SOCKET;
        }
        const int ready = Wait(s, true, timeoutUs);
        // A positive count says only that the attempt has ended. SO_ERROR then tells how: 0 for a
        // connection, otherwise the code that it failed with.
        int code = ready == SOCKET_ERROR ? WSAGetLastError() : 0;
        int length = sizeof code;
        if (ready > 0 && getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&code), &length) != 0)
            code = WSAGetLastError();
        if (ready <= 0 || code) {
            why = ready == 0 ? TcpNoAnswerWords(timeoutUs) : ConnectWords(code);
            closesocket(s);
            return INVALID_SOCKET;
        }
    }
    // Turns off the gathering of small writes, so a short frame goes out without waiting for
    // earlier data to be acknowledged.
    const BOOL on = TRUE;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
    return s;
}

// Tries the addresses in the order getaddrinfo gives them, and each gets the whole of timeoutUs:
// two silent addresses at 3 seconds each take 6. The error quotes the last address's reason, as
// every attempt overwrites why. Winsock must already be started.
SOCKET Connect(const TcpAddress& address, int64_t timeoutUs, std::string& error)
{
    addrinfo hints = {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const int looked = getaddrinfo(address.host.c_str(), std::to_string(address.port).c_str(), &hints, &found);
    if (looked != 0) {
        error = TcpCannotFind(address.host, SystemMessage(static_cast<DWORD>(looked)));
        return INVALID_SOCKET;
    }
    std::string why;
    SOCKET s = INVALID_SOCKET;
    for (const addrinfo* to = found; to && s == INVALID_SOCKET; to = to->ai_next) s = ConnectTo(*to, timeoutUs, why);
    freeaddrinfo(found);
    if (s == INVALID_SOCKET) error = TcpCannotConnect(TcpAddressText(address), why);
    return s;
}

// Owns the socket and one start of Winsock, both handed over by OpenTcpLine. An invalid socket_ is
// the mark of a lost connection: Read and Write then answer with lost_ until Reconnect succeeds.
class Win32TcpLine : public TcpLine {
public:
    Win32TcpLine(SOCKET s, const TcpAddress& address, int64_t connectTimeoutUs)
        : socket_(s), address_(address), name_(TcpAddressText(address)), connectTimeoutUs_(connectTimeoutUs)
    {
    }
    ~Win32TcpLine() override
    {
        // The socket is closed first, while Winsock is still running for it.
        Close();
        WSACleanup();
    }

    // Makes one wait and at most one recv, so it may return fewer bytes than room. Silence is an
    // ordinary result and keeps the connection; an error or the far end's close goes through Lose.
    LineRead Read(unsigned char* bytes, size_t room, int64_t timeoutUs) override
    {
        if (socket_ == INVALID_SOCKET) return Gone();
        const int ready = Wait(socket_, false, timeoutUs);
        if (ready == SOCKET_ERROR) return Lose(LostWords(WSAGetLastError()));
        if (ready == 0) return { LineSilent, 0, MonotonicUs(), {} };
        // recv takes its length as an int, so a larger room is cut to INT_MAX rather than turning
        // negative.
        const int want = room > INT_MAX ? INT_MAX : static_cast<int>(room);
        const int got = recv(socket_, reinterpret_cast<char*>(bytes), want, 0);
        if (got > 0) return { LineBytes, static_cast<size_t>(got), MonotonicUs(), {} };
        if (got == 0) return Lose(TcpClosedReason(name_));
        // The socket can be reported ready and still have nothing to give, so this counts as
        // silence and not as a loss.
        if (WSAGetLastError() == WSAEWOULDBLOCK) return { LineSilent, 0, MonotonicUs(), {} };
        return Lose(LostWords(WSAGetLastError()));
    }

    int64_t NowUs() override { return MonotonicUs(); }

    // Goes on until the socket has taken all count bytes or the connection is lost. True means the
    // system has accepted them, not that the far end has them; on false, part of them may already
    // have gone out.
    bool Write(const unsigned char* bytes, size_t count, std::string& reason) override
    {
        if (socket_ == INVALID_SOCKET) {
            reason = lost_;
            return false;
        }
        for (size_t done = 0; done < count;) {
            const size_t left = count - done;
            const int n = send(socket_, reinterpret_cast<const char*>(bytes + done),
                               left > INT_MAX ? INT_MAX : static_cast<int>(left), 0);
            if (n > 0) {
                done += static_cast<size_t>(n);
                continue;
            }
            if (WSAGetLastError() != WSAEWOULDBLOCK) {
                // LostWords takes the error code before Lose closes the socket, as closing could
                // replace it.
                reason = Lose(LostWords(WSAGetLastError())).reason;
                return false;
            }
            Wait(socket_, true, WriteWaitUs);
        }
        return true;
    }

    // The old socket goes first, whatever comes of the new attempt. If that fails, its reason
    // replaces the earlier one in lost_, and later reads and writes quote it. The start of Winsock
    // is kept throughout.
    bool Reconnect(std::string& reason) override
    {
        Close();
        socket_ = Connect(address_, connectTimeoutUs_, reason);
        if (socket_ == INVALID_SOCKET) lost_ = reason;
        return socket_ != INVALID_SOCKET;
    }

private:
    std::string LostWords(int code) const
    {
        if (code == WSAECONNRESET || code == WSAECONNABORTED) return TcpResetReason(name_);
        if (code == WSAESHUTDOWN) return TcpClosedReason(name_);
        return name_ + ": " + SystemMessage(static_cast<DWORD>(code));
    }

    LineRead Gone() const { return { LineGone, 0, MonotonicUs(), lost_ }; }

    LineRead Lose(const std::string& reason)
    {
        Close();
        lost_ = reason;
        return Gone();
    }

    // Marking the socket invalid makes a second call harmless, as when the destructor follows
    // Lose.
    void Close()
    {
        if (socket_ != INVALID_SOCKET) closesocket(socket_);
        socket_ = INVALID_SOCKET;
    }

    SOCKET socket_;
    TcpAddress address_;
    std::string name_;
    int64_t connectTimeoutUs_;
    // Read only while socket_ is invalid, so an old reason left here after a successful Reconnect
    // is not reported.
    std::string lost_;
};

}  // namespace

// A successful WSAStartup needs one WSACleanup: here if the connection fails, otherwise in the
// line's destructor. A failed start gets none.
std::unique_ptr<TcpLine> OpenTcpLine(const std::string& host, unsigned port, std::string& error,
                                     int64_t connectTimeoutUs)
{
    WSADATA data;
    const int started = WSAStartup(WinsockVersion, &data);
    if (started != 0) {
        // WSAStartup returns its error code itself; WSAGetLastError can't be asked before Winsock
        // has started.
        error = TcpCannotConnect(TcpAddressText({ host, port }), SystemMessage(static_cast<DWORD>(started)));
        return nullptr;
    }
    const TcpAddress address = { host, port };
    const SOCKET s = Connect(address, connectTimeoutUs, error);
    if (s == INVALID_SOCKET) {
        WSACleanup();
        return nullptr;
    }
    return std::make_unique<Win32TcpLine>(s, address, connectTimeoutUs);
}
