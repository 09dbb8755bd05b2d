// The rates a Modbus serial line usually runs at, the most used first: the
// protocol's default 19200 and its other required rate 9600, then the
// rest as often as devices ship with them. The one list of them, for
// finding a line by listening and for scanning one by asking. No state.
#ifndef DULMEX_MODBUS_LINE_RATES_H
#define DULMEX_MODBUS_LINE_RATES_H

inline constexpr unsigned ModbusCommonRates[] = { 19200, 9600, 38400, 57600, 115200, 4800, 2400, 1200 };

#endif
