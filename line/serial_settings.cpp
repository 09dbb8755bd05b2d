// The line's settings as text, for capture files and people; and the order
// ports are listed in.
#include "serial_line.h"
#include "serial_ports.h"

#include <cstdio>

namespace {

constexpr char ParityLetters[] = { 'N', 'E', 'O' };  // by SerialParity
// What a description adds where a file's times are not a character a byte.
constexpr char ArrivalTimesNote[] = ", arrival times";
constexpr char StepNoteStart[] = ", times at ";
constexpr char StepNoteEnd[] = " us a character";

}  // namespace

// 9600 baud, even parity and one stop bit give "9600 8E1". The parity is used as an index, so it
// must be one of the three ParityLetters covers.
std::string SerialSettingsText(const SerialSettings& settings)
{
    return std::to_string(settings.baud) + " 8" + ParityLetters[settings.parity] + std::to_string(settings.stopBits);
}

bool ReadSerialSettingsText(const std::string& text, SerialSettings& settings)
{
    unsigned baud = 0, stopBits = 0;
    char parity = 0, end = 0;
    // The last %c catches trailing text: "9600 8N1" fills three fields, "9600 8N1x" fills four and
    // is refused.
    if (std::sscanf(text.c_str(), "%u 8%c%u%c", &baud, &parity, &stopBits, &end) != 3) return false;
    if (baud == 0 || (stopBits != 1 && stopBits != 2)) return false;
    for (int p = 0; p < 3; ++p)
        if (ParityLetters[p] == parity) {
            settings = { baud, static_cast<SerialParity>(p), stopBits };
            return true;
        }
    return false;
}

// A step equal to the character time is left unsaid, as ReadLineDescriptionText works it out again
// from the settings. Zero or less is written as arrival times and reads back as 0.
std::string LineDescriptionText(const SerialSettings& settings, int64_t stepUs)
{
    const std::string text = SerialSettingsText(settings);
    if (stepUs == CharacterTimeUs(settings.baud, BitsPerCharacter(settings))) return text;
    if (stepUs <= 0) return text + ArrivalTimesNote;
    return text + StepNoteStart + std::to_string(stepUs) + StepNoteEnd;
}

bool ReadLineDescriptionText(const std::string& text, SerialSettings& settings, int64_t& stepUs)
{
    // Without a comma this is npos, and the substr below then takes the whole text.
    const size_t note = text.find(',');
    SerialSettings read = settings;
    if (!ReadSerialSettingsText(text.substr(0, note), read)) return false;
    int64_t step = CharacterTimeUs(read.baud, BitsPerCharacter(read));
    if (note != std::string::npos) {
        const std::string rest = text.substr(note);
        const size_t start = sizeof StepNoteStart - 1, end = sizeof StepNoteEnd - 1;
        if (rest == ArrivalTimesNote) {
            step = 0;
        } else if (rest.size() > start + end && rest.compare(0, start, StepNoteStart) == 0 &&
                   rest.compare(rest.size() - end, end, StepNoteEnd) == 0) {
            const std::string number = rest.substr(start, rest.size() - start - end);
            // Nine digits at most keep stoll within range, and the size test above leaves at least
            // one digit for it.
            if (number.find_first_not_of("0123456789") != std::string::npos || number.size() > 9) return false;
            step = std::stoll(number);
        } else {
            return false;
        }
    }
    // Set only once the whole text has been accepted, so a refused one leaves both of the caller's
    // values as they were.
    settings = read;
    stepUs = step;
    return true;
}

// Compares runs of digits as numbers and the rest character by character, so that COM3 comes
// before COM10: one digit against two.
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
            // With equally many digits and no leading zeros, text order is numeric order.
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
    // At least one text has run out, and the one with less left comes first. Equal texts give
    // false, as std::sort needs of its ordering; so do COM1 and COM01, either way round.
    return a.size() - i < b.size() - j;
}
