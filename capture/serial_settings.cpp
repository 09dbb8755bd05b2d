// The line's settings as text, for capture files and people.
#include "serial_line.h"

#include <cstdio>

namespace {

constexpr char ParityLetters[] = { 'N', 'E', 'O' };  // by SerialParity

}  // namespace

std::string SerialSettingsText(const SerialSettings& settings)
{
    return std::to_string(settings.baud) + " 8" + ParityLetters[settings.parity] + std::to_string(settings.stopBits);
}

// Leaves settings untouched unless the whole text is accepted.
bool ReadSerialSettingsText(const std::string& text, SerialSettings& settings)
{
    unsigned baud = 0, stopBits = 0;
    char parity = 0, end = 0;
    // The last %c matches only if something follows the stop bits, so "19200 8E1" converts 3
    // values and "19200 8E1x" 4, which is refused.
    if (std::sscanf(text.c_str(), "%u 8%c%u%c", &baud, &parity, &stopBits, &end) != 3) return false;
    if (baud == 0 || (stopBits != 1 && stopBits != 2)) return false;
    // The letter's index is its SerialParity value; lower case letters are refused.
    for (int p = 0; p < 3; ++p)
        if (ParityLetters[p] == parity) {
            settings = { baud, static_cast<SerialParity>(p), stopBits };
            return true;
        }
    return false;
}
