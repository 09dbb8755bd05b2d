#include "modbus_functions.h"

namespace {

constexpr RtuLengthRule Fixed(unsigned length) { return { RtuLengthFixed, 0, length }; }
// A count byte at `at`, then that many bytes and the CRC.
constexpr RtuLengthRule Counted(unsigned at) { return { RtuLengthCountByte, at, at + 1 + 2 }; }

// Request and answer of every public function code of a serial line.
constexpr ModbusFunction Functions[] = {
    { 1, "read coils", Fixed(8), Counted(2), RtuLayoutStartQuantity, RtuLayoutBits },
    { 2, "read discrete inputs", Fixed(8), Counted(2), RtuLayoutStartQuantity, RtuLayoutBits },
    { 3, "read holding registers", Fixed(8), Counted(2), RtuLayoutStartQuantity, RtuLayoutRegisters },
    { 4, "read input registers", Fixed(8), Counted(2), RtuLayoutStartQuantity, RtuLayoutRegisters },
    { 5, "write single coil", Fixed(8), Fixed(8), RtuLayoutCoilValue, RtuLayoutCoilValue },
    { 6, "write single register", Fixed(8), Fixed(8), RtuLayoutRegisterValue, RtuLayoutRegisterValue },
    { 7, "read exception status", Fixed(4), Fixed(5), RtuLayoutNone, RtuLayoutStatusByte },
    { 8, "diagnostics", Fixed(8), Fixed(8), RtuLayoutDiagnostic, RtuLayoutDiagnostic },
    { 11, "get comm event counter", Fixed(4), Fixed(8), RtuLayoutNone, RtuLayoutEventCounter },
    { 12, "get comm event log", Fixed(4), Counted(2), RtuLayoutNone, RtuLayoutEventLog },
    { 15, "write multiple coils", Counted(6), Fixed(8), RtuLayoutWriteBits, RtuLayoutStartQuantity },
    { 16, "write multiple registers", Counted(6), Fixed(8), RtuLayoutWriteRegisters, RtuLayoutStartQuantity },
    { 17, "report server id", Fixed(4), Counted(2), RtuLayoutNone, RtuLayoutCountedBytes },
    { 20, "read file record", Counted(2), Counted(2), RtuLayoutCountedBytes, RtuLayoutCountedBytes },
    { 21, "write file record", Counted(2), Counted(2), RtuLayoutCountedBytes, RtuLayoutCountedBytes },
    { 22, "mask write register", Fixed(10), Fixed(10), RtuLayoutMaskWrite, RtuLayoutMaskWrite },
    { 23, "read/write multiple registers", Counted(10), Counted(2), RtuLayoutReadWrite, RtuLayoutRegisters },
    { 24, "read fifo queue", Fixed(6), { RtuLengthCountWord, 2, 2 + 2 + 2 }, RtuLayoutFifoAddress,
      RtuLayoutFifoValues },
    { 43, "read device identification", Fixed(7), { RtuLengthObjects, 0, 0 }, RtuLayoutDeviceIdRequest,
      RtuLayoutDeviceIdAnswer },
};

// Beside each function's length rule, what the protocol allows in its frames.
constexpr RtuQuantityLimit NoQuantity = {};
constexpr RtuQuantityLimit Quantity(unsigned most) { return { 4, 1, most, "quantity" }; }
constexpr RtuFrameLimits Quantities(RtuQuantityLimit quantity) { return { { quantity, NoQuantity }, RtuCountFree, 0, 0, false }; }
// A write's quantity at 4, and its byte count at 6 that follows from it.
constexpr RtuFrameLimits Written(unsigned most, RtuByteCountRule rule) { return { { Quantity(most), NoQuantity }, rule, 6, 4, false }; }
// A read's answer: its byte count at 2.
constexpr RtuFrameLimits ReadAnswer(RtuByteCountRule rule) { return { { NoQuantity, NoQuantity }, rule, 2, 0, false }; }
constexpr RtuFrameLimits CoilValue = { { NoQuantity, NoQuantity }, RtuCountFree, 0, 0, true };
constexpr RtuFrameLimits Free = { { NoQuantity, NoQuantity }, RtuCountFree, 0, 0, false };
constexpr bool Reads = false;
constexpr bool Broadcast = true;
// The words an answer repeats of its request.
constexpr RtuEchoedWord Word(unsigned at, std::string_view name) { return { at, name, false }; }
constexpr RtuEchoedWord HexWord(unsigned at, std::string_view name) { return { at, name, true }; }

constexpr ModbusLimits Limits[] = {
    { 1, Quantities(Quantity(2000)), ReadAnswer(RtuCountBits), Reads, {} },
    { 2, Quantities(Quantity(2000)), ReadAnswer(RtuCountBits), Reads, {} },
    { 3, Quantities(Quantity(125)), ReadAnswer(RtuCountRegisters), Reads, {} },
    { 4, Quantities(Quantity(125)), ReadAnswer(RtuCountRegisters), Reads, {} },
    { 5, CoilValue, CoilValue, Broadcast, { Word(2, "coil"), HexWord(4, "value") } },
    { 6, Free, Free, Broadcast, { Word(2, "register"), HexWord(4, "value") } },
    { 7, Free, Free, Reads, {} },
    { 8, Free, Free, Broadcast, { Word(2, "sub-function") } },
    { 11, Free, Free, Reads, {} },
    { 12, Free, Free, Reads, {} },
    { 15, Written(1968, RtuCountBitsOf), Quantities(Quantity(1968)), Broadcast, { Word(2, "start"), Word(4, "quantity") } },
    { 16, Written(123, RtuCountRegistersOf), Quantities(Quantity(123)), Broadcast,
      { Word(2, "start"), Word(4, "quantity") } },
    { 17, Free, Free, Reads, {} },
    { 20, Free, Free, Reads, {} },
    { 21, Free, Free, Broadcast, {} },
    { 22, Free, Free, Broadcast, { Word(2, "register"), HexWord(4, "AND mask"), HexWord(6, "OR mask") } },
    { 23,
      { { { 4, 1, 125, "read quantity" }, { 8, 1, 121, "write quantity" } }, RtuCountRegistersOf, 10, 8, false },
      ReadAnswer(RtuCountRegisters), Reads, {} },
    { 24, Free, Free, Reads, {} },
    { 43, Free, Free, Reads, {} },
};

// Every listed function has its limits, and no more.
constexpr bool LimitsMatchFunctions()
{
    if (sizeof Limits / sizeof Limits[0] != sizeof Functions / sizeof Functions[0]) return false;
    for (size_t i = 0; i < sizeof Limits / sizeof Limits[0]; ++i)
        if (Limits[i].code != Functions[i].code) return false;
    return true;
}
static_assert(LimitsMatchFunctions(), "a row of limits for each function, in the same order");

constexpr ModbusLimitsIndex IndexLimits()
{
    ModbusLimitsIndex index = {};
    for (const ModbusLimits& l : Limits) index.byCode[l.code] = &l;
    return index;
}


// The functions by code, made from the table at compile time.
constexpr ModbusFunctionIndex IndexFunctions()
{
    ModbusFunctionIndex index = {};
    for (const ModbusFunction& f : Functions) index.byCode[f.code] = &f;
    return index;
}

struct ExceptionName {
    unsigned char code;
    const char* name;
};

constexpr ExceptionName ExceptionNames[] = {
    { 1, "illegal function" },
    { 2, "illegal data address" },
    { 3, "illegal data value" },
    { 4, "server device failure" },
    { 5, "acknowledge" },
    { 6, "server device busy" },
    { 8, "memory parity error" },
    { 10, "gateway path unavailable" },
    { 11, "gateway target device failed to respond" },
};

// The names by code, made from the table at compile time.
constexpr ModbusExceptionNameIndex IndexExceptionNames()
{
    ModbusExceptionNameIndex index = {};
    for (const ExceptionName& e : ExceptionNames) index.byCode[e.code] = e.name;
    return index;
}

}  // namespace

extern constexpr ModbusFunctionIndex ModbusFunctionsByCode = IndexFunctions();
extern constexpr ModbusLimitsIndex ModbusLimitsByCode = IndexLimits();
extern constexpr ModbusExceptionNameIndex ModbusExceptionNamesByCode = IndexExceptionNames();

// Read device identification's answer: address, 43, MEI type, read device id
// code, conformity level, more follows, next object id, number of objects,
// then each object as id, length and value, then the CRC.
unsigned RtuObjectsLength(const unsigned char* frame, size_t available)
{
    constexpr size_t Header = 8;
    if (available < Header) return 0;
    size_t at = Header;
    for (unsigned object = 0; object < frame[7]; ++object) {
        if (at + 2 > available || at + 2 > RtuMaxFrame) return 0;
        at += 2 + frame[at + 1];
    }
    return static_cast<unsigned>(at + 2);
}
