/*
 * Checks how a simulated Modbus slave gets its register tables and its identity from text, and
 * which addresses its tables have. Value files go through ReadSlaveValues, or LoadSlaveValues when
 * they come from disk, into the tables of a SlaveDevice, and are read back with Get. Refusals are
 * compared word for word, so the error texts are part of what is fixed here. The tests build their
 * own device, table or identity and share no state, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <random>
#include <string>

#include "slave_device.h"

namespace {

// One text gathers the forms a line may take: a byte order mark, CRLF and LF endings, spaces
// around fields, a comment after a value, a blank line, hex with 0x or 0X, and a last line without
// a newline. A line of two fields goes to the holding registers, so 107,0x022B is read back there
// as 555.
TEST(SlaveDevice, AValuesFileSetsTheTablesItNames)
{
    SlaveDevice device(17);
    std::string error;
    const char* const text =
        "\xEF\xBB\xBF# the pump\r\n"
        "107,0x022B\r\n"
        "  108 , 300   # the setpoint\n"
        "\n"
        "input,0,12\n"
        "coil,5,1\n"
        "discrete,65535,1\n"
        "holding,65535,0XFFFF";
    ASSERT_TRUE(ReadSlaveValues(device, "values.csv", text, error)) << error;
    EXPECT_EQ(device.tables[SlaveHoldingRegisters].Get(107), 0x022Bu);
    EXPECT_EQ(device.tables[SlaveHoldingRegisters].Get(108), 300u);
    EXPECT_EQ(device.tables[SlaveHoldingRegisters].Get(65535), 0xFFFFu);
    EXPECT_EQ(device.tables[SlaveInputRegisters].Get(0), 12u);
    EXPECT_EQ(device.tables[SlaveCoils].Get(5), 1u);
    EXPECT_EQ(device.tables[SlaveDiscreteInputs].Get(65535), 1u);
    // What the file does not name reads 0, in every table.
    EXPECT_EQ(device.tables[SlaveHoldingRegisters].Get(0), 0u);
    EXPECT_EQ(device.tables[SlaveInputRegisters].Get(107), 0u);
    EXPECT_EQ(device.tables[SlaveCoils].Get(4), 0u);
}

TEST(SlaveDevice, ABadValuesFileIsRefusedWithItsLineAndNothingIsSet)
{
    // Each file sets register 1 before its bad line.
    const struct {
        const char* text;
        const char* error;
    } kCases[] = {
        { "1,7\n3\n", "values.csv:2: expected address,value or table,address,value, not \"3\"" },
        { "1,7\n1,2,3,4\n", "values.csv:2: expected address,value or table,address,value, not \"1,2,3,4\"" },
        { "1,7\nregister,1,2\n", "values.csv:2: table \"register\" is not one of coil, discrete, input or holding" },
        { "1,7\n65536,1\n", "values.csv:2: address \"65536\" is not 0 to 65535" },
        { "1,7\n-1,1\n", "values.csv:2: address \"-1\" is not 0 to 65535" },
        { "1,7\n,1\n", "values.csv:2: address \"\" is not 0 to 65535" },
        { "1,7\n5,70000\n", "values.csv:2: value 70000 of holding 5 is not 0 to 65535" },
        { "1,7\n5,0x1FFFF\n", "values.csv:2: value 0x1FFFF of holding 5 is not 0 to 65535" },
        { "1,7\n5,0x\n", "values.csv:2: value 0x of holding 5 is not 0 to 65535" },
        { "1,7\n5,12a\n", "values.csv:2: value 12a of holding 5 is not 0 to 65535" },
        { "1,7\ncoil,5,2\n", "values.csv:2: value 2 of coil 5 is not 0 to 1" },
        { "1,7\n# then\n5,1\nholding,5,2\n", "values.csv:4: holding 5 is already given (line 3)" },
        { "1,7\ninput,1,1\nholding,1,2\n", "values.csv:3: holding 1 is already given (line 1)" },
    };
    for (const auto& c : kCases) {
        SlaveDevice device(17);
        std::string error;
        EXPECT_FALSE(ReadSlaveValues(device, "values.csv", c.text, error)) << c.text;
        EXPECT_EQ(error, c.error);
        // Reading 7 here would mean that lines before the bad one had already reached the table. A
        // refusal has to leave the device as it was.
        EXPECT_EQ(device.tables[SlaveHoldingRegisters].Get(1), 0u) << "set from a refused file: " << c.text;
    }
}

TEST(SlaveDevice, AValuesFileOfAMappedSlaveNamesOnlyItsAddresses)
{
    SlaveDevice device(17);
    device.tables[SlaveHoldingRegisters].OnlyRanges();
    device.tables[SlaveHoldingRegisters].AddRange(100, 10);
    std::string error;
    EXPECT_TRUE(ReadSlaveValues(device, "values.csv", "100,1\n109,2\n", error)) << error;
    EXPECT_FALSE(ReadSlaveValues(device, "values.csv", "100,1\n110,2\n", error));
    EXPECT_EQ(error, "values.csv:2: holding 110 is not an address of the slave");
}

TEST(SlaveDevice, AValuesFileThatCannotBeReadIsNamed)
{
    SlaveDevice device(17);
    std::string error;
    // The reason after the colon is the system's own wording for a missing file, so this
    // comparison depends on the platform's message text.
    EXPECT_FALSE(LoadSlaveValues(device, "/nonexistent/values.csv", error));
    EXPECT_EQ(error, "cannot read /nonexistent/values.csv: No such file or directory");

    // A name of its own: the test binary runs twice at once under CTest.
    const std::string path =
        testing::TempDir() + "slave-values-" + std::to_string(std::random_device()()) + "-" +
        std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()) + ".csv";
    std::FILE* file = std::fopen(path.c_str(), "wb");
    // A failed open ends the test here, before fputs could be handed a null pointer.
    ASSERT_TRUE(file);
    std::fputs("107,555\nbad\n", file);
    // Closing flushes the buffered text, which must be on disk before LoadSlaveValues opens the
    // same path.
    std::fclose(file);
    // EXPECT rather than ASSERT, so that a failure still reaches the remove below and leaves no
    // file behind.
    EXPECT_FALSE(LoadSlaveValues(device, path, error));
    EXPECT_EQ(error, path + ":2: expected address,value or table,address,value, not \"bad\"");
    std::remove(path.c_str());
}

// A new table has addresses 0 to 65535, and Has wants the whole span inside: 65535 with a count of
// 2 would need 65536. After OnlyRanges the added ranges must merge to 10 to 19, 29 to 32 and 65534
// to 65535, in whatever order they come.
TEST(SlaveDevice, ATableOfRangesHasTheirAddressesOnly)
{
    SlaveTableData table;
    EXPECT_TRUE(table.Has(0, 65536));
    EXPECT_FALSE(table.Has(65535, 2));
    table.OnlyRanges();
    EXPECT_FALSE(table.Has(0, 1));
    table.AddRange(10, 5);    // 10 to 14
    table.AddRange(15, 5);    // touching: 10 to 19
    table.AddRange(30, 2);    // 30, 31
    table.AddRange(12, 3);    // inside
    table.AddRange(29, 4);    // overlapping: 29 to 32
    table.AddRange(65534, 5); // cut at the last address
    // The cases sit on the edges of the merged ranges. 18+3 fails on 20 alone, and 10+23 spans 10
    // to 32, where both ends are present but 20 to 28 are not, so testing only the ends would
    // wrongly take it.
    const struct {
        unsigned start, count;
        bool has;
    } kCases[] = {
        { 10, 10, true }, { 9, 1, false }, { 19, 1, true }, { 20, 1, false }, { 18, 3, false },
        { 29, 4, true },  { 28, 2, false }, { 33, 1, false }, { 10, 23, false }, { 65534, 2, true },
        { 65535, 2, false },
    };
    for (const auto& c : kCases) EXPECT_EQ(table.Has(c.start, c.count), c.has) << c.start << "+" << c.count;
}

// The two length limits are tested apart. 245 V's with ",P,1" make 249 characters, within the
// total, so only the field limit can refuse them. 120 + 1 + 120 + 1 + 7 is 249 and is taken; one
// more version digit makes 250, so the commas count.
TEST(SlaveDevice, AnIdentityIsThreeFields)
{
    const struct {
        // A std::string, because some cases are built at run time and the table has to own their
        // text.
        std::string text;
        const char* error;  // nullptr where it is taken
    } kCases[] = {
        { "Dulmex,Pump 2,1.2", nullptr },
        { "Dulmex,Pump", "an identity is VENDOR,PRODUCT,VERSION, three fields none empty, not \"Dulmex,Pump\"" },
        { "Dulmex,Pump,1.2,x",
          "an identity is VENDOR,PRODUCT,VERSION, three fields none empty, not \"Dulmex,Pump,1.2,x\"" },
        { "Dulmex,,1.2", "an identity is VENDOR,PRODUCT,VERSION, three fields none empty, not \"Dulmex,,1.2\"" },
        { "Dulmex,Pump\t2,1.2", "an identity takes printable ASCII characters only" },
        { "D\xC3\xBClmex,Pump,1.2", "an identity takes printable ASCII characters only" },
        { std::string(244, 'V') + ",P,1", nullptr },
        { std::string(245, 'V') + ",P,1", "each field of an identity takes at most 244 characters" },
        { std::string(120, 'V') + "," + std::string(120, 'P') + ",1.2.3.4", nullptr },
        { std::string(120, 'V') + "," + std::string(120, 'P') + ",1.2.3.45",
          "an identity takes at most 249 characters, not 250" },
    };
    for (const auto& c : kCases) {
        // Filled beforehand, so that a refused text which still wrote its vendor would show.
        SlaveIdentity identity = { "old", "old", "old" };
        std::string error;
        EXPECT_EQ(ReadSlaveIdentity(c.text, identity, error), c.error == nullptr) << c.text;
        if (c.error) {
            EXPECT_EQ(error, c.error);
            EXPECT_EQ(identity.vendor, "old");
        }
    }
    SlaveIdentity identity;
    std::string error;
    ASSERT_TRUE(ReadSlaveIdentity("Dulmex,Pump 2,1.2", identity, error));
    EXPECT_EQ(identity.vendor, "Dulmex");
    EXPECT_EQ(identity.product, "Pump 2");
    EXPECT_EQ(identity.version, "1.2");
}

}  // namespace
