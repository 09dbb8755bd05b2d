// The data of a slave that the tool plays on a bus: its four tables (coils,
// discrete inputs, input registers, holding registers), its identity, its
// exception status and the diagnostic counters a serial slave keeps. A table
// holds every address from 0 to 65535, each 0 until written, or only the
// addresses it is given as ranges (those a register map names); an address
// outside them is one the slave does not have, which a request hears as
// illegal data address (slave_answer.h). Bits are held as 0 or 1. Memory
// grows only with the pages of addresses that were ever given a value.
//
// Values can be loaded from a CSV file (--registers FILE):
//
//   # the pump's setpoints
//   107,0x0226
//   108,300
//   input,0,12
//   coil,5,1
//
//   - address,value sets a holding register; table,address,value a register
//     or bit of another table: coil, discrete, input or holding.
//   - Addresses are the protocol's, from 0 to 65535; values 0 to 65535
//     (0 or 1 for a bit), in decimal or as 0x and hex digits.
//   - A # starts a comment to the end of the line; empty lines and spaces
//     around a field are not read; a UTF-8 byte order mark and CR LF line
//     ends are taken.
//   - An address may be given once, and must be one the table has.
//
// A file is taken whole or refused whole, with its name, the first bad
// line and what it wanted ("values.csv:3: value 70000 of holding 5 is not
// 0 to 65535"). No window system, no platform.
#ifndef DULMEX_MODBUS_SLAVE_DEVICE_H
#define DULMEX_MODBUS_SLAVE_DEVICE_H

#include <cstdint>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "modbus_functions.h"

enum SlaveTable { SlaveCoils, SlaveDiscreteInputs, SlaveInputRegisters, SlaveHoldingRegisters };

struct SlaveTableRow {
    std::string_view name;  // as files and messages say it
    bool bits;
};

constexpr SlaveTableRow SlaveTableRows[] = {
    { "coil", true },
    { "discrete", true },
    { "input", false },
    { "holding", false },
};
constexpr unsigned SlaveTableCount = static_cast<unsigned>(std::size(SlaveTableRows));

// The addresses of a table: 0 to 65535.
constexpr unsigned SlaveAddresses = 65536;

// count addresses from start.
struct SlaveAddressRange {
    unsigned start;
    unsigned count;
};

// One table of a slave.
class SlaveTableData {
public:
    // Every address, each 0.
    SlaveTableData() = default;

    // From now on only the addresses of the ranges added are the table's
    // (none at first); those outside keep no value.
    void OnlyRanges();
    // Adds count addresses from start (within 0 to 65535) to a table of
    // ranges; ranges may overlap and touch.
    void AddRange(unsigned start, unsigned count);

    // Whether the table has each of count addresses from start; false for
    // a range that runs past 65535 (and true for count 0 within it).
    bool Has(unsigned start, unsigned count) const;

    // The value at an address it has.
    unsigned Get(unsigned address) const
    {
        const Page* page = pages_[address / PageSize].get();
        return page ? page->values[address % PageSize] : 0;
    }
    void Set(unsigned address, unsigned value);

private:
    static constexpr unsigned PageSize = 256;
    struct Page {
        uint16_t values[PageSize];
    };

    bool every_ = true;
    std::vector<SlaveAddressRange> ranges_;  // in address order, none touching another
    std::unique_ptr<Page> pages_[SlaveAddresses / PageSize];
};

// Who the slave says it is, in report server id and read device
// identification: the basic objects 0, 1 and 2.
struct SlaveIdentity {
    std::string vendor;
    std::string product;
    std::string version;
};

// The longest identity as given, VENDOR,PRODUCT,VERSION: what one answer of
// report server id carries after its server id and run indicator, the
// commas there as spaces (address, code, byte count, those two and the CRC
// around it).
constexpr unsigned SlaveIdentityMostText = RtuMaxFrame - 7;
// The longest object: one object alone fits an answer of read device
// identification (its header of eight bytes, the object's id and length,
// and the CRC), as an object may not be split between answers.
constexpr unsigned SlaveIdentityMostObject = RtuMaxFrame - 12;

// Reads VENDOR,PRODUCT,VERSION: three fields, none empty, of printable
// ASCII characters (no commas inside), SlaveIdentityMostText characters
// at most in all. Returns false with error set to what was wrong, the
// identity left as it was.
bool ReadSlaveIdentity(std::string_view text, SlaveIdentity& identity, std::string& error);

// The counters of a serial slave, as the diagnostics function returns them,
// 16 bits each, from the last start or clearing on. The bus's own counts
// (every frame, every frame that fails) come from whoever reads the bus:
// CountSlaveBusFrame; those of the slave's own requests from answering them.
struct SlaveCounters {
    uint16_t busMessages;    // frames on the bus whose CRC checks, to any slave
    uint16_t busErrors;      // frames on the bus that fail their CRC, or that the UART flagged
    uint16_t exceptions;     // exceptions of this slave, broadcasts it would have refused among them
    uint16_t slaveMessages;  // requests to this slave or broadcast, that it took
    uint16_t noResponses;    // those it sent no answer to: broadcasts
    uint16_t events;         // those it completed, for get comm event counter: not its own reads of it, nor exceptions
};

struct SlaveDevice {
    explicit SlaveDevice(unsigned char slaveAddress) : slave(slaveAddress) {}

    unsigned char slave;  // 1 to 247
    SlaveTableData tables[SlaveTableCount];
    SlaveIdentity identity;
    unsigned char exceptionStatus = 0;  // the eight outputs read exception status returns
    SlaveCounters counters = {};
};

// A frame the bus carried, to any slave: one whose CRC checks, or one that
// fails it (or that the UART flagged).
inline void CountSlaveBusFrame(SlaveDevice& device, bool checks)
{
    ++(checks ? device.counters.busMessages : device.counters.busErrors);
}

// Loads the values in the CSV file at path into the device's tables.
// Returns false, with error set to what was wrong ("values.csv:4: ...", or
// "cannot read values.csv: No such file or directory"), and the tables
// left as they were, where it cannot be read or is refused.
bool LoadSlaveValues(SlaveDevice& device, const std::string& path, std::string& error);
// The same, from the file's text, named fileName in messages.
bool ReadSlaveValues(SlaveDevice& device, std::string_view fileName, std::string_view text, std::string& error);

#endif
