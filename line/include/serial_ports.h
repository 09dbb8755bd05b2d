// The serial ports this machine has, for a user to pick from: on Linux the
// USB adapters (/dev/ttyUSB*, /dev/ttyACM*) and the /dev/ttyS* that have a
// UART behind them; on Windows the COM ports the system lists in
// HKLM\HARDWARE\DEVICEMAP\SERIALCOMM. Sorted by name, numbers in order
// (ttyUSB2 before ttyUSB10). Nothing is opened but to ask a ttyS* port
// whether its UART is there.
#ifndef DULMEX_LINE_SERIAL_PORTS_H
#define DULMEX_LINE_SERIAL_PORTS_H

#include <string>
#include <vector>

std::vector<std::string> ListSerialPorts();

// Whether a sorts before b, runs of digits compared as numbers.
bool SerialPortBefore(const std::string& a, const std::string& b);

#endif
