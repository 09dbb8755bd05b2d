// A register map written back with the values a slave holds
// (--save-values): the file as the person wrote it, each row's value column
// what the slave holds, and the map read again gives the slave the same
// values.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "register_map.h"
#include "register_map_save.h"

namespace {

// Writes a map's text back with the values a slave holds, then checks the new text and what it
// reads as. Read parses the text, Saved rewrites it, and Encoded and Held each turn an entry into
// register words: one from the value in the text, the other from the device's tables. Saved needs
// the map that was read from the same text, as the map gives the entries and the text gives the
// rows around them.
RegisterMap Read(const std::string& text)
{
    RegisterMap map;
    std::string error;
    EXPECT_TRUE(map.Read("pump.csv", text, error)) << error;
    return map;
}

// The registers a value of the entry takes, given as its map text says.
std::vector<unsigned> Encoded(const RegisterMapEntry& entry)
{
    // A coil or discrete input has no type to encode by: its value is one bit, given as the single
    // word 1 or 0 to match what Held returns.
    if (RegisterTableRows[entry.table].bits) {
        bool on = false;
        std::string error;
        EXPECT_TRUE(ReadBitValue(entry.value, on, error)) << error;
        return { on ? 1u : 0u };
    }
    std::vector<unsigned char> registers(2 * entry.count);
    std::string error;
    EXPECT_TRUE(EncodeRegisterValue(entry.type, entry.value, registers.data(), error)) << entry.name << ": " << error;
    std::vector<unsigned> words;
    // The encoded value is two bytes a register, the high byte first: 0x41 and 0xAC make the word
    // 0x41AC.
    for (unsigned i = 0; i < entry.count; ++i) words.push_back(registers[2 * i] << 8 | registers[2 * i + 1]);
    return words;
}

std::vector<unsigned> Held(const RegisterMapEntry& entry, const SlaveDevice& device)
{
    std::vector<unsigned> words;
    for (unsigned i = 0; i < entry.count; ++i) words.push_back(device.tables[entry.table].Get(entry.address + i));
    return words;
}

std::string Saved(const std::string& text, const RegisterMap& map, const SlaveDevice& device)
{
    return MapTextWithValues(text, map, [&](const RegisterMapEntry& entry, std::string& value) {
        // False leaves the row as the person wrote it. A row for every slave passes, so it takes
        // this device's value.
        if (entry.slave != RegisterAnySlave && entry.slave != device.slave) return false;
        value = MapValueText(entry, device.tables[entry.table]);
        return true;
    });
}

TEST(RegisterMapSave, EveryTypeReadsBackAsTheSlaveHoldsIt)
{
    const std::string text =
        "\xEF\xBB\xBF# the pump\r\n"
        "address_base,0\r\n"
        "slave,table,address,type,name,unit,value   # columns\r\n"
        "17,holding,100,f32/CDAB,setpoint,\xC2\xB0""C,20.5\r\n"
        "17,holding,102,u16*0.1,pressure,bar\r\n"
        "17,holding,103,i32,offset\r\n"
        "17,holding,105,str:4,tag,,\"ab\"  # a text\r\n"
        "17,holding,109,bits,flags\r\n"
        "17,holding,110,hex,word\r\n"
        "17,holding,111,f64,energy\r\n"
        "*,coil,3,,pump,,on\r\n"
        "30,holding,1,u16,elsewhere,,7\r\n";
    const RegisterMap map = Read(text);
    SlaveDevice device(17);
    // 21.5 is 0x41AC0000 as a float, and CDAB puts its low word first: 0x0000 at 100, 0x41AC at
    // 101. The i32 has its high word first. The text's four characters fill two of its four
    // registers; the zeros pad the rest.
    const std::vector<std::pair<unsigned, unsigned>> values = {
        { 100, 0x0000 }, { 101, 0x41AC },  // f32/CDAB 21.5
        { 102, 253 },                      // 25.3 bar
        { 103, 0xFFFF }, { 104, 0xFFFE },  // -2
        { 105, 0x412C }, { 106, 0x2342 }, { 107, 0x0000 }, { 108, 0x0000 },  // "A,#B"
        { 109, 0x0005 }, { 110, 0xBEEF },
        { 111, 0x7FF8 }, { 112, 0 }, { 113, 0 }, { 114, 0 },  // NaN
    };
    for (const auto& [address, word] : values) device.tables[SlaveHoldingRegisters].Set(address, word);
    device.tables[SlaveCoils].Set(3, 0);

    const std::string saved = Saved(text, map, device);
    const std::string opening = "\xEF\xBB\xBF# the pump\r\naddress_base,0\r\n";
    EXPECT_EQ(saved.substr(0, opening.size()), opening) << "the mark and the comment as they were";
    EXPECT_NE(saved.find("slave,table,address,type,name,unit,value   # columns\r\n"), std::string::npos);
    EXPECT_NE(saved.find("17,holding,100,f32/CDAB,setpoint,\xC2\xB0""C,21.5\r\n"), std::string::npos) << saved;
    // Written plainly, the comma would end the field and the # would begin a comment, so both are
    // saved as escapes.
    EXPECT_NE(saved.find("17,holding,105,str:4,tag,,\"A\\x2C\\x23B\"  # a text\r\n"), std::string::npos) << saved;
    EXPECT_NE(saved.find("*,coil,3,,pump,,off\r\n"), std::string::npos) << saved;
    EXPECT_NE(saved.find("30,holding,1,u16,elsewhere,,7\r\n"), std::string::npos) << "another slave's row kept";

    const RegisterMap again = Read(saved);
    ASSERT_EQ(again.Entries().size(), map.Entries().size());
    for (const RegisterMapEntry& entry : again.Entries()) {
        // The device is slave 17 and holds nothing of this row, which kept its 7.
        if (entry.slave == 30) continue;
        SCOPED_TRACE(std::string(entry.name) + " = " + std::string(entry.value));
        // Compared as words, since the NaN at 111 would not equal itself as a number.
        EXPECT_EQ(Encoded(entry), Held(entry, device));
    }
}

TEST(RegisterMapSave, AHeaderWithoutAValueColumnGetsOne)
{
    // The new value goes before a row's comment. The coil's row stops a field short, so it also
    // gains an empty type: fan,,on.
    const std::string text = "table,address,name,type\nholding,7,speed,u16 # rpm\ncoil,2,fan\n";
    const RegisterMap map = Read(text);
    SlaveDevice device(1);
    device.tables[SlaveHoldingRegisters].Set(7, 1450);
    device.tables[SlaveCoils].Set(2, 1);
    EXPECT_EQ(Saved(text, map, device), "table,address,name,type,value\nholding,7,speed,u16,1450 # rpm\ncoil,2,fan,,on\n");
}

}  // namespace
