// What the Win32 serial line asks of a COM port, apart for its tests.
#ifndef DULMEX_LINE_SERIAL_LINE_WIN32_H
#define DULMEX_LINE_SERIAL_LINE_WIN32_H

#include <windows.h>

#include "serial_line.h"

// The device control block a listener sets on a COM port: the settings, raw
// bytes, no flow control, and DTR and RTS held low, so that an RS-485
// adapter that keys its transmitter from RTS never takes the bus.
void FillListenerDcb(DCB& dcb, const SerialSettings& settings);

#endif
