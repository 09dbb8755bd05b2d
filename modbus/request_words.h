// A request written in words, as a master's call reads, made into the frame
// a master sends (its CRC not yet appended):
//
//   read SLAVE TABLE ADDRESS [TYPE] [COUNT]   read COUNT values of TYPE (1 unless
//                                             given; TYPE hex, a register each,
//                                             unless given) from ADDRESS
//   read SLAVE NAME [COUNT]                   the same, from the value a
//                                             register map names
//   write SLAVE TABLE ADDRESS [TYPE] VALUE...  the values, one after another
//   write SLAVE NAME VALUE                    the value the map names
//
//   read 17 holding 107 2          03: holding registers 107 and 108
//   read 17 input 0 f32/CDAB 4     04: four f32 values, so 8 registers
//   write 17 holding 107 f32 25.5  16: two registers
//   write 17 holding 107 u16 215   06: one register
//   write 17 coil 10 on            05; several values, 15
//
// TABLE is coil, discrete, input or holding (register_map.h); ADDRESS the
// protocol's, from 0, in decimal; SLAVE 1 to 247, or 0 (the broadcast
// address) for a write; TYPE as register_values.h reads it, for registers
// only; a VALUE as the type takes it (on, off, 1 or 0 for a coil), in
// double quotes where it holds spaces. A word that reads as a type is one
// ("f32" is no hex value: 0F32 is). The function is the one a master uses
// for the table, found in the function table: the read of the table; for a
// write, the single write where one coil or register is written, else the
// multiple write. What the request asks stays inside the protocol's
// quantities and the table's addresses; a value that does not fit its type,
// a write to a table that cannot be written, a word that is neither a table
// nor a name the map gives the slave, are refused with what was wrong, and
// nothing is made. No window system, no platform.
#ifndef DULMEX_MODBUS_REQUEST_WORDS_H
#define DULMEX_MODBUS_REQUEST_WORDS_H

#include <string>
#include <string_view>
#include <vector>

#include "register_map.h"
#include "register_values.h"

struct WordsRequest {
    std::vector<unsigned char> frame;  // slave, function code and data; no CRC
    // The registers it reads or writes, and whether the words gave their
    // type (a name's type is the map's own).
    unsigned start = 0;
    unsigned count = 0;
    bool typed = false;
    RegisterType type;
};

// Whether a request's text is in words (it begins with read or write), not
// in hex.
bool IsRequestWords(std::string_view text);

// Makes the request the words say; map (nullptr for none) gives the names.
// Returns false, with error set to what was wrong ("u16 takes 0 to 65535,
// not 70000"), for words that make no request.
bool ReadRequestWords(std::string_view text, const RegisterMap* map, WordsRequest& request, std::string& error);

#endif
