/*
 * Lists the serial ports from the registry values under SerialCommKey, taking the string data of
 * each as a name and sorting by SerialPortBefore.
 */
#include "serial_ports.h"

#include <algorithm>

#include <windows.h>

namespace {

constexpr char SerialCommKey[] = "HARDWARE\\DEVICEMAP\\SERIALCOMM";

}  // namespace

std::vector<std::string> ListSerialPorts()
{
    std::vector<std::string> ports;
    HKEY key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, SerialCommKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return ports;
    // Each value names a driver's device; its data is the port's name.
    for (DWORD index = 0;; ++index) {
        char name[256];
        BYTE data[256];
        // The call overwrites both lengths, so each turn sets them anew; the byte held back from
        // data leaves room for the terminator at data[dataLength].
        DWORD nameLength = sizeof name, dataLength = sizeof data - 1, type = 0;
        const LONG got = RegEnumValueA(key, index, name, &nameLength, NULL, &type, data, &dataLength);
        if (got == ERROR_NO_MORE_ITEMS) break;
        if (got != ERROR_SUCCESS || type != REG_SZ) continue;
        data[dataLength] = '\0';
        if (data[0]) ports.push_back(reinterpret_cast<const char*>(data));
    }
    RegCloseKey(key);
    std::sort(ports.begin(), ports.end(), SerialPortBefore);
    return ports;
}
