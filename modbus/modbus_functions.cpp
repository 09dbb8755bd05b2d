#include "modbus_functions.h"

namespace {

constexpr RtuLengthRule Fixed(unsigned length) { return { RtuLengthFixed, 0, length, 0 }; }
// A count byte at `at`, then that many bytes and the CRC.
constexpr RtuLengthRule Counted(unsigned at) { return { RtuLengthCountByte, at, at + 1 + 2, 0 }; }
constexpr RtuLengthRule CountedWord(unsigned at) { return { RtuLengthCountWord, at, at + 2 + 2, 0 }; }
constexpr RtuLengthRule Objects = { RtuLengthObjects, 0, 0, 0 };
// length bytes, but for the sub-function's operation a count word at 6,
// the bytes it counts, and the CRC.
constexpr RtuLengthRule FixedOrCounted(unsigned length, unsigned subFunction, unsigned operation, unsigned counted)
{
    return { RtuLengthSubFunction, 6, length, uint32_t(subFunction) << 16 | operation, 6 + 2 + counted + 2 };
}
// Diagnostics' sub-function 21, operation 3 (get the statistics of a
// Modbus Plus port) answers with a byte count word and 54 words of
// statistics, not with an echo.
constexpr unsigned ModbusPlusStatisticsBytes = 108;
constexpr RtuLengthRule DiagnosticsAnswer = FixedOrCounted(8, 21, 3, ModbusPlusStatisticsBytes);

constexpr RtuValues Nothing = { RtuValuesNone, "", "", "" };
constexpr RtuValues Coils = { RtuValuesBits, "coil", "coils", "coils" };
constexpr RtuValues Inputs = { RtuValuesBits, "input", "inputs", "inputs" };
constexpr RtuValues Registers = { RtuValuesRegisters, "register", "registers", "registers" };

// What the protocol allows in its frames.
constexpr RtuQuantityLimit NoQuantity = {};
constexpr RtuQuantityLimit Quantity(unsigned most) { return { 4, 1, most, "quantity" }; }
constexpr RtuFrameLimits Free = { { NoQuantity, NoQuantity }, RtuCountFree, 0, 0, false };
constexpr RtuFrameLimits Quantities(RtuQuantityLimit quantity) { return { { quantity, NoQuantity }, RtuCountFree, 0, 0, false }; }
// A write's quantity at 4, and its byte count at 6 that follows from it.
constexpr RtuFrameLimits Written(unsigned most) { return { { Quantity(most), NoQuantity }, RtuCountOfQuantity, 6, 4, false }; }
// A read's answer: its byte count at 2.
constexpr RtuFrameLimits ReadAnswer = { { NoQuantity, NoQuantity }, RtuCountOfRead, 2, 0, false };
constexpr RtuFrameLimits CoilValue = { { NoQuantity, NoQuantity }, RtuCountFree, 0, 0, true };
constexpr RtuFrameLimits ReadWritten = { { { 4, 1, 125, "read quantity" }, { 8, 1, 121, "write quantity" } },
                                         RtuCountOfQuantity, 10, 8, false };
constexpr bool Reads = false;
// Diagnostics' sub-function that silences the slave, its answer too.
constexpr unsigned ForceListenOnly = 4;
constexpr bool Broadcast = true;

// The words an answer repeats of its request.
constexpr RtuEchoedWord Word(unsigned at, std::string_view name) { return { at, name, false }; }
constexpr RtuEchoedWord HexWord(unsigned at, std::string_view name) { return { at, name, true }; }

// Every public function code of a serial line: name; request and answer,
// their lengths and layouts; values; request and answer limits; broadcast;
// the words an answer repeats; the request left unanswered.
constexpr ModbusFunction Functions[] = {
    { 1, "read coils", Fixed(8), Counted(2), RtuLayoutStartQuantity, RtuLayoutBits, Coils,
      Quantities(Quantity(2000)), ReadAnswer, Reads, {} },
    { 2, "read discrete inputs", Fixed(8), Counted(2), RtuLayoutStartQuantity, RtuLayoutBits, Inputs,
      Quantities(Quantity(2000)), ReadAnswer, Reads, {} },
    { 3, "read holding registers", Fixed(8), Counted(2), RtuLayoutStartQuantity, RtuLayoutRegisters, Registers,
      Quantities(Quantity(125)), ReadAnswer, Reads, {} },
    { 4, "read input registers", Fixed(8), Counted(2), RtuLayoutStartQuantity, RtuLayoutRegisters, Registers,
      Quantities(Quantity(125)), ReadAnswer, Reads, {} },
    { 5, "write single coil", Fixed(8), Fixed(8), RtuLayoutCoilValue, RtuLayoutCoilValue, Coils, CoilValue, CoilValue,
      Broadcast, { Word(2, "coil"), HexWord(4, "value") } },
    { 6, "write single register", Fixed(8), Fixed(8), RtuLayoutRegisterValue, RtuLayoutRegisterValue, Registers, Free,
      Free, Broadcast, { Word(2, "register"), HexWord(4, "value") } },
    { 7, "read exception status", Fixed(4), Fixed(5), RtuLayoutNone, RtuLayoutStatusByte, Nothing, Free, Free, Reads,
      {} },
    { 8, "diagnostics", Fixed(8), DiagnosticsAnswer, RtuLayoutDiagnostic, RtuLayoutDiagnostic, Nothing, Free, Free, Broadcast,
      { Word(2, "sub-function") }, { 2, ForceListenOnly } },
    { 11, "get comm event counter", Fixed(4), Fixed(8), RtuLayoutNone, RtuLayoutEventCounter, Nothing, Free, Free, Reads,
      {} },
    { 12, "get comm event log", Fixed(4), Counted(2), RtuLayoutNone, RtuLayoutEventLog, Nothing, Free, Free, Reads, {} },
    { 15, "write multiple coils", Counted(6), Fixed(8), RtuLayoutWriteBits, RtuLayoutStartQuantity, Coils,
      Written(1968), Quantities(Quantity(1968)), Broadcast, { Word(2, "start"), Word(4, "quantity") } },
    { 16, "write multiple registers", Counted(6), Fixed(8), RtuLayoutWriteRegisters, RtuLayoutStartQuantity,
      Registers, Written(123), Quantities(Quantity(123)), Broadcast, { Word(2, "start"), Word(4, "quantity") } },
    { 17, "report server id", Fixed(4), Counted(2), RtuLayoutNone, RtuLayoutCountedBytes, Nothing, Free, Free, Reads,
      {} },
    { 20, "read file record", Counted(2), Counted(2), RtuLayoutCountedBytes, RtuLayoutCountedBytes, Nothing, Free, Free,
      Reads, {} },
    { 21, "write file record", Counted(2), Counted(2), RtuLayoutCountedBytes, RtuLayoutCountedBytes, Nothing, Free,
      Free, Broadcast, {} },
    { 22, "mask write register", Fixed(10), Fixed(10), RtuLayoutMaskWrite, RtuLayoutMaskWrite, Registers, Free, Free,
      Broadcast, { Word(2, "register"), HexWord(4, "AND mask"), HexWord(6, "OR mask") } },
    { 23, "read/write multiple registers", Counted(10), Counted(2), RtuLayoutReadWrite, RtuLayoutRegisters, Registers,
      ReadWritten, ReadAnswer, Reads, {} },
    { 24, "read fifo queue", Fixed(6), CountedWord(2), RtuLayoutFifoAddress, RtuLayoutFifoValues, Registers, Free,
      Free, Reads, {} },
    { 43, "read device identification", Fixed(7), Objects, RtuLayoutDeviceIdRequest, RtuLayoutDeviceIdAnswer, Nothing,
      Free, Free, Reads, {} },
};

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
