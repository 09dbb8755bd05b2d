// A serial line opened for listening: 8 data bits, the parity and stop bits
// asked for, no flow control, raw bytes. POSIX termios on Linux and other
// Unix systems, Win32 COM ports on Windows; which one is chosen when the
// program is built.
#ifndef DULMEX_CAPTURE_SERIAL_LINE_H
#define DULMEX_CAPTURE_SERIAL_LINE_H

#include <memory>
#include <string>

#include "capture_line.h"

enum SerialParity { SerialParityNone, SerialParityEven, SerialParityOdd };

struct SerialSettings {
    unsigned baud;
    SerialParity parity;
    unsigned stopBits;  // 1 or 2
};

// The Modbus serial line's defaults, which most masters use.
constexpr SerialSettings SerialDefaults = { 19200, SerialParityEven, 1 };

// Bits a character takes on the line: a start bit, 8 data bits, the parity
// bit and the stop bits; the protocol counts 11 where there is parity or a
// second stop bit, else 10.
inline unsigned BitsPerCharacter(const SerialSettings& settings)
{
    return settings.parity != SerialParityNone || settings.stopBits == 2 ? 11 : 10;
}

// Opens device (a tty path, or a port name such as COM3) with the settings.
// On failure returns nullptr and sets error to what went wrong, in the
// system's words: "cannot open /dev/ttyUSB9: No such file or directory".
std::unique_ptr<CaptureLine> OpenSerialLine(const std::string& device, const SerialSettings& settings,
                                            std::string& error);

#endif
