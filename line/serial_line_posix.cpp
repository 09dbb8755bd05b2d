// The serial line on POSIX systems: termios in raw mode at a standard rate,
// reads by poll(). A listener opens it for reading only and leaves the
// modem lines alone: HUPCL cleared, so that closing lowers neither DTR nor
// RTS; the port's settings go back as they were on close. Error reports are
// termios's marks (parity_marks.h), told apart as parity or framing errors
// by the driver's counters (TIOCGICOUNT) where it keeps them. A
// pseudo-terminal is told by its device numbers (Linux) or its name.
#include "serial_line.h"

#include <vector>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#ifdef __linux__
#include <linux/serial.h>
#include <sys/sysmacros.h>
#endif
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include "line_clock.h"
#include "parity_marks.h"

namespace {

struct Rate {
    unsigned baud;
    speed_t speed;
};

const Rate Rates[] = {
    { 300, B300 },       { 600, B600 },       { 1200, B1200 },     { 2400, B2400 },     { 4800, B4800 },
    { 9600, B9600 },     { 19200, B19200 },   { 38400, B38400 },   { 57600, B57600 },   { 115200, B115200 },
    { 230400, B230400 },
#ifdef B460800
    { 460800, B460800 },
#endif
#ifdef B921600
    { 921600, B921600 },
#endif
};

bool SpeedOf(unsigned baud, speed_t& speed)
{
    for (const Rate& r : Rates)
        if (r.baud == baud) {
            speed = r.speed;
            return true;
        }
    return false;
}

// Raw mode with the settings: 8 data bits, the parity and stop bits, no
// flow control, the receiver on; with errorReports, flagged bytes marked.
bool MakeTermios(termios& t, const SerialSettings& settings, bool errorReports)
{
    speed_t speed;
    if (!SpeedOf(settings.baud, speed)) return false;
    cfmakeraw(&t);
    t.c_cflag &= ~(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS | HUPCL);
    t.c_cflag |= CS8 | CLOCAL | CREAD;
    if (settings.parity != SerialParityNone) t.c_cflag |= PARENB;
    if (settings.parity == SerialParityOdd) t.c_cflag |= PARODD;
    if (settings.stopBits == 2) t.c_cflag |= CSTOPB;
    t.c_iflag &= ~(IXON | IXOFF | IXANY | INPCK | PARMRK | IGNPAR | ISTRIP | IGNBRK | BRKINT);
    if (errorReports) t.c_iflag |= INPCK | PARMRK;
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    return cfsetispeed(&t, speed) == 0 && cfsetospeed(&t, speed) == 0;
}

std::string NoStandardRate(const std::string& device, unsigned baud)
{
    return "cannot set " + device + " to " + std::to_string(baud) + " baud: not a standard rate here";
}

// The driver's counts of errors, where it keeps them.
struct ErrorCounts {
    bool kept = false;
    long long parity = 0, frame = 0;
};

ErrorCounts ReadErrorCounts(int fd)
{
    ErrorCounts counts;
#ifdef TIOCGICOUNT
    serial_icounter_struct icount = {};
    if (ioctl(fd, TIOCGICOUNT, &icount) == 0) {
        counts.kept = true;
        counts.parity = icount.parity;
        counts.frame = icount.frame;
    }
#else
    (void)fd;
#endif
    return counts;
}

// Whether fd is the slave side of a pseudo-terminal.
bool IsPseudoTerminal(int fd)
{
#ifdef __linux__
    // Unix 98 pty slaves: majors 136 to 143.
    constexpr unsigned FirstPtyMajor = 136, PtyMajors = 8;
    struct stat st;
    return fstat(fd, &st) == 0 && S_ISCHR(st.st_mode) && major(st.st_rdev) - FirstPtyMajor < PtyMajors;
#else
    const char* name = ttyname(fd);
    return name && (std::strncmp(name, "/dev/pts/", 9) == 0 || std::strncmp(name, "/dev/ttys", 9) == 0);
#endif
}

// Waits for the line at most timeoutUs, never less: to the microsecond
// where the system counts so (ppoll), else in whole milliseconds rounded
// up, so that a silence is never reported early.
int WaitFor(pollfd& p, int64_t timeoutUs)
{
#ifdef __linux__
    constexpr int64_t UsPerSecond = 1000000, NsPerUs = 1000;
    const timespec wait = { static_cast<time_t>(timeoutUs / UsPerSecond),
                            static_cast<long>(timeoutUs % UsPerSecond * NsPerUs) };
    return ppoll(&p, 1, &wait, nullptr);
#else
    return poll(&p, 1, static_cast<int>((timeoutUs + 999) / 1000));
#endif
}

// The kernel's RS-485 settings a port had before they were changed, to put
// back on close.
struct Rs485Before {
    bool changed = false;
#ifdef TIOCSRS485
    serial_rs485 mode = {};
#endif
};

void PutRs485Back(int fd, const Rs485Before& before)
{
#ifdef TIOCSRS485
    if (before.changed) ioctl(fd, TIOCSRS485, &before.mode);
#else
    (void)fd;
    (void)before;
#endif
}

class PosixSerialLine : public SerialLine {
public:
    PosixSerialLine(int fd, const termios& original, const Rs485Before& rs485, const std::string& device)
        : fd_(fd), original_(original), rs485Before_(rs485), device_(device), pseudoTerminal_(IsPseudoTerminal(fd))
    {
        original_.c_cflag &= ~HUPCL;
    }
    ~PosixSerialLine() override
    {
        PutRs485Back(fd_, rs485Before_);
        tcsetattr(fd_, TCSANOW, &original_);
        close(fd_);
    }

    LineRead Read(unsigned char* bytes, size_t room, int64_t timeoutUs) override
    {
        pollfd p = { fd_, POLLIN, 0 };
        const int ready = WaitFor(p, timeoutUs < 0 ? 0 : timeoutUs);
        if (ready < 0) {
            // A signal (a stop asked for) ends the wait early.
            if (errno == EINTR) return { LineSilent, 0, MonotonicUs(), {} };
            return Gone(std::strerror(errno));
        }
        if (ready == 0) return { LineSilent, 0, MonotonicUs(), {} };
        // Bytes first, even where the other side has hung up after them.
        if (errorReports_) return ReadMarked(bytes, room);
        const ssize_t got = read(fd_, bytes, room);
        if (got > 0) return { LineBytes, static_cast<size_t>(got), MonotonicUs(), {} };
        if (got < 0 && (errno == EAGAIN || errno == EINTR)) return { LineSilent, 0, MonotonicUs(), {} };
        if (got < 0 && errno != EIO) return Gone(std::strerror(errno));
        return Gone("the line hung up");
    }

    int64_t NowUs() override { return MonotonicUs(); }

    bool CarriesLineTiming() override { return !pseudoTerminal_; }

    bool Reconfigure(const SerialSettings& settings, bool errorReports, std::string& reason) override
    {
        termios t;
        if (tcgetattr(fd_, &t) != 0) {
            reason = std::strerror(errno);
            return false;
        }
        if (!MakeTermios(t, settings, errorReports)) {
            reason = NoStandardRate(device_, settings.baud);
            return false;
        }
        // TCSAFLUSH: what came at the old settings is dropped with them.
        if (tcsetattr(fd_, TCSAFLUSH, &t) != 0 && !TookAllButParity(t)) {
            reason = "cannot set up " + device_ + ": " + std::strerror(errno);
            return false;
        }
        errorReports_ = errorReports;
        marks_ = ParityMarks();
        counts_ = ReadErrorCounts(fd_);
        return true;
    }

    bool Write(const unsigned char* bytes, size_t count, std::string& reason) override
    {
        for (size_t done = 0; done < count;) {
            const ssize_t n = write(fd_, bytes + done, count - done);
            if (n > 0) {
                done += static_cast<size_t>(n);
                continue;
            }
            if (n < 0 && errno != EAGAIN && errno != EINTR) {
                reason = std::strerror(errno);
                return false;
            }
            pollfd p = { fd_, POLLOUT, 0 };
            poll(&p, 1, 100);
        }
        // write() returns before the bytes are on the wire.
        if (tcdrain(fd_) != 0 && errno != EINTR) {
            reason = std::strerror(errno);
            return false;
        }
        return true;
    }

private:
    LineRead Gone(const std::string& reason) { return { LineGone, 0, MonotonicUs(), reason }; }

    // A pseudo-terminal has no parity bit: it drops PARENB, and C libraries
    // that read the settings back call that EINVAL. The rate and the input
    // flags taken are what a listener needs of such a line.
    bool TookAllButParity(const termios& asked) const
    {
        termios got;
        if (errno != EINVAL || tcgetattr(fd_, &got) != 0) return false;
        return cfgetispeed(&got) == cfgetispeed(&asked) && got.c_iflag == asked.c_iflag &&
               (got.c_cflag & CSTOPB) == (asked.c_cflag & CSTOPB);
    }

    // A read with the marks undone: room - 1 raw bytes at most, as a stray
    // FF held from the read before may come out with them.
    LineRead ReadMarked(unsigned char* bytes, size_t room)
    {
        raw_.resize(room > 1 ? room - 1 : 1);
        const ssize_t got = read(fd_, raw_.data(), raw_.size());
        if (got < 0 && (errno == EAGAIN || errno == EINTR)) return { LineSilent, 0, MonotonicUs(), {} };
        if (got < 0 && errno != EIO) return Gone(std::strerror(errno));
        if (got <= 0) return Gone("the line hung up");
        // Which error the marks stand for: the counter that moved, where
        // only one did. Every mark begins with an FF, so a read without one
        // moved no counter and needs no asking.
        UartError error = UartParityOrFramingError;
        if (std::memchr(raw_.data(), 0xFF, static_cast<size_t>(got))) {
            const ErrorCounts now = ReadErrorCounts(fd_);
            if (now.kept && counts_.kept) {
                const bool parity = now.parity != counts_.parity, frame = now.frame != counts_.frame;
                if (parity != frame) error = parity ? UartParityError : UartFramingError;
            }
            counts_ = now;
        }
        const size_t count = marks_.Unmark(raw_.data(), static_cast<size_t>(got), bytes, error, flags_);
        if (!count) return { LineSilent, 0, MonotonicUs(), {} };
        LineRead read = { LineBytes, count, MonotonicUs(), {} };
        read.flags = flags_.data();
        read.flagCount = flags_.size();
        return read;
    }

    int fd_;
    termios original_;  // what the port was set to, put back on close (but HUPCL)
    Rs485Before rs485Before_;  // likewise the kernel's RS-485 mode
    std::string device_;
    bool pseudoTerminal_;
    bool errorReports_ = false;
    ParityMarks marks_;
    ErrorCounts counts_;
    std::vector<unsigned char> raw_;
    std::vector<LineFlag> flags_;
};

}  // namespace

// The kernel's RS-485 mode, its other flags kept: RTS raised while
// sending and lowered after, with the delays asked for.
// What the port had is kept in before.
static bool EnableRs485(int fd, const std::string& device, SerialRs485& rs485, Rs485Before& before, std::string& error)
{
#ifdef TIOCSRS485
    serial_rs485 mode = {};
    if (ioctl(fd, TIOCGRS485, &mode) == 0) {
        before.mode = mode;
        mode.flags |= SER_RS485_ENABLED | SER_RS485_RTS_ON_SEND;
        mode.flags &= ~SER_RS485_RTS_AFTER_SEND;
        mode.delay_rts_before_send = rs485.rtsBeforeMs;
        mode.delay_rts_after_send = rs485.rtsAfterMs;
        if (ioctl(fd, TIOCSRS485, &mode) == 0) {
            before.changed = true;
            rs485.echoSuppressed = !(mode.flags & SER_RS485_RX_DURING_TX);
            rs485.delaysKept = true;
            return true;
        }
    }
    const int code = errno;
#else
    (void)fd;
    (void)before;
    const int code = ENOTTY;
#endif
    error = "cannot turn on RS-485 mode on " + device + ": " + std::strerror(code) +
            (code == ENOTTY ? " (its driver has no RS-485 mode: use an adapter that switches direction itself, "
                              "with --echo where it reads back what it sends)"
                            : "");
    return false;
}

int64_t SerialLatencyUs(const std::string& device)
{
    char resolved[PATH_MAX];
    if (!realpath(device.c_str(), resolved)) return SerialDefaultLatencyUs;
    const char* name = std::strrchr(resolved, '/');
    const std::string path = std::string("/sys/bus/usb-serial/devices/") + (name ? name + 1 : resolved) + "/latency_timer";
    std::FILE* f = std::fopen(path.c_str(), "r");
    if (!f) return SerialDefaultLatencyUs;
    unsigned ms = 0;
    const bool read = std::fscanf(f, "%u", &ms) == 1;
    std::fclose(f);
    return read ? static_cast<int64_t>(ms) * 1000 : SerialDefaultLatencyUs;
}

std::unique_ptr<SerialLine> OpenSerialLine(const std::string& device, const SerialSettings& settings,
                                           std::string& error, SerialUse use, SerialRs485* rs485)
{
    speed_t speed;
    if (!SpeedOf(settings.baud, speed)) {
        error = NoStandardRate(device, settings.baud);
        return nullptr;
    }
    const int fd = open(device.c_str(), (use == SerialSend ? O_RDWR : O_RDONLY) | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        error = "cannot open " + device + ": " + std::strerror(errno);
        return nullptr;
    }
    termios original;
    if (tcgetattr(fd, &original) != 0) {
        error = "cannot open " + device + ": " + (errno == ENOTTY ? std::string("not a serial line") : std::strerror(errno));
        close(fd);
        return nullptr;
    }
    termios t = original;
    if (!MakeTermios(t, settings, false) || tcsetattr(fd, TCSANOW, &t) != 0) {
        error = "cannot set up " + device + ": " + std::strerror(errno);
        close(fd);
        return nullptr;
    }
    Rs485Before rs485Before;
    if (rs485 && rs485->enabled && !EnableRs485(fd, device, *rs485, rs485Before, error)) {
        tcsetattr(fd, TCSANOW, &original);
        close(fd);
        return nullptr;
    }
    return std::make_unique<PosixSerialLine>(fd, original, rs485Before, device);
}
