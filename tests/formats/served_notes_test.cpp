// What a request served says on its line and in its record: a table of
// requests carried out on real slave tables (slave_answer.h), with a map
// or without, and what the person reads after the request's description.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bus_session.h"
#include "served_notes.h"

namespace {

// The literal is split after \xB0 because C is a hex digit and would be read as part of the
// escape. The f32 at 107 takes up registers 107 and 108.
const char* const MapText =
    "slave,table,address,type,name,unit,value\n"
    "17,holding,107,f32,setpoint,\xC2\xB0""C,20\n"
    "*,coil,4,,pump,,off\n"
    "17,holding,120,u16,speed,rpm,1200\n";

struct NoteCase {
    const char* name;
    bool mapped;
    std::vector<unsigned char> slaves;
    Bytes request;        // without its CRC
    const char* fault;    // a --fault rule, or nullptr
    const char* text;     // the line's note
    // nullptr leaves the record unchecked, while "" demands that nothing was written to it.
    const char* json;     // the record's fields
};

// Each case carries its request out on fresh devices first, then hands the changes collected from
// them to WriteServedNote. The fault rule goes only to the note, so a write answered with an
// exception still shows the change it made.
TEST(ServedNotes, AWriteSaysWhatItChangedAndAFaultWhatItDid)
{
    RegisterMap map;
    std::string error;
    ASSERT_TRUE(map.Read("pump.csv", MapText, error)) << error;
    // Values follow from the request's bytes. 41AC 0000 is 21.5 as a float; writing 0001 to
    // register 108 alone turns 41A0 0000 into 41A0 0001, the next float above 20, shown as
    // 20.000002. 04B0 is the 1200 already held, so nothing is noted. Coil byte 05 has bits 0 and 2
    // set, so coils 10 and 12 change and 11 does not.
    const NoteCase cases[] = {
        { "a value the map names, both its registers written", true, { 17 },
          { 0x11, 0x10, 0x00, 0x6B, 0x00, 0x02, 0x04, 0x41, 0xAC, 0x00, 0x00 }, nullptr,
          "; setpoint 20 \xE2\x86\x92 21.5 \xC2\xB0""C",
          ",\"changes\":[{\"slave\":17,\"name\":\"setpoint\",\"table\":\"holding\",\"address\":107,\"before\":20,"
          "\"after\":21.5,\"unit\":\"\\u00C2\\u00B0C\"}]" },
        { "one register of a value of two", true, { 17 }, { 0x11, 0x06, 0x00, 0x6C, 0x00, 0x01 }, nullptr,
          "; setpoint 20 \xE2\x86\x92 20.000002 \xC2\xB0""C", nullptr },
        { "a named coil", true, { 17 }, { 0x11, 0x05, 0x00, 0x04, 0xFF, 0x00 }, nullptr, "; pump off \xE2\x86\x92 on",
          ",\"changes\":[{\"slave\":17,\"name\":\"pump\",\"table\":\"coil\",\"address\":4,\"before\":0,\"after\":1}]" },
        { "a write of the value it holds changes nothing", true, { 17 }, { 0x11, 0x06, 0x00, 0x78, 0x04, 0xB0 }, nullptr,
          "", "" },
        { "addresses no map names", false, { 17 }, { 0x11, 0x10, 0x00, 0xC8, 0x00, 0x02, 0x04, 0x00, 0x01, 0x00, 0x02 },
          nullptr, "; holding 200 0000 \xE2\x86\x92 0001, holding 201 0000 \xE2\x86\x92 0002",
          ",\"changes\":[{\"slave\":17,\"table\":\"holding\",\"address\":200,\"before\":0,\"after\":1},"
          "{\"slave\":17,\"table\":\"holding\",\"address\":201,\"before\":0,\"after\":2}]" },
        { "coils no map names", false, { 17 }, { 0x11, 0x0F, 0x00, 0x0A, 0x00, 0x03, 0x01, 0x05 }, nullptr,
          "; coil 10 off \xE2\x86\x92 on, coil 12 off \xE2\x86\x92 on", nullptr },
        { "a broadcast, each slave's", false, { 17, 18 }, { 0x00, 0x06, 0x00, 0x05, 0x00, 0x07 }, nullptr,
          "; slave 17 holding 5 0000 \xE2\x86\x92 0007, slave 18 holding 5 0000 \xE2\x86\x92 0007", nullptr },
        { "a read with a fault", false, { 17 }, { 0x11, 0x03, 0x00, 0x00, 0x00, 0x01 }, "bad-crc",
          "; answered with a fault: bad CRC", ",\"fault\":\"answered with a fault: bad CRC\"" },
        { "a write with a fault", false, { 17 }, { 0x11, 0x06, 0x00, 0x01, 0x00, 0x03 }, "delay 800 exception 6",
          "; holding 1 0000 \xE2\x86\x92 0003; answered with a fault: delayed 800 ms, exception 6 (server device busy)",
          nullptr },
    };
    for (const NoteCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<SlaveDevice> devices;
        for (const unsigned char slave : c.slaves) devices.emplace_back(slave);
        // Sized in full, like devices, before the loop below: takes keeps pointers into both
        // vectors, and growing either would leave them dangling.
        std::vector<SlaveAnswer> answers(devices.size());
        std::vector<ServedChanges> takes;
        const Bytes request = WithCrc(c.request);
        for (size_t i = 0; i < devices.size(); ++i) {
            // The map's first values, as --serve gives them.
            if (c.mapped) {
                // 41A0 is the high word of 20.0; the low word, register 108, is zero already.
                devices[i].tables[SlaveHoldingRegisters].Set(107, 0x41A0);
                devices[i].tables[SlaveHoldingRegisters].Set(120, 1200);
            }
            // Only being ignored fails the case, since a Modbus broadcast is carried out without
            // an answer.
            ASSERT_NE(AnswerSlaveRequest(devices[i], request.data(), static_cast<unsigned>(request.size()), answers[i]),
                      SlaveIgnores);
            takes.push_back({ &devices[i], &answers[i].changes });
        }
        SlaveFaults faults;
        if (c.fault) {
            ASSERT_TRUE(faults.Add(c.fault, error)) << error;
        }
        // Points into faults, which therefore has to live until the note is written. Each case
        // adds one rule at most, so it is the first.
        const SlaveFaultRule* fault = c.fault ? &faults.Rules()[0] : nullptr;
        std::string text, json;
        WriteServedNote(request.data(), static_cast<unsigned>(request.size()), takes.data(),
                        static_cast<unsigned>(takes.size()), fault, c.mapped ? &map : nullptr, text, json);
        EXPECT_EQ(text, c.text);
        if (c.json) {
            EXPECT_EQ(json, c.json);
        }
    }
}

// A write of 123 registers, the most Modbus allows in one request, makes more changes than the
// line can hold.
TEST(ServedNotes, AWriteOfManyKeepsItsLineToItsRoomAndItsRecordWhole)
{
    SlaveDevice device(17);
    // Start 0, quantity 7B (123) and a byte count of F6 (246), two bytes for each register.
    Bytes request = { 0x11, 0x10, 0x00, 0x00, 0x00, 0x7B, 0xF6 };
    // Values run from 1 to 123, none of them 0, so every register differs from what it held and
    // counts as a change.
    for (unsigned i = 0; i < 123; ++i) request.insert(request.end(), { 0x00, static_cast<unsigned char>(i + 1) });
    request = WithCrc(request);
    SlaveAnswer answer;
    ASSERT_EQ(AnswerSlaveRequest(device, request.data(), static_cast<unsigned>(request.size()), answer), SlaveAnswers);
    const ServedChanges take = { &device, &answer.changes };
    SlaveFaults faults;
    std::string error;
    ASSERT_TRUE(faults.Add("silent", error)) << error;
    std::string text, json;
    WriteServedNote(request.data(), static_cast<unsigned>(request.size()), &take, 1, &faults.Rules()[0], nullptr, text,
                    json);
    EXPECT_LE(text.size(), RtuServedTextCapacity);
    // The changes left out are counted, and the fault still follows them: a long list must not
    // push it off the line.
    EXPECT_NE(text.find(" more); not answered, a fault: silent"), std::string::npos) << text;
    // The last register, 122, closes the list, which shows that the record was not cut as the line
    // was.
    EXPECT_NE(json.find("\"address\":122,\"before\":0,\"after\":123}]"), std::string::npos);
}

}  // namespace
