// The TCP line on POSIX systems: a non-blocking socket, connected within a
// time limit, read by poll() as a serial line is. Sockets are closed on exec
// and never raise SIGPIPE: a write to a lost connection is told by its error.
#include "tcp_line.h"

#include <cerrno>
#include <cstring>

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "line_clock.h"
#include "tcp_words.h"

namespace {

#ifdef MSG_NOSIGNAL
constexpr int SendFlags = MSG_NOSIGNAL;
#else
constexpr int SendFlags = 0;
#endif

// How long a write waits for room in the socket's buffer before trying again.
constexpr int WriteWaitMs = 100;

// poll counts whole milliseconds: round up, so that a wait is never cut short.
int PollMs(int64_t us)
{
    return us <= 0 ? 0 : static_cast<int>((us + 999) / 1000);
}

struct ErrorWords {
    int code;
    const char* words;
};

const ErrorWords ConnectErrorWords[] = {
    { ECONNREFUSED, TcpRefusedWords },
    { EINTR, TcpInterruptedWords },
    { ENETUNREACH, TcpUnreachableNetworkWords },
    { EHOSTUNREACH, TcpUnreachableHostWords },
    { ETIMEDOUT, TcpTimedOutWords },
};

std::string ConnectWords(int code)
{
    for (const ErrorWords& row : ConnectErrorWords)
        if (row.code == code) return row.words;
    return std::strerror(code);
}

// A socket connected to one of the host's addresses within timeoutUs, or -1
// with why set. A signal (a stop asked for) ends the wait.
int ConnectTo(const addrinfo& to, int64_t timeoutUs, std::string& why)
{
    const int fd = socket(to.ai_family, to.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, to.ai_protocol);
    if (fd < 0) {
        why = std::strerror(errno);
        return -1;
    }
    if (connect(fd, to.ai_addr, to.ai_addrlen) != 0) {
        if (errno != EINPROGRESS) {
            why = ConnectWords(errno);
            close(fd);
            return -1;
        }
        pollfd p = { fd, POLLOUT, 0 };
        const int ready = poll(&p, 1, PollMs(timeoutUs));
        int code = ready < 0 ? errno : 0;
        socklen_t length = sizeof code;
        if (ready > 0 && getsockopt(fd, SOL_SOCKET, SO_ERROR, &code, &length) != 0) code = errno;
        if (ready <= 0 || code) {
            why = ready == 0 ? TcpNoAnswerWords(timeoutUs) : ConnectWords(code);
            close(fd);
            return -1;
        }
    }
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return fd;
}

// A connection to the first of the host's addresses that takes one, or -1
// with error set.
int Connect(const TcpAddress& address, int64_t timeoutUs, std::string& error)
{
    addrinfo hints = {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const int looked = getaddrinfo(address.host.c_str(), std::to_string(address.port).c_str(), &hints, &found);
    if (looked != 0) {
        error = TcpCannotFind(address.host, looked == EAI_SYSTEM ? std::strerror(errno) : gai_strerror(looked));
        return -1;
    }
    std::string why;
    int fd = -1;
    for (const addrinfo* to = found; to && fd < 0; to = to->ai_next) fd = ConnectTo(*to, timeoutUs, why);
    freeaddrinfo(found);
    if (fd < 0) error = TcpCannotConnect(TcpAddressText(address), why);
    return fd;
}

class PosixTcpLine : public TcpLine {
public:
    PosixTcpLine(int fd, const TcpAddress& address, int64_t connectTimeoutUs)
        : fd_(fd), address_(address), name_(TcpAddressText(address)), connectTimeoutUs_(connectTimeoutUs)
    {
    }
    ~PosixTcpLine() override { Close(); }

    LineRead Read(unsigned char* bytes, size_t room, int64_t timeoutUs) override
    {
        if (fd_ < 0) return Gone();
        pollfd p = { fd_, POLLIN, 0 };
        const int ready = poll(&p, 1, PollMs(timeoutUs));
        if (ready < 0 && errno != EINTR) return Lose(std::strerror(errno));
        if (ready <= 0) return { LineSilent, 0, MonotonicUs(), {} };
        const ssize_t got = recv(fd_, bytes, room, 0);
        if (got > 0) return { LineBytes, static_cast<size_t>(got), MonotonicUs(), {} };
        if (got == 0) return Lose(TcpClosedReason(name_));
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return { LineSilent, 0, MonotonicUs(), {} };
        return Lose(LostWords(errno));
    }

    int64_t NowUs() override { return MonotonicUs(); }

    bool Write(const unsigned char* bytes, size_t count, std::string& reason) override
    {
        if (fd_ < 0) {
            reason = lost_;
            return false;
        }
        for (size_t done = 0; done < count;) {
            const ssize_t n = send(fd_, bytes + done, count - done, SendFlags);
            if (n > 0) {
                done += static_cast<size_t>(n);
                continue;
            }
            if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                reason = Lose(LostWords(errno)).reason;
                return false;
            }
            pollfd p = { fd_, POLLOUT, 0 };
            poll(&p, 1, WriteWaitMs);
        }
        return true;
    }

    bool Reconnect(std::string& reason) override
    {
        Close();
        fd_ = Connect(address_, connectTimeoutUs_, reason);
        if (fd_ < 0) lost_ = reason;
        return fd_ >= 0;
    }

private:
    // The words for a connection lost by error code.
    std::string LostWords(int code) const
    {
        if (code == ECONNRESET) return TcpResetReason(name_);
        if (code == EPIPE) return TcpClosedReason(name_);
        return name_ + ": " + std::strerror(code);
    }

    LineRead Gone() const { return { LineGone, 0, MonotonicUs(), lost_ }; }

    // The connection ends here: every later read tells why.
    LineRead Lose(const std::string& reason)
    {
        Close();
        lost_ = reason;
        return Gone();
    }

    void Close()
    {
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
    }

    int fd_;
    TcpAddress address_;
    std::string name_;  // as messages name it
    int64_t connectTimeoutUs_;
    std::string lost_;  // why the connection went, once it has
};

}  // namespace

std::unique_ptr<TcpLine> OpenTcpLine(const std::string& host, unsigned port, std::string& error,
                                     int64_t connectTimeoutUs)
{
    const TcpAddress address = { host, port };
    const int fd = Connect(address, connectTimeoutUs, error);
    if (fd < 0) return nullptr;
    return std::make_unique<PosixTcpLine>(fd, address, connectTimeoutUs);
}
