// test_slave DEVICE SLAVES VALUES IDENTITY: the answering core on a real
// line, for the tests, until the tool serves a line itself: answers as each
// of SLAVES (17,18) on the serial device DEVICE (a pseudo-terminal), every
// slave's tables loaded from the CSV file VALUES, its identity
// VENDOR,PRODUCT,VERSION. Requests are found by the recovery, as the
// tool finds them; each answer goes out at once and is fed to the recovery
// after the request, as the bus would carry it. Prints "ready" once it
// listens, and answers until the line goes away or it is ended. POSIX only.
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "slave_answer.h"
#include "timed_scanner.h"

namespace {

// A quiet line lets out what the recovery holds: 3.5 characters at 19200
// baud, rounded up.
constexpr int SilenceMs = 2;

class Server : public TimedItemSink {
public:
    std::vector<SlaveDevice> devices;
    std::vector<unsigned char> pending;  // answers to send once the recovery has handed over what it is feeding

    void OnItem(const RtuItem& item, int64_t) override
    {
        if (ownAnswer_ || item.status == RtuNoise) return;
        for (SlaveDevice& device : devices) CountSlaveBusFrame(device, item.status == RtuOk);
        // A code the recovery does not list comes as another function: to
        // one of these slaves, and not its own answer, it is a request.
        if (item.status != RtuOk || (item.role != RtuRequest && item.role != RtuOtherFunction)) return;
        for (SlaveDevice& device : devices) {
            if (AnswerSlaveRequest(device, item.bytes, item.count, answer_) == SlaveIgnores) continue;
            pending.insert(pending.end(), answer_.bytes, answer_.bytes + answer_.count);
        }
    }

    // The recovery sees the answer after its request, as the bus carries it,
    // but it is no frame the slaves count. Its end is known: the silence
    // the protocol keeps after it, whatever a master does.
    void FeedOwn(TimedScanner& scanner, const std::vector<unsigned char>& answer)
    {
        ownAnswer_ = true;
        scanner.Feed(answer.data(), answer.size());
        scanner.DecideAtSilence();
        ownAnswer_ = false;
    }

private:
    SlaveAnswer answer_;
    bool ownAnswer_ = false;
};

bool Fail(const std::string& what)
{
    std::fprintf(stderr, "test_slave: %s\n", what.c_str());
    return false;
}

bool Setup(Server& server, char** argv)
{
    SlaveIdentity identity;
    std::string error;
    if (!ReadSlaveIdentity(argv[4], identity, error)) return Fail(error);
    for (const char* at = argv[2]; *at;) {
        char* end = nullptr;
        const unsigned long slave = std::strtoul(at, &end, 10);
        if (end == at || slave < 1 || slave > RtuHighestSlave) return Fail(std::string("bad slaves: ") + argv[2]);
        server.devices.emplace_back(static_cast<unsigned char>(slave));
        SlaveDevice& device = server.devices.back();
        device.identity = identity;
        if (!LoadSlaveValues(device, argv[3], error)) return Fail(error);
        at = *end == ',' ? end + 1 : end;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 5) {
        std::fprintf(stderr, "usage: test_slave DEVICE SLAVES VALUES IDENTITY\n");
        return 2;
    }
    Server server;
    if (!Setup(server, argv)) return 2;
    const int fd = open(argv[1], O_RDWR | O_NOCTTY);
    termios settings;
    if (fd < 0 || tcgetattr(fd, &settings) != 0) {
        Fail(std::string(argv[1]) + ": " + std::strerror(errno));
        return 2;
    }
    cfmakeraw(&settings);
    tcsetattr(fd, TCSANOW, &settings);

    TimedScanner scanner(server, {});
    std::printf("ready\n");
    std::fflush(stdout);
    for (;;) {
        pollfd line = { fd, POLLIN, 0 };
        const int ready = poll(&line, 1, scanner.Held() ? SilenceMs : -1);
        if (ready < 0 && errno == EINTR) continue;
        if (ready == 0) {
            scanner.DecideAtSilence();
        } else {
            unsigned char bytes[RtuMaxFrame];
            const ssize_t got = read(fd, bytes, sizeof bytes);
            if (got <= 0) break;  // the line went away
            scanner.Feed(bytes, static_cast<size_t>(got));
        }
        if (server.pending.empty()) continue;
        const std::vector<unsigned char> answer = std::move(server.pending);
        server.pending.clear();
        if (write(fd, answer.data(), answer.size()) != static_cast<ssize_t>(answer.size())) break;
        server.FeedOwn(scanner, answer);
    }
    close(fd);
    return 0;
}
