// The line's settings as text, for capture files and people; and the order
// ports are listed in.
#include "serial_line.h"
#include "serial_ports.h"

#include <cstdio>

namespace {

constexpr char ParityLetters[] = { 'N', 'E', 'O' };  // by SerialParity

}  // namespace

std::string SerialSettingsText(const SerialSettings& settings)
{
    return std::to_string(settings.baud) + " 8" + ParityLetters[settings.parity] + std::to_string(settings.stopBits);
}

bool ReadSerialSettingsText(const std::string& text, SerialSettings& settings)
{
    unsigned baud = 0, stopBits = 0;
    char parity = 0, end = 0;
    if (std::sscanf(text.c_str(), "%u 8%c%u%c", &baud, &parity, &stopBits, &end) != 3) return false;
    if (baud == 0 || (stopBits != 1 && stopBits != 2)) return false;
    for (int p = 0; p < 3; ++p)
        if (ParityLetters[p] == parity) {
            settings = { baud, static_cast<SerialParity>(p), stopBits };
            return true;
        }
    return false;
}

bool SerialPortBefore(const std::string& a, const std::string& b)
{
    size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        const bool digitA = a[i] >= '0' && a[i] <= '9', digitB = b[j] >= '0' && b[j] <= '9';
        if (digitA && digitB) {
            // Numbers of any length: fewer digits (past leading zeros) is less.
            while (i + 1 < a.size() && a[i] == '0' && a[i + 1] >= '0' && a[i + 1] <= '9') ++i;
            while (j + 1 < b.size() && b[j] == '0' && b[j + 1] >= '0' && b[j + 1] <= '9') ++j;
            size_t endA = i, endB = j;
            while (endA < a.size() && a[endA] >= '0' && a[endA] <= '9') ++endA;
            while (endB < b.size() && b[endB] >= '0' && b[endB] <= '9') ++endB;
            if (endA - i != endB - j) return endA - i < endB - j;
            const int order = a.compare(i, endA - i, b, j, endB - j);
            if (order) return order < 0;
            i = endA;
            j = endB;
            continue;
        }
        if (a[i] != b[j]) return a[i] < b[j];
        ++i;
        ++j;
    }
    return a.size() - i < b.size() - j;
}
