/*
 * Lists the serial ports by scanning the names in /dev: USB adapters are taken on the name alone,
 * ttyS nodes must also pass a probe of their driver, and the paths found are sorted by
 * SerialPortBefore.
 */
#include "serial_ports.h"

#include <algorithm>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#ifdef __linux__
#include <linux/serial.h>
#endif

namespace {

constexpr const char* AdapterPrefixes[] = { "ttyUSB", "ttyACM" };
constexpr char UartPrefix[] = "ttyS";

bool StartsWith(const char* name, const char* prefix)
{
    return std::strncmp(name, prefix, std::strlen(prefix)) == 0;
}

// A ttyS* node exists for every slot the driver reserves; only those whose
// driver found a UART at its address are ports.
bool UartPresent(const std::string& device)
{
#ifdef __linux__
    // O_NONBLOCK keeps the open from waiting for a carrier, and O_NOCTTY keeps the port from
    // becoming the process's controlling terminal.
    const int fd = open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return false;
    struct serial_struct info = {};
    const bool present = ioctl(fd, TIOCGSERIAL, &info) == 0 && info.type != PORT_UNKNOWN;
    close(fd);
    return present;
#else
    struct stat st;
    return stat(device.c_str(), &st) == 0;
#endif
}

}  // namespace

std::vector<std::string> ListSerialPorts()
{
    std::vector<std::string> ports;
    DIR* dev = opendir("/dev");
    if (!dev) return ports;
    while (const dirent* entry = readdir(dev)) {
        const char* name = entry->d_name;
        const std::string path = std::string("/dev/") + name;
        bool adapter = false;
        for (const char* prefix : AdapterPrefixes) adapter = adapter || StartsWith(name, prefix);
        // The tests short-circuit, so the scan opens ttyS nodes and nothing else in /dev; one that
        // cannot be opened is left out.
        if (adapter || (StartsWith(name, UartPrefix) && UartPresent(path))) ports.push_back(path);
    }
    closedir(dev);
    std::sort(ports.begin(), ports.end(), SerialPortBefore);
    return ports;
}
