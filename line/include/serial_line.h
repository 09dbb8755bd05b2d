// A serial line opened for listening: 8 data bits, the parity and stop bits
// asked for, no flow control, raw bytes; its settings changed while it stays
// open, and the UART's error reports where asked for. POSIX termios on Linux and other
// Unix systems, Win32 COM ports on Windows; which one is chosen when the
// program is built.
#ifndef DULMEX_LINE_SERIAL_LINE_H
#define DULMEX_LINE_SERIAL_LINE_H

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
// bit where there is one, and the stop bits: 10 to 12.
inline unsigned BitsPerCharacter(const SerialSettings& settings)
{
    return 1 + 8 + (settings.parity != SerialParityNone ? 1 : 0) + settings.stopBits;
}

// "19200 8E1": the rate, then data bits, parity (N, E, O) and stop bits,
// as a capture file describes its line.
std::string SerialSettingsText(const SerialSettings& settings);

// The settings such a text names; false, changing nothing, where it names
// none.
bool ReadSerialSettingsText(const std::string& text, SerialSettings& settings);

// How a capture file describes the line it was made on: its settings, and
// where its times are not a character time a byte apart, the step they
// are: none, where the line carried no timing and they are arrival times
// ("115200 8E1, arrival times"), or the most a file's times left room for
// ("3200 8E1, times at 572 us a character").
std::string LineDescriptionText(const SerialSettings& settings, int64_t stepUs);

// The settings and the step such a text tells (the settings' character
// time where it notes none); false, changing neither, where it tells no
// settings.
bool ReadLineDescriptionText(const std::string& text, SerialSettings& settings, int64_t& stepUs);

// How long the adapter behind device may hold received bytes back: a USB
// adapter's latency timer where the system tells it (Linux:
// /sys/bus/usb-serial/devices/ttyUSBn/latency_timer), else 16 ms, the
// usual one.
constexpr int64_t SerialDefaultLatencyUs = 16000;
int64_t SerialLatencyUs(const std::string& device);

// What a line is opened for: to listen (reading only, where the platform
// allows), or to send requests and read their answers.
enum SerialUse { SerialListen, SerialSend };

// How a sender drives an RS-485 transceiver: by the kernel's RS-485 mode
// (Linux: TIOCSRS485, RTS raised while sending, with delays before and
// after in ms; Windows: RTS_CONTROL_TOGGLE), or not at all (an adapter
// that switches direction itself).
struct SerialRs485 {
    bool enabled = false;
    unsigned rtsBeforeMs = 0;
    unsigned rtsAfterMs = 0;
    // Set on opening: the mode keeps the line's echo from the receiver.
    bool echoSuppressed = false;
    // Set on opening: the driver holds RTS for the delays itself.
    bool delaysKept = false;
};

// A serial port opened: a line whose settings change while it stays open.
class SerialLine : public CaptureLine {
public:
    // Sets the port to the settings without reopening it, and so without
    // touching DTR and RTS (reopening resets some devices); what was
    // received and not read is discarded. With errorReports the UART's
    // findings come with the bytes (LineRead::flags): parity errors where
    // there is parity, framing errors and breaks. False, with the reason,
    // where the port refuses.
    virtual bool Reconfigure(const SerialSettings& settings, bool errorReports, std::string& reason) = 0;
};

// Opens device (a tty path, or a port name such as COM3) with the settings.
// On failure returns nullptr and sets error to what went wrong, in the
// system's words: "cannot open /dev/ttyUSB9: No such file or directory".
std::unique_ptr<SerialLine> OpenSerialLine(const std::string& device, const SerialSettings& settings,
                                            std::string& error, SerialUse use = SerialListen,
                                            SerialRs485* rs485 = nullptr);

#endif
