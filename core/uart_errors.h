// What a UART found wrong with a byte it received, where the line reports
// it: a parity error, a framing error (a stop bit at 0), a break (all
// zeros), or one of the first two where the system does not say which. The
// lines that report them (line/) and the frames that carry them (modbus/)
// know nothing of each other, so the one list of them lives here, below
// both. No window system.
#ifndef DULMEX_CORE_UART_ERRORS_H
#define DULMEX_CORE_UART_ERRORS_H

enum UartError : unsigned char { UartParityError, UartFramingError, UartBreak, UartParityOrFramingError };

// Each error's words in the lines and records, in the order above.
constexpr const char* UartErrorWords[] = { "parity error", "framing error", "break", "parity or framing error" };

#endif
