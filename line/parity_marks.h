// termios's marking of received bytes undone (PARMRK with INPCK, ISTRIP
// and IGNPAR clear): a byte the UART flagged arrives as FF 00 x, a break as
// FF 00 00, and a real FF doubled. The marks may fall across reads: what a
// read ends inside of is held for the next. Plain code over buffers, no
// system calls, so that every marking can be fed to it anywhere.
#ifndef DULMEX_LINE_PARITY_MARKS_H
#define DULMEX_LINE_PARITY_MARKS_H

#include <cstddef>
#include <vector>

#include "capture_line.h"

class ParityMarks {
public:
    // Undoes the marks of the count bytes at in, writing the bytes they
    // stand for at out (room for count + 1: a stray FF held from the read
    // before comes out with them); returns how many, and sets flags to the
    // flagged ones among them (with error, or UartBreak for a 00 so marked).
    // A stray mark (FF then neither FF nor 00) is taken as the bytes it is.
    size_t Unmark(const unsigned char* in, size_t count, unsigned char* out, UartError error,
                  std::vector<LineFlag>& flags);

private:
    enum State { Plain, AfterFF, AfterFF00 };
    State state_ = Plain;
};

#endif
