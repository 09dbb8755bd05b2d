#include "slave_answer.h"

#include <algorithm>
#include <iterator>
#include <string_view>

#include "crc16.h"
#include "rtu_limits.h"

namespace {

// The exception codes a slave answers with.
constexpr unsigned char IllegalFunction = 1;
constexpr unsigned char IllegalDataAddress = 2;
constexpr unsigned char IllegalDataValue = 3;
constexpr unsigned char NoException = 0;

constexpr unsigned char CoilOn = 0xFF;  // the high byte of FF00, a coil written on
constexpr unsigned char RunIndicatorOn = 0xFF;
constexpr unsigned char MoreFollows = 0xFF;
constexpr unsigned char NoneFollow = 0x00;
// Basic identification (01), with individual access (80).
constexpr unsigned char Conformity = 0x81;
constexpr unsigned CommStatusReady = 0x0000;  // get comm event counter's status: not busy
constexpr char IdentitySeparator = ' ';

unsigned Word(const unsigned char* at)
{
    return static_cast<unsigned>(at[0] << 8 | at[1]);
}

unsigned char* PutWord(unsigned char* out, unsigned value)
{
    out[0] = static_cast<unsigned char>(value >> 8);
    out[1] = static_cast<unsigned char>(value);
    return out + 2;
}

// What a handler works on. It writes the answer, without its CRC, from
// out; returns an exception code, or NoException.
struct Request {
    SlaveDevice& device;
    const unsigned char* frame;
    unsigned count;
    SlaveTableData& table;
    SlaveTable tableId;
    SlaveAnswer& answer;
    unsigned char* out;
    bool clearCounters;
};

using Handler = unsigned char (*)(Request&);

// The answer's first two bytes: the slave and the code.
unsigned char* Head(Request& r)
{
    r.out[0] = r.device.slave;
    r.out[1] = r.frame[1];
    return r.out + 2;
}

void Write(Request& r, unsigned address, unsigned value)
{
    r.answer.changes.push_back({ r.tableId, address, r.table.Get(address), value });
    r.table.Set(address, value);
}

// The first length bytes of the request, as the answers of the multiple
// writes repeat them.
unsigned char Echo(Request& r, unsigned length)
{
    unsigned char* out = Head(r);
    for (unsigned i = 2; i < length; ++i) *out++ = r.frame[i];
    r.out = out;
    return NoException;
}

// The whole request but its CRC, as the single writes, mask write register
// and return query data answer.
unsigned char EchoRequest(Request& r)
{
    return Echo(r, r.count - 2);
}

unsigned char ReadBits(Request& r)
{
    const unsigned start = Word(r.frame + 2), quantity = Word(r.frame + 4);
    unsigned char* out = Head(r);
    const unsigned bytes = RtuValueBytes(RtuValuesBits, quantity);
    *out++ = static_cast<unsigned char>(bytes);
    for (unsigned i = 0; i < bytes; ++i) out[i] = 0;
    for (unsigned i = 0; i < quantity; ++i)
        if (r.table.Get(start + i)) out[i / 8] |= static_cast<unsigned char>(1u << (i % 8));
    r.out = out + bytes;
    return NoException;
}

unsigned char* PutRegisters(Request& r, unsigned char* out, unsigned start, unsigned quantity)
{
    *out++ = static_cast<unsigned char>(RtuValueBytes(RtuValuesRegisters, quantity));
    for (unsigned i = 0; i < quantity; ++i) out = PutWord(out, r.table.Get(start + i));
    return out;
}

unsigned char ReadRegisters(Request& r)
{
    r.out = PutRegisters(r, Head(r), Word(r.frame + 2), Word(r.frame + 4));
    return NoException;
}

unsigned char WriteCoil(Request& r)
{
    Write(r, Word(r.frame + 2), r.frame[4] == CoilOn);
    return EchoRequest(r);
}

unsigned char WriteRegister(Request& r)
{
    Write(r, Word(r.frame + 2), Word(r.frame + 4));
    return EchoRequest(r);
}

// The answer of the multiple writes: start and quantity.
constexpr unsigned WriteSummary = 6;
constexpr unsigned WrittenValuesAt = 7;

unsigned char WriteCoils(Request& r)
{
    const unsigned start = Word(r.frame + 2), quantity = Word(r.frame + 4);
    const unsigned char* bits = r.frame + WrittenValuesAt;
    for (unsigned i = 0; i < quantity; ++i) Write(r, start + i, bits[i / 8] >> (i % 8) & 1);
    return Echo(r, WriteSummary);
}

unsigned char WriteRegisters(Request& r)
{
    const unsigned start = Word(r.frame + 2), quantity = Word(r.frame + 4);
    for (unsigned i = 0; i < quantity; ++i) Write(r, start + i, Word(r.frame + WrittenValuesAt + 2 * i));
    return Echo(r, WriteSummary);
}

unsigned char MaskWrite(Request& r)
{
    const unsigned address = Word(r.frame + 2), andMask = Word(r.frame + 4), orMask = Word(r.frame + 6);
    Write(r, address, (r.table.Get(address) & andMask) | (orMask & ~andMask & 0xFFFF));
    return EchoRequest(r);
}

// Read/write multiple registers: the write first, then the read, as the
// protocol orders them.
unsigned char ReadWrite(Request& r)
{
    constexpr unsigned WrittenAt = 11;
    const unsigned writeStart = Word(r.frame + 6), writeQuantity = Word(r.frame + 8);
    for (unsigned i = 0; i < writeQuantity; ++i) Write(r, writeStart + i, Word(r.frame + WrittenAt + 2 * i));
    r.out = PutRegisters(r, Head(r), Word(r.frame + 2), Word(r.frame + 4));
    return NoException;
}

unsigned char ExceptionStatus(Request& r)
{
    unsigned char* out = Head(r);
    *out++ = r.device.exceptionStatus;
    r.out = out;
    return NoException;
}

// The sub-functions of diagnostics served: echo the data, clear the
// counters, or return one of them.
enum DiagnosticKind { ReturnQueryData, ClearCounters, ReturnCounter };

struct Diagnostic {
    unsigned subFunction;
    DiagnosticKind kind;
    uint16_t SlaveCounters::*counter;
};

constexpr Diagnostic Diagnostics[] = {
    { 0, ReturnQueryData, nullptr },
    { 10, ClearCounters, nullptr },
    { 11, ReturnCounter, &SlaveCounters::busMessages },
    { 12, ReturnCounter, &SlaveCounters::busErrors },
    { 13, ReturnCounter, &SlaveCounters::exceptions },
    { 14, ReturnCounter, &SlaveCounters::slaveMessages },
    { 15, ReturnCounter, &SlaveCounters::noResponses },
};

unsigned char Diagnose(Request& r)
{
    const unsigned subFunction = Word(r.frame + 2), data = Word(r.frame + 4);
    const Diagnostic* found = nullptr;
    for (const Diagnostic& d : Diagnostics)
        if (d.subFunction == subFunction) found = &d;
    if (!found) return IllegalFunction;
    // The counters' requests carry 0000 as their data.
    if (found->kind != ReturnQueryData && data != 0) return IllegalDataValue;
    switch (found->kind) {
    case ReturnQueryData:
        break;
    case ClearCounters:
        r.clearCounters = true;
        break;
    case ReturnCounter:
        r.out = PutWord(PutWord(Head(r), subFunction), r.device.counters.*found->counter);
        return NoException;
    }
    return EchoRequest(r);
}

unsigned char EventCounter(Request& r)
{
    r.out = PutWord(PutWord(Head(r), CommStatusReady), r.device.counters.events);
    return NoException;
}

unsigned char* PutText(unsigned char* out, const std::string& text)
{
    for (const char c : text) *out++ = static_cast<unsigned char>(c);
    return out;
}

unsigned char ServerId(Request& r)
{
    const SlaveIdentity& id = r.device.identity;
    unsigned char* const count = Head(r);
    unsigned char* out = count + 1;
    *out++ = r.device.slave;
    *out++ = RunIndicatorOn;
    if (!id.vendor.empty() || !id.product.empty() || !id.version.empty()) {
        out = PutText(out, id.vendor);
        *out++ = IdentitySeparator;
        out = PutText(out, id.product);
        *out++ = IdentitySeparator;
        out = PutText(out, id.version);
    }
    *count = static_cast<unsigned char>(out - count - 1);
    r.out = out;
    return NoException;
}

// Read device identification: how the objects are asked for.
enum DeviceIdAccess { StreamAccess, IndividualAccess };

struct DeviceIdCode {
    unsigned char code;
    DeviceIdAccess access;
};

constexpr DeviceIdCode DeviceIdCodes[] = {
    { 1, StreamAccess },  // basic
    { 2, StreamAccess },  // regular: the basic objects are all the device has
    { 3, StreamAccess },  // extended: likewise
    { 4, IndividualAccess },
};

unsigned char DeviceId(Request& r)
{
    constexpr unsigned ObjectCountAt = 7;
    const std::string* const objects[] = { &r.device.identity.vendor, &r.device.identity.product,
                                           &r.device.identity.version };
    constexpr unsigned Objects = static_cast<unsigned>(std::size(objects));
    const unsigned char code = r.frame[3];
    unsigned object = r.frame[4];
    const DeviceIdCode* found = nullptr;
    for (const DeviceIdCode& c : DeviceIdCodes)
        if (c.code == code) found = &c;
    if (!found) return IllegalDataValue;
    if (object >= Objects) {
        if (found->access == IndividualAccess) return IllegalDataAddress;
        object = 0;  // a stream starts again where the id is unknown
    }
    unsigned char* const frame = r.out;
    unsigned char* out = Head(r);
    *out++ = RtuDeviceIdentificationMei;
    *out++ = code;
    *out++ = Conformity;
    unsigned char* const more = out;
    *out++ = NoneFollow;
    *out++ = 0;  // the next object's id, where more follow
    *out++ = 0;  // how many objects this answer holds
    const unsigned last = found->access == IndividualAccess ? object + 1 : Objects;
    for (; object < last; ++object) {
        const std::string& value = *objects[object];
        // The object, its id and length before it and the CRC after the answer.
        if (static_cast<unsigned>(out - frame) + 2 + value.size() + 2 > RtuMaxFrame) {
            more[0] = MoreFollows;
            more[1] = static_cast<unsigned char>(object);
            break;
        }
        *out++ = static_cast<unsigned char>(object);
        *out++ = static_cast<unsigned char>(value.size());
        out = PutText(out, value);
        ++frame[ObjectCountAt];
    }
    r.out = out;
    return NoException;
}

// A function code served, and which table it reads or writes.
struct Served {
    unsigned char code;
    Handler handler;
    SlaveTable table;
    // A request it serves carries this MEI type at [2]; 0 where it has none.
    unsigned char mei;
    // Its completion counts as an event of get comm event counter: not so
    // for reading that counter itself.
    bool countsEvent;
};

constexpr bool Event = true;
constexpr SlaveTable NoTable = SlaveHoldingRegisters;  // for the functions that name no address

constexpr Served ServedFunctions[] = {
    { 1, ReadBits, SlaveCoils, 0, Event },
    { 2, ReadBits, SlaveDiscreteInputs, 0, Event },
    { 3, ReadRegisters, SlaveHoldingRegisters, 0, Event },
    { 4, ReadRegisters, SlaveInputRegisters, 0, Event },
    { 5, WriteCoil, SlaveCoils, 0, Event },
    { 6, WriteRegister, SlaveHoldingRegisters, 0, Event },
    { 7, ExceptionStatus, NoTable, 0, Event },
    { 8, Diagnose, NoTable, 0, Event },
    { 11, EventCounter, NoTable, 0, !Event },
    { 15, WriteCoils, SlaveCoils, 0, Event },
    { 16, WriteRegisters, SlaveHoldingRegisters, 0, Event },
    { 17, ServerId, NoTable, 0, Event },
    { 22, MaskWrite, SlaveHoldingRegisters, 0, Event },
    { 23, ReadWrite, SlaveHoldingRegisters, 0, Event },
    { 43, DeviceId, NoTable, RtuDeviceIdentificationMei, Event },
};

const Served* FindServed(const unsigned char* frame, unsigned count)
{
    for (const Served& s : ServedFunctions)
        if (s.code == frame[1]) return !s.mei || (count > 2 && frame[2] == s.mei) ? &s : nullptr;
    return nullptr;
}

}  // namespace

SlaveRequestRanges FindSlaveRequestRanges(const unsigned char* request, unsigned count)
{
    SlaveRequestRanges ranges = {};
    if (count < RtuMinFrame) return ranges;
    const Served* served = FindServed(request, count);
    const ModbusFunction* function = FindModbusFunction(request[1]);
    if (!served || !function) return ranges;
    // The words a layout's addresses and quantities stand at; a quantity at
    // 0 is a single address.
    struct Place {
        unsigned start;
        unsigned quantity;
    };
    Place places[2] = {};
    unsigned found = 0;
    switch (function->requestLayout) {
    case RtuLayoutStartQuantity:
    case RtuLayoutWriteBits:
    case RtuLayoutWriteRegisters:
        places[found++] = { 2, 4 };
        break;
    case RtuLayoutCoilValue:
    case RtuLayoutRegisterValue:
    case RtuLayoutMaskWrite:
        places[found++] = { 2, 0 };
        break;
    case RtuLayoutReadWrite:
        places[found++] = { 2, 4 };
        places[found++] = { 6, 8 };
        break;
    default:
        break;
    }
    for (unsigned i = 0; i < found; ++i) {
        const Place& p = places[i];
        if (std::max(p.start, p.quantity) + 2 > count - 2) return {};
        ranges.list[ranges.count++] = { served->table, Word(request + p.start), p.quantity ? Word(request + p.quantity) : 1 };
    }
    return ranges;
}

SlaveOutcome AnswerSlaveRequest(SlaveDevice& device, const unsigned char* request, unsigned count, SlaveAnswer& answer)
{
    answer.changes.clear();
    answer.count = 0;
    answer.exception = NoException;
    answer.outcome = SlaveIgnores;
    if (count < RtuMinFrame || (request[0] != device.slave && request[0] != RtuBroadcastSlave) ||
        (request[1] & RtuExceptionBit))
        return answer.outcome;
    const Served* served = FindServed(request, count);
    const ModbusFunction* function = FindModbusFunction(request[1]);
    if (served && RtuFrameLength(function->request, request, count) != count) return answer.outcome;

    SlaveCounters& counters = device.counters;
    ++counters.slaveMessages;
    const bool broadcast = request[0] == RtuBroadcastSlave;
    if (broadcast && served && !function->broadcast) {
        // A read sent to every slave: none may answer it, so none reads.
        ++counters.noResponses;
        return answer.outcome = SlaveStaysSilent;
    }
    const SlaveTable table = served ? served->table : NoTable;
    Request r = { device, request, count, device.tables[table], table, answer, answer.bytes, false };
    unsigned char exception = NoException;
    if (!served) {
        exception = IllegalFunction;
    } else if (RtuBreaksLimits(request, count, RtuRequest)) {
        exception = IllegalDataValue;
    } else {
        const SlaveRequestRanges ranges = FindSlaveRequestRanges(request, count);
        for (unsigned i = 0; i < ranges.count; ++i)
            if (!device.tables[ranges.list[i].table].Has(ranges.list[i].start, ranges.list[i].count))
                exception = IllegalDataAddress;
        if (!exception) exception = served->handler(r);
    }

    if (exception) {
        answer.exception = exception;
        ++counters.exceptions;
        answer.bytes[0] = device.slave;
        answer.bytes[1] = static_cast<unsigned char>(request[1] | RtuExceptionBit);
        answer.bytes[2] = exception;
        r.out = answer.bytes + 3;
    } else if (served->countsEvent) {
        ++counters.events;
    }
    if (broadcast) {
        ++counters.noResponses;
        answer.outcome = SlaveStaysSilent;
    } else {
        answer.count = static_cast<unsigned>(r.out - answer.bytes);
        const auto crc = ModbusCrc16(answer.bytes, answer.count);
        answer.bytes[answer.count++] = crc[1];
        answer.bytes[answer.count++] = crc[0];
        answer.outcome = exception ? SlaveRefuses : SlaveAnswers;
    }
    // Cleared last: the request that clears them is not counted after.
    if (r.clearCounters) counters = {};
    return answer.outcome;
}
