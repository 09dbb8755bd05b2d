// The serial line on Windows: a COM port by CreateFileA on its \\.\ name, a
// DCB by SetCommState, reads by ReadFile with a short interval timeout. A
// listener opens it for reading where the driver allows, holds DTR and RTS
// low, and puts the port's state back on close. Error reports are
// ClearCommError's after each read: the errors it tells since the last, put
// on the read's last byte, as the driver tells no more.
#include "serial_line_win32.h"

#include <cstring>

#include "line_clock.h"
#include "system_message_win32.h"

namespace {

// A read returns once the line has been quiet this long after a byte.
constexpr DWORD IntervalMs = 1;

// "COM3" as the name CreateFileA takes for every port, COM10 and above too.
std::string PortPath(const std::string& device)
{
    if (device.compare(0, 4, "\\\\.\\") == 0) return device;
    return "\\\\.\\" + device;
}

// The error ClearCommError tells, the weightiest first; false for none.
bool ErrorOf(DWORD errors, UartError& error)
{
    if (errors & CE_BREAK)
        error = UartBreak;
    else if (errors & CE_RXPARITY)
        error = UartParityError;
    else if (errors & CE_FRAME)
        error = UartFramingError;
    else
        return false;
    return true;
}

class Win32SerialLine : public SerialLine {
public:
    Win32SerialLine(HANDLE port, const DCB& original, const std::string& device, const SerialSettings& settings)
        : port_(port), original_(original), device_(device), settings_(settings)
    {
    }
    ~Win32SerialLine() override
    {
        SetCommState(port_, &original_);
        CloseHandle(port_);
    }

    LineRead Read(unsigned char* bytes, size_t room, int64_t timeoutUs) override
    {
        const DWORD timeoutMs = timeoutUs <= 0 ? 1 : static_cast<DWORD>((timeoutUs + 999) / 1000);
        if (timeoutMs != timeoutMs_) {
            COMMTIMEOUTS timeouts = {};
            timeouts.ReadIntervalTimeout = IntervalMs;
            timeouts.ReadTotalTimeoutConstant = timeoutMs;
            if (!SetCommTimeouts(port_, &timeouts)) return Gone(GetLastError());
            timeoutMs_ = timeoutMs;
        }
        DWORD got = 0;
        const DWORD want = room > MAXDWORD ? MAXDWORD : static_cast<DWORD>(room);
        if (!ReadFile(port_, bytes, want, &got, NULL)) return Gone(GetLastError());
        if (got) {
            LineRead read = { LineBytes, got, MonotonicUs(), {} };
            DWORD errors = 0;
            if (errorReports_ && ClearCommError(port_, &errors, NULL) && ErrorOf(errors, flag_.error)) {
                flag_.at = got - 1;
                read.flags = &flag_;
                read.flagCount = 1;
            }
            return read;
        }
        // No byte in the time: silence, unless the port has gone away (a
        // USB adapter pulled out, or the far end of a pseudo-terminal
        // closed), which only asking for its state tells.
        DWORD errors = 0;
        if (!ClearCommError(port_, &errors, NULL)) return Gone(GetLastError());
        return { LineSilent, 0, MonotonicUs(), {} };
    }

    int64_t NowUs() override { return MonotonicUs(); }

    bool Reconfigure(const SerialSettings& settings, bool errorReports, std::string& reason) override
    {
        DCB dcb = {};
        dcb.DCBlength = sizeof dcb;
        if (!GetCommState(port_, &dcb)) {
            reason = SystemMessage(GetLastError());
            return false;
        }
        const DWORD rts = dcb.fRtsControl;
        FillListenerDcb(dcb, settings);
        dcb.fRtsControl = rts;  // as it was: a sender's toggle stays
        // Parity checked wherever there is parity, its errors read only
        // where reported. A port already at the settings is left as it is:
        // Wine refuses to set a pseudo-terminal it opened with parity again.
        const bool same = settings.baud == settings_.baud && settings.parity == settings_.parity &&
                          settings.stopBits == settings_.stopBits;
        DWORD errors = 0;
        if ((!same && !SetCommState(port_, &dcb)) || !PurgeComm(port_, PURGE_RXCLEAR) ||
            !ClearCommError(port_, &errors, NULL)) {
            reason = "cannot set up " + device_ + ": " + SystemMessage(GetLastError());
            return false;
        }
        errorReports_ = errorReports;
        settings_ = settings;
        return true;
    }

    bool Write(const unsigned char* bytes, size_t count, std::string& reason) override
    {
        DWORD written = 0;
        // FlushFileBuffers returns once the driver has sent them.
        if (!WriteFile(port_, bytes, static_cast<DWORD>(count), &written, NULL) || written != count ||
            !FlushFileBuffers(port_)) {
            reason = SystemMessage(GetLastError());
            return false;
        }
        return true;
    }

private:
    LineRead Gone(DWORD code) { return { LineGone, 0, MonotonicUs(), SystemMessage(code) }; }

    HANDLE port_;
    DCB original_;  // what the port was set to, put back on close
    std::string device_;
    DWORD timeoutMs_ = 0;
    bool errorReports_ = false;
    SerialSettings settings_;  // as last set
    LineFlag flag_ = {};
};

HANDLE OpenPort(const std::string& device, DWORD access)
{
    return CreateFileA(PortPath(device).c_str(), access, 0, NULL, OPEN_EXISTING, 0, NULL);
}

}  // namespace

void FillListenerDcb(DCB& dcb, const SerialSettings& settings)
{
    dcb.BaudRate = settings.baud;
    dcb.ByteSize = 8;
    dcb.Parity = settings.parity == SerialParityEven ? EVENPARITY : settings.parity == SerialParityOdd ? ODDPARITY : NOPARITY;
    dcb.StopBits = settings.stopBits == 2 ? TWOSTOPBITS : ONESTOPBIT;
    dcb.fBinary = TRUE;
    dcb.fParity = settings.parity != SerialParityNone;
    dcb.fOutxCtsFlow = FALSE;
    dcb.fOutxDsrFlow = FALSE;
    dcb.fDtrControl = DTR_CONTROL_DISABLE;
    dcb.fRtsControl = RTS_CONTROL_DISABLE;
    dcb.fDsrSensitivity = FALSE;
    dcb.fOutX = FALSE;
    dcb.fInX = FALSE;
    dcb.fErrorChar = FALSE;
    dcb.fNull = FALSE;
    dcb.fAbortOnError = FALSE;
}

int64_t SerialLatencyUs(const std::string&)
{
    return SerialDefaultLatencyUs;
}

std::unique_ptr<SerialLine> OpenSerialLine(const std::string& device, const SerialSettings& settings,
                                           std::string& error, SerialUse use, SerialRs485* rs485)
{
    // A listener reads only where the driver lets the port be set up so;
    // else for writing too, which it never does.
    const DWORD readWrite = GENERIC_READ | GENERIC_WRITE;
    for (DWORD access : { use == SerialSend ? readWrite : DWORD(GENERIC_READ), readWrite }) {
        HANDLE port = OpenPort(device, access);
        if (port == INVALID_HANDLE_VALUE) {
            error = "cannot open " + device + ": " + SystemMessage(GetLastError());
            return nullptr;
        }
        DCB original = {};
        original.DCBlength = sizeof original;
        if (!GetCommState(port, &original)) {
            const DWORD code = GetLastError();
            CloseHandle(port);
            if (code == ERROR_ACCESS_DENIED && access == GENERIC_READ) continue;
            error = "cannot open " + device + ": not a serial line (" + SystemMessage(code) + ")";
            return nullptr;
        }
        DCB dcb = original;
        FillListenerDcb(dcb, settings);
        // RS-485 direction by RTS, raised while the driver sends.
        if (rs485 && rs485->enabled) dcb.fRtsControl = RTS_CONTROL_TOGGLE;
        if (!SetCommState(port, &dcb)) {
            const DWORD code = GetLastError();
            CloseHandle(port);
            if (code == ERROR_ACCESS_DENIED && access == GENERIC_READ) continue;
            error = "cannot set up " + device + ": " + SystemMessage(code);
            return nullptr;
        }
        return std::make_unique<Win32SerialLine>(port, original, device, settings);
    }
    return nullptr;
}
