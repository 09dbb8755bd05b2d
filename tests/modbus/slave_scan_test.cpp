// Finding the slaves on a bus, as a person at it sees it: the ids, probes
// and settings asked for and what is refused, the time each id is given,
// what the slaves found are asked and what their answers read as, the
// progress lines and the table at the end.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "crc16.h"
#include "hex_codec.h"
#include "slave_scan.h"

namespace {

// The fields are rate, parity and stop bits. ScanSettingText prints this one as 19200 8E1 and the
// next as 9600 8N1.
constexpr ScanSetting At19200Even = { 19200, ScanParityEven, 1 };
constexpr ScanSetting At9600None = { 9600, ScanParityNone, 1 };
constexpr int64_t Ms = 1000;
constexpr int64_t Second = 1000 * Ms;

std::vector<unsigned char> Bytes(const std::string& hex)
{
    // Two digits make a byte, so half the text's length is room enough even without spaces between
    // pairs: 0300000001 has 10 digits and gets 6 places for its 5 bytes. The one place more also
    // keeps the buffer from being empty when the text is.
    std::vector<unsigned char> bytes(hex.size() / 2 + 1);
    unsigned count = 0;
    // EXPECT and not ASSERT, because GoogleTest's ASSERT macros leave with a plain return, which
    // does not compile in a function that returns a value. The size passed counts the terminating
    // zero of c_str().
    EXPECT_EQ(ParseHexBytes(hex.c_str(), bytes.data(), &count, static_cast<unsigned>(hex.size()) + 1), ParseOk) << hex;
    bytes.resize(count);
    return bytes;
}

// A frame as the line carries it: the hex given and its CRC, low byte first.
std::vector<unsigned char> Frame(const std::string& hex)
{
    std::vector<unsigned char> frame = Bytes(hex);
    const std::array<unsigned char, 2> crc = ModbusCrc16(frame.data(), static_cast<unsigned>(frame.size()));
    // ModbusCrc16 gives the high byte first and the line carries the low one first, hence the
    // swap. For 01 03 00 00 00 01 the array is 0A 84 and the frame ends in 84 0A.
    frame.push_back(crc[1]);
    frame.push_back(crc[0]);
    return frame;
}

std::string Hex(const std::vector<unsigned char>& bytes)
{
    // Each byte is written as two digits and a separator, so three bytes need 9 characters and a
    // terminator while the call runs. The resize below cuts that to 8, dropping the last separator
    // too.
    std::string text(3 * bytes.size() + 1, '\0');
    BytesToSpacedHex(bytes.data(), &text[0], static_cast<unsigned>(bytes.size()));
    // Empty input needs its own case: 3 * 0 - 1 wraps around in size_t to a huge length, and
    // resize would throw.
    text.resize(bytes.empty() ? 0 : 3 * bytes.size() - 1);
    return text;
}

// Ids as runs, "1-10,17,200-247", to read a list at a glance.
std::string Runs(const std::vector<unsigned char>& ids)
{
    std::string text;
    for (size_t i = 0; i < ids.size();) {
        // j walks to the last id of the run that starts at i. The sum is made in int, so 255 + 1
        // is 256 and does not wrap to 0. From 1, 2, 3, 17 it makes 1-3 and then 17. A repeated or
        // falling id starts a run of its own, so a list left unsorted or with doubles shows in the
        // text.
        size_t j = i;
        while (j + 1 < ids.size() && ids[j + 1] == ids[j] + 1) ++j;
        text += (text.empty() ? "" : ",") + std::to_string(ids[i]) + (j > i ? "-" + std::to_string(ids[j]) : "");
        i = j + 1;
    }
    return text;
}

// Joins the settings in the order they stand, without sorting or merging, so a comparison with
// this text checks the scan order as well.
std::string Settings(const std::vector<ScanSetting>& settings)
{
    std::string text;
    for (const ScanSetting& s : settings) text += (text.empty() ? "" : ", ") + ScanSettingText(s);
    return text;
}

// One column holds either outcome: the ids as runs where the text is read, the whole message where
// it is refused. Lists come out sorted and without doubles, so 5,3,4,3 gives 3-5 and the
// overlapping 1-10,5-12 gives 1-12. A leading zero does not make a number octal: 017 is 17, not
// 15.
TEST(SlaveScan, IdsAsked)
{
    const struct {
        const char* slaves;
        const char* asked;  // or the refusal
    } rows[] = {
        { "1-247", "1-247" },
        { "1-10,17,200-247", "1-10,17,200-247" },
        { "17", "17" },
        { "248-255", "248-255" },
        { "1-255", "1-255" },
        { "5,3,4,3", "3-5" },
        { "1-10,5-12", "1-12" },
        { "10-10", "10" },
        { "017", "17" },
        { "0", "--slaves takes ids from 1 to 255 as N, N-M or lists of them, not 0: "
               "0 is the broadcast address, which no slave answers" },
        { "0-10", "--slaves takes ids from 1 to 255 as N, N-M or lists of them, not 0-10: "
                  "0 is the broadcast address, which no slave answers" },
        { "1-5,10-1", "--slaves takes ids from 1 to 255 as N, N-M or lists of them, not 1-5,10-1: 10-1 runs downwards" },
        { "256", "--slaves takes ids from 1 to 255 as N, N-M or lists of them, not 256" },
        { "200-300", "--slaves takes ids from 1 to 255 as N, N-M or lists of them, not 200-300" },
        { "99999999999999999999999", "--slaves takes ids from 1 to 255 as N, N-M or lists of them, not 99999999999999999999999" },
        { "", "--slaves takes ids from 1 to 255 as N, N-M or lists of them, not " },
        { "1,,2", "--slaves takes ids from 1 to 255 as N, N-M or lists of them, not 1,,2" },
        { "1,2,", "--slaves takes ids from 1 to 255 as N, N-M or lists of them, not 1,2," },
        { "5-", "--slaves takes ids from 1 to 255 as N, N-M or lists of them, not 5-" },
        { "-5", "--slaves takes ids from 1 to 255 as N, N-M or lists of them, not -5" },
        { "1-2-3", "--slaves takes ids from 1 to 255 as N, N-M or lists of them, not 1-2-3" },
        { "1 - 5", "--slaves takes ids from 1 to 255 as N, N-M or lists of them, not 1 - 5" },
        { "0x11", "--slaves takes ids from 1 to 255 as N, N-M or lists of them, not 0x11" },
        { "all", "--slaves takes ids from 1 to 255 as N, N-M or lists of them, not all" },
    };
    for (const auto& row : rows) {
        // The 99 put in beforehand serves both outcomes. A list that is read must replace it, or
        // 17 would come back with 99 beside it, and a refused one must leave it there.
        std::vector<unsigned char> ids = { 99 };
        std::string error;
        const bool read = ReadScanIds(row.slaves, ids, error);
        EXPECT_EQ(read ? Runs(ids) : error, row.asked) << "--slaves " << row.slaves;
        // The row 1-5,10-1 matters most here: its first part is good and its second is not. Ids
        // written out part by part would have changed the list by the time the refusal came, so
        // nothing may be stored before the whole text is accepted.
        if (!read) {
            EXPECT_EQ(Runs(ids), "99") << "--slaves " << row.slaves << " changed the ids it refused";
        }
    }
}

// Modbus reserves ids 248 to 255. They are left out of the default but can still be asked for, as
// the row 248-255 above shows. The default goes through ReadScanIds like a typed list, so it must
// keep to the same syntax.
TEST(SlaveScan, DefaultIdsLeaveTheReservedOnesOut)
{
    std::vector<unsigned char> ids;
    std::string error;
    ASSERT_TRUE(ReadScanIds(ScanDefaultIds, ids, error)) << error;
    EXPECT_EQ(Runs(ids), "1-247");
}

// A probe must pass several checks: hex pairs, a function that reads, the length that function
// takes, and a quantity within the protocol's limits. Refusals name functions in decimal, so 10 in
// the text is function 16 and 17 is function 23, which is refused although it also reads, because
// it writes as well. A lone 2B is refused for its missing MEI type and not for its length.
TEST(SlaveScan, Probes)
{
    const struct {
        const char* probe;
        const char* read;  // the PDU taken, or the refusal
    } rows[] = {
        { "03 00 00 00 01", "03 00 00 00 01" },
        { "0300000001", "03 00 00 00 01" },
        { "04 00 10 00 7D", "04 00 10 00 7D" },
        { "01 00 00 07 D0", "01 00 00 07 D0" },
        { "02 FF FF 00 01", "02 FF FF 00 01" },
        { "11", "11" },
        { "2B 0E 01 00", "2B 0E 01 00" },
        { "07", "07" },
        { "0B", "0B" },
        { "06 00 01 00 03", "--probe must be a read, not function 6 (write single register)" },
        { "05 00 01 FF 00", "--probe must be a read, not function 5 (write single coil)" },
        { "10 00 01 00 01 02 00 0A", "--probe must be a read, not function 16 (write multiple registers)" },
        { "17 00 00 00 01 00 00 00 01 02 00 00", "--probe must be a read, not function 23 (read/write multiple registers)" },
        { "08 00 00 12 34", "--probe must be a read, not function 8 (diagnostics)" },
        { "16 00 01 00 F2 00 25", "--probe must be a read, not function 22 (mask write register)" },
        { "41", "--probe must be a read, not function 65, which this program does not know" },
        { "83 02", "--probe must be a read, not function 131, which this program does not know" },
        { "2B 0D 00 00", "--probe must be a read: of function 43 it takes read device identification, MEI type 14" },
        { "2B", "--probe must be a read: of function 43 it takes read device identification, MEI type 14" },
        { "03 00 00 00", "--probe of function 3 (read holding registers) takes 5 bytes, not 4" },
        { "03 00 00 00 01 00", "--probe of function 3 (read holding registers) takes 5 bytes, not 6" },
        { "11 00", "--probe of function 17 (report server id) takes 1 bytes, not 2" },
        { "03 00 00 00 00", "--probe breaks the protocol: quantity 0, at least 1" },
        { "03 00 00 00 7E", "--probe breaks the protocol: quantity 126, at most 125" },
        { "01 00 00 07 D1", "--probe breaks the protocol: quantity 2001, at most 2000" },
        { "", "--probe takes a request's function code and data as hex pairs, without slave or CRC, not " },
        { "3", "--probe takes a request's function code and data as hex pairs, without slave or CRC, not 3" },
        { "0x03", "--probe takes a request's function code and data as hex pairs, without slave or CRC, not 0x03" },
        { "03,00", "--probe takes a request's function code and data as hex pairs, without slave or CRC, not 03,00" },
    };
    for (const auto& row : rows) {
        // A marker no accepted row contains, so a probe left unwritten on success would fail the
        // comparison just as one overwritten on refusal does.
        std::vector<unsigned char> pdu = { 0x99 };
        std::string error;
        const bool read = ReadScanProbe(row.probe, pdu, error);
        EXPECT_EQ(read ? Hex(pdu) : error, row.read) << "--probe " << row.probe;
        // 03 00 00 00 7E is five well-formed bytes, refused at the last check because 0x7E is 126
        // registers and 125 is the limit. The parsed bytes must therefore stay out of pdu until
        // that check has passed.
        if (!read) {
            EXPECT_EQ(Hex(pdu), "99") << "--probe " << row.probe << " changed the probe it refused";
        }
    }
}

// The question is whether the slave itself spoke, not whether it did what was asked. An exception
// has 0x80 added to the function, so 83 is function 3 refused, and it finds the slave unless its
// code is 0A or 0B, with which a gateway reports that it could not reach the target.
TEST(SlaveScan, AnswersThatFindASlave)
{
    const struct {
        const char* answer;
        bool finds;
    } rows[] = {
        { "05 03 02 00 07", true },
        { "05 83 02", true },   // illegal data address: it heard
        { "05 83 01", true },   // illegal function: it heard too
        { "05 83 06", true },   // busy
        { "05 83 0A", false },  // a gateway's: path unavailable
        { "05 83 0B", false },  // a gateway's: the target did not answer
        { "05 11 02 05 FF", true },
    };
    for (const auto& row : rows) {
        // The frame goes in with its CRC, so the size passed is two more than the bytes in the
        // row: 7 for 05 03 02 00 07.
        const std::vector<unsigned char> answer = Frame(row.answer);
        EXPECT_EQ(ScanAnswerFinds(answer.data(), answer.size()), row.finds) << row.answer;
    }
}

// The expected CRCs are written out and not made with Frame. An error in ModbusCrc16 or in the
// byte order could otherwise be on both sides of the comparison and go unseen.
TEST(SlaveScan, RequestsOnTheLine)
{
    // ScanDefaultProbe is a plain array and ScanRequest takes a vector. Its bytes ask for one
    // holding register from address 0, as the first expected frame shows between the id 01 and the
    // CRC.
    const std::vector<unsigned char> probe(std::begin(ScanDefaultProbe), std::end(ScanDefaultProbe));
    EXPECT_EQ(Hex(ScanRequest(1, probe)), "01 03 00 00 00 01 84 0A");
    EXPECT_EQ(Hex(ScanRequest(17, Bytes("03 00 6B 00 14"))), "11 03 00 6B 00 14 36 89");
    EXPECT_EQ(Hex(ScanRequest(248, probe)), "F8 03 00 00 00 01 90 63");

    // What a slave found is asked, each a read a probe may be.
    const char* const asked[] = {
        "05 11 C2 EC",
        "05 01 00 00 00 01 FC 4E",
        "05 02 00 00 00 01 B8 4E",
        "05 03 00 00 00 01 85 8E",
        "05 04 00 00 00 01 30 4E",
        "05 2B 0E 01 00 81 B7",
    };
    // ASSERT, because the loop below indexes both arrays by one counter and would run past the
    // shorter one. A question added to ScanQuestions needs its frame added to this list, at the
    // same place.
    ASSERT_EQ(std::size(ScanQuestions), std::size(asked));
    for (size_t i = 0; i < std::size(asked); ++i) {
        const ScanQuestion& q = ScanQuestions[i];
        const std::vector<unsigned char> pdu(q.pdu, q.pdu + q.size);
        EXPECT_EQ(Hex(ScanRequest(5, pdu)), asked[i]) << "question " << i;
        // The code repeats the first byte of the PDU, so the two have to be changed together.
        EXPECT_EQ(pdu[0], q.code) << "question " << i;
        std::vector<unsigned char> taken;
        std::string error;
        // The question is turned back into the text --probe takes and must be accepted by the same
        // rules. A question using function 6, for instance, would be refused here as a write.
        EXPECT_TRUE(ReadScanProbe(Hex(pdu), taken, error)) << "question " << i << ": " << error;
    }
    // The last byte is the object to read from, here 2, the version. The device identification
    // question above carries 0 in that place and so starts at the vendor.
    EXPECT_EQ(Hex(ScanDeviceIdPdu(2)), "2B 0E 01 02");
}

// Rates form the outer loop and parities the inner one, each in the order given, and a setting
// named twice is scanned once. An empty text takes the default's value, with one exception: all
// rates without a parity means all three parities, 8 rates by 3 making 24 settings. With a parity
// given, all stays at 8.
TEST(SlaveScan, SettingsInScanOrder)
{
    const ScanSetting defaults = At19200Even;
    // Shows where the stop bits come from: none with this default gives 8N2, while none with the
    // 8E1 default gives 8N1.
    const ScanSetting twoStopBits = { 19200, ScanParityNone, 2 };
    const struct {
        const char* rates;
        const char* parities;
        ScanSetting defaults;
        const char* scanned;  // or the refusal
    } rows[] = {
        { "", "", defaults, "19200 8E1" },
        { "9600", "", defaults, "9600 8E1" },
        { "", "none", twoStopBits, "19200 8N2" },
        { "9600,19200,38400", "even,none", defaults,
          "9600 8E1, 9600 8N1, 19200 8E1, 19200 8N1, 38400 8E1, 38400 8N1" },
        { "", "odd,even", defaults, "19200 8O1, 19200 8E1" },
        { "9600,9600", "none,none", defaults, "9600 8N1" },
        { "all", "", defaults,
          "19200 8E1, 19200 8N1, 19200 8O1, 9600 8E1, 9600 8N1, 9600 8O1, 38400 8E1, 38400 8N1, 38400 8O1, "
          "57600 8E1, 57600 8N1, 57600 8O1, 115200 8E1, 115200 8N1, 115200 8O1, 4800 8E1, 4800 8N1, 4800 8O1, "
          "2400 8E1, 2400 8N1, 2400 8O1, 1200 8E1, 1200 8N1, 1200 8O1" },
        { "all", "even", defaults,
          "19200 8E1, 9600 8E1, 38400 8E1, 57600 8E1, 115200 8E1, 4800 8E1, 2400 8E1, 1200 8E1" },
        { "auto", "", defaults,
          "--baud takes a rate in bits a second, rates separated by commas (9600,19200) or all, not auto" },
        { "0", "", defaults, "--baud takes a rate in bits a second, rates separated by commas (9600,19200) or all, not 0" },
        { "9600,", "", defaults,
          "--baud takes a rate in bits a second, rates separated by commas (9600,19200) or all, not 9600," },
        { "4000001", "", defaults,
          "--baud takes a rate in bits a second, rates separated by commas (9600,19200) or all, not 4000001" },
        { "9600;19200", "", defaults,
          "--baud takes a rate in bits a second, rates separated by commas (9600,19200) or all, not 9600;19200" },
        { "", "mark", defaults, "--parity takes even, odd or none, or several separated by commas (even,none), not mark" },
        { "", "even,", defaults, "--parity takes even, odd or none, or several separated by commas (even,none), not even," },
        { "all", "auto", defaults, "--parity takes even, odd or none, or several separated by commas (even,none), not auto" },
    };
    for (const auto& row : rows) {
        // Filled beforehand so that a refusal can be seen to leave the caller's settings alone. In
        // the row with all and auto the rates are good and the parity is not, and even then no
        // part may be stored.
        std::vector<ScanSetting> settings = { At9600None };
        std::string error;
        const bool read = ReadScanSettings(row.rates, row.parities, row.defaults, settings, error);
        EXPECT_EQ(read ? Settings(settings) : error, row.scanned) << "--baud " << row.rates << " --parity " << row.parities;
        if (!read) {
            EXPECT_EQ(Settings(settings), "9600 8N1") << "--baud " << row.rates << " changed what it refused";
        }
    }
}

// Without parity, 8N1 and 8N2 count as one setting, since a receiver that checks one stop bit
// reads both. With parity the stop bits do count, so 8E1 and 8E2 stay apart. ScanTableText shows
// the effect below, where one slave heard at both gets a single row.
TEST(SlaveScan, SettingsAlike)
{
    const struct {
        ScanSetting a, b;
        bool alike;
    } rows[] = {
        { { 9600, ScanParityNone, 1 }, { 9600, ScanParityNone, 2 }, true },
        { { 9600, ScanParityNone, 1 }, { 9600, ScanParityNone, 1 }, true },
        { { 9600, ScanParityEven, 1 }, { 9600, ScanParityEven, 2 }, false },
        { { 9600, ScanParityNone, 1 }, { 9600, ScanParityEven, 1 }, false },
        { { 9600, ScanParityNone, 1 }, { 19200, ScanParityNone, 1 }, false },
        { { 9600, ScanParityEven, 1 }, { 9600, ScanParityOdd, 1 }, false },
    };
    for (const auto& row : rows)
        EXPECT_EQ(ScanSettingsAlike(row.a, row.b), row.alike)
            << ScanSettingText(row.a) << " and " << ScanSettingText(row.b);
}

// The expected time is characters times bits over baud. For the first row that is 15 * 11 / 9600
// s, or 17187.5 us, rounded up to 17188. Rounding happens once, on the sum: at 19200 the 8 and 7
// characters taken apart would give 4584 + 4011 = 8595, but 8594 is expected.
TEST(SlaveScan, DefaultTimeouts)
{
    // A character is 11 bits with parity or two stop bits, 10 without.
    const struct {
        const char* probe;
        unsigned baud;
        unsigned bits;
        int64_t timeoutUs;  // the request's and longest answer's time on the line, rounded up, and 50 ms
    } rows[] = {
        { "03 00 00 00 01", 9600, 11, 17188 + 50000 },   // 8 + 7 characters
        { "03 00 00 00 01", 19200, 11, 8594 + 50000 },
        { "03 00 00 00 01", 115200, 11, 1433 + 50000 },
        { "03 00 00 00 01", 9600, 10, 15625 + 50000 },
        { "03 00 00 00 7D", 9600, 11, 301355 + 50000 },  // 8 + 255: 125 registers
        { "01 00 00 07 D0", 9600, 11, 301355 + 50000 },  // 8 + 255: 2000 coils
        { "02 00 00 00 11", 19200, 11, 9167 + 50000 },   // 8 + 8: 17 inputs in 3 bytes
        { "07", 19200, 11, 5157 + 50000 },               // 4 + 5
        { "11", 19200, 11, 148959 + 50000 },             // 4 + 256: any length
        { "2B 0E 01 00", 19200, 11, 150678 + 50000 },    // 7 + 256
    };
    // The 8 request characters are the id, 5 bytes of PDU and 2 of CRC. A read's answer is 5
    // characters and its data, so 125 registers make 255. Where the answer's length is open, 256
    // is used, the longest RTU frame.
    for (const auto& row : rows)
        EXPECT_EQ(ScanDefaultTimeoutUs(Bytes(row.probe), row.baud, row.bits), row.timeoutUs)
            << row.probe << " at " << row.baud << " baud, " << row.bits << " bits";
}

// The estimate takes the index of the setting being scanned and the ids still to ask there, and
// adds the full id list for each later setting.
TEST(SlaveScan, TimeLeft)
{
    ScanPlan plan;
    plan.probe.assign(std::begin(ScanDefaultProbe), std::end(ScanDefaultProbe));
    std::string error;
    // ASSERT, since the sums below assume that the list is complete: with fewer than 10 ids the
    // resize further down would fill up with zeros.
    ASSERT_TRUE(ReadScanIds(ScanDefaultIds, plan.ids, error));
    plan.settings = { At19200Even };
    // 247 ids at 19200: each the probe's 8 characters and the default
    // timeout, about 16 s.
    EXPECT_EQ(ScanTimeLeftUs(plan, 0, 247), 247 * (4584 + 58594));

    // Given a timeout and an interval, at 9600 8N1 and then 19200 8E1.
    plan.ids.resize(10);
    // With 4 ids left at the first setting, the second still counts all 10. A request of 8
    // characters takes 80 bits at 9600 8N1, so 8334 us, and 88 bits at 19200 8E1, so 4584 us. The
    // 120000 beside each is the timeout plus the interval.
    plan.settings = { At9600None, At19200Even };
    // Until here the timeout was left unset, and the estimate fell back on the default one, 8594 +
    // 50000 us. A value given replaces it at both settings.
    plan.timeoutUs = 100 * Ms;
    plan.intervalUs = 20 * Ms;
    EXPECT_EQ(ScanTimeLeftUs(plan, 0, 4), 4 * (8334 + 120000) + 10 * (4584 + 120000));
    // Nothing left at the last setting comes to exactly 0, with no timeout or interval counted for
    // an id that will not be asked.
    EXPECT_EQ(ScanTimeLeftUs(plan, 1, 0), 0);
}

// Finding a slave and finding a function differ in exception 01. It proves that a slave is there,
// but it says that the function is missing. Other exceptions in the rows count as having the
// function. An answer for another function counts as none: 84 belongs to function 4, not to the 3
// that was asked.
TEST(SlaveScan, FunctionsHeard)
{
    const struct {
        unsigned char code;
        const char* answer;  // empty: none came
        ScanHeard heard;
    } rows[] = {
        { 3, "05 03 02 00 07", ScanAnswered },
        { 3, "05 83 02", ScanAnswered },  // illegal data address: it has the function
        { 3, "05 83 04", ScanAnswered },
        { 3, "05 83 01", ScanIllegalFunction },
        { 3, "", ScanUnheard },
        { 3, "05 84 01", ScanUnheard },
        { 43, "05 2B 0E 01 01 00 00 00", ScanAnswered },
        { 43, "05 AB 01", ScanIllegalFunction },
        { 17, "05 91 06", ScanAnswered },  // busy
    };
    for (const auto& row : rows) {
        // Silence has to be an empty vector. Frame on an empty text would still append a CRC and
        // hand over two bytes. With no bytes data() may be null, so ScanFunctionHeard must go by
        // the size.
        const std::vector<unsigned char> answer = *row.answer ? Frame(row.answer) : std::vector<unsigned char>();
        EXPECT_EQ(ScanFunctionHeard(row.code, answer.data(), answer.size()), row.heard)
            << "function " << int{ row.code } << ", answer " << row.answer;
    }

    // The values are the id, setting, answer time in microseconds, functions, whether a server id
    // came, the server id and the identity.
    ScanFound found = { 5, At19200Even, 0, {}, false, {}, {} };
    // Added out of order, with one repeated, one refused and one unheard. What remains is sorted
    // and free of doubles, and 17 reads as 11 because Hex prints it.
    AddScanFunction(found, 17, ScanAnswered);
    AddScanFunction(found, 43, ScanIllegalFunction);
    AddScanFunction(found, 4, ScanAnswered);
    AddScanFunction(found, 1, ScanUnheard);
    AddScanFunction(found, 3, ScanAnswered);
    AddScanFunction(found, 3, ScanAnswered);
    EXPECT_EQ(Hex(found.functions), "03 04 11");
}

// After the byte count come the server id, a run indicator of FF or 00, and further data. The rows
// take the first FF or 00 after the first byte as the indicator, so FF 00 is id 255 and run off,
// while 41 42 43 FF 58 is a three-byte id, run on, and one byte of data. A one-byte id is printed
// as a number.
TEST(SlaveScan, ServerIdAnswers)
{
    const struct {
        const char* answer;
        const char* read;  // or "not an answer"
    } rows[] = {
        { "05 11 08 11 FF 50 4C 43 2D 31 37", "server id 17, run on, \"PLC-17\"" },
        { "05 11 03 05 00 41", "server id 5, run off, \"A\"" },
        { "05 11 05 2A FF 01 02 FF", "server id 42, run on, 01 02 FF" },
        { "05 11 07 05 FF 41 42 00 00 00", "server id 5, run on, \"AB\"" },
        { "05 11 04 05 FF 00 00", "server id 5, run on, 00 00" },
        { "05 11 05 05 FF 41 22 5C", "server id 5, run on, \"A\\x22\\x5C\"" },
        { "05 11 06 05 FF 41 0A 42 80", "server id 5, run on, 41 0A 42 80" },
        { "05 11 02 FF 00", "server id 255, run off" },
        { "05 11 01 05", "server id 5" },
        { "05 11 00", "server id: none" },
        // A server id of several bytes, before the run indicator, or all
        // of them where there is none.
        { "05 11 05 41 42 43 FF 58", "server id \"ABC\", run on, \"X\"" },
        { "05 11 04 01 02 03 FF", "server id 01 02 03, run on" },
        { "05 11 02 05 5A", "server id 05 5A" },
        { "05 91 01", "not an answer" },
        { "05 03 02 00 01", "not an answer" },
        { "05 11 09 05 FF 41", "not an answer" },
    };
    // Data prints as quoted text once zeros at its end are dropped, and as hex if a byte is not
    // printable or nothing but zeros came. Quotes and backslashes inside become \x22 and \x5C, so
    // a quote in the output ends the text. A byte count beyond the bytes that came makes the
    // answer no answer.
    for (const auto& row : rows) {
        const std::vector<unsigned char> answer = Frame(row.answer);
        ScanServerId serverId;
        EXPECT_EQ(ReadScanServerId(answer.data(), answer.size(), serverId) ? ScanServerIdText(serverId) : "not an answer",
                  row.read)
            << row.answer;
    }
}

// After the MEI type and read code, an answer carries a conformity byte, FF if more follows, the
// object to ask next and the number of objects, then an id, a length and the bytes for each. FF 02
// thus asks again from object 2. The number of objects and their lengths must use up the answer
// exactly.
TEST(SlaveScan, DeviceIdentification)
{
    const struct {
        const char* name;
        std::vector<const char*> answers;  // to each ask in turn
        const char* asked;                 // the objects asked from
        const char* read;                  // or "bad answer"
    } rows[] = {
        { "the basic objects in one answer",
          { "05 2B 0E 01 01 00 00 03 00 06 44 75 6C 6D 65 78 01 05 50 2D 32 30 30 02 03 31 2E 34" }, "0",
          "vendor \"Dulmex\", product \"P-200\", version \"1.4\"" },
        { "more follow from object 2",
          { "05 2B 0E 01 01 FF 02 02 00 06 44 75 6C 6D 65 78 01 05 50 2D 32 30 30", "05 2B 0E 01 01 00 00 01 02 03 31 2E 34" },
          "0 2", "vendor \"Dulmex\", product \"P-200\", version \"1.4\"" },
        { "more follow, one object at a time",
          { "05 2B 0E 01 01 FF 01 01 00 01 41", "05 2B 0E 01 01 FF 02 01 01 01 42", "05 2B 0E 01 01 00 00 01 02 01 43" },
          "0 1 2", "vendor \"A\", product \"B\", version \"C\"" },
        { "more follow from the object asked: not asked again", { "05 2B 0E 01 01 FF 00 01 00 01 41" }, "0", "vendor \"A\"" },
        { "more follow past the basic objects: not asked", { "05 2B 0E 01 01 FF 05 01 00 01 41" }, "0", "vendor \"A\"" },
        { "an object twice keeps the first", { "05 2B 0E 01 01 00 00 02 00 01 41 00 01 42" }, "0", "vendor \"A\"" },
        { "a version of bytes, and objects beyond the basic ones",
          { "05 2B 0E 01 01 00 00 03 02 02 01 04 80 02 5A 5A 01 00" }, "0", "product \"\", version 01 04" },
        { "no objects", { "05 2B 0E 01 01 00 00 00" }, "0", "" },
        { "another MEI type", { "05 2B 0D 01 01 00 00 00" }, "0", "bad answer" },
        { "an exception", { "05 AB 01" }, "0", "bad answer" },
        { "an object past the end", { "05 2B 0E 01 01 00 00 01 00 05 41 42" }, "0", "bad answer" },
        { "fewer objects than counted", { "05 2B 0E 01 01 00 00 02 00 01 41" }, "0", "bad answer" },
        { "bytes after the objects", { "05 2B 0E 01 01 00 00 01 00 01 41 42" }, "0", "bad answer" },
        { "a bad answer after a good one keeps what came",
          { "05 2B 0E 01 01 FF 01 01 00 01 41", "05 2B 0E 01 01 FF 02 01 01 09 42" }, "0 1", "bad answer" },
    };
    for (const auto& row : rows) {
        ScanIdentity identity;
        std::string asked;
        unsigned char from = 0;
        // Starting at Again makes the loop ask at least once, from object 0.
        ScanDeviceIdStep step = ScanDeviceIdAgain;
        for (size_t i = 0; step == ScanDeviceIdAgain; ++i) {
            asked += (asked.empty() ? "" : " ") + std::to_string(from);
            // Ends the test if another ask follows the last answer listed. Without it, a step that
            // went on asking would index past the answers. A next object that is not beyond the
            // one just asked, or is beyond 2, must end the exchange, or a device repeating itself
            // would hold the scan.
            ASSERT_LT(i, row.answers.size()) << row.name << ": asked again from " << int{ from };
            const std::vector<unsigned char> answer = Frame(row.answers[i]);
            // from goes in as the object just asked and comes back as the one to ask next, which
            // the next round records in asked.
            step = AddScanDeviceId(answer.data(), answer.size(), from, identity, from);
        }
        EXPECT_EQ(asked, row.asked) << row.name;
        EXPECT_EQ(step == ScanDeviceIdBad ? "bad answer" : ScanIdentityText(identity), std::string(row.read)) << row.name;
        // Of the rows refused, one has an answer before the bad one. Its vendor must survive, and
        // nothing of the second answer may be added.
        if (step == ScanDeviceIdBad && row.answers.size() > 1) {
            EXPECT_EQ(ScanIdentityText(identity), "vendor \"A\"");
        }
    }
}

TEST(SlaveScan, ProgressLines)
{
    const ScanSetting at9600 = { 9600, ScanParityNone, 1 };
    const struct {
        ScanProgress progress;
        const char* text;
    } rows[] = {
        { { At19200Even, 37, 37, 247, 2, 12 * Second }, "19200 8E1: id 37 of 247, 2 found, about 12 s left" },
        { { At19200Even, 205, 13, 59, 0, 3400 * Ms }, "19200 8E1: id 205, 13 of 59, 0 found, about 3 s left" },
        { { at9600, 1, 1, 247, 1, 15600 * Ms }, "9600 8N1: id 1 of 247, 1 found, about 16 s left" },
        { { At19200Even, 247, 247, 247, 0, 300 * Ms }, "19200 8E1: id 247 of 247, 0 found, less than 1 s left" },
        { { At19200Even, 10, 10, 247, 0, 250 * Second }, "19200 8E1: id 10 of 247, 0 found, about 4 min 10 s left" },
        { { At19200Even, 10, 10, 247, 0, 7500 * Second }, "19200 8E1: id 10 of 247, 0 found, about 2 h 5 min left" },
    };
    for (const auto& row : rows) EXPECT_EQ(ScanProgressText(row.progress), row.text);

    // On a terminal each line is drawn over the last.
    EXPECT_EQ(ScanProgressRedraw("id 9 of 247", 12), "\rid 9 of 247 ");
    // The number is the length of the line drawn before. A carriage return moves back but erases
    // nothing, so a shorter line is padded: 11 characters over 12 get one space. Here 12 go over
    // 11 and need none.
    EXPECT_EQ(ScanProgressRedraw("id 10 of 247", 11), "\rid 10 of 247");
    EXPECT_EQ(ScanProgressRedraw("id 1 of 247", 0), "\rid 1 of 247");
}

// A line is due when the steps done reach a new tenth of the total. For 247 a tenth is 24.7 steps,
// so the first line comes at 25 and the second, at 49.4, at 50. With 4 steps each one passes two
// or more tenths at once and still gives a single line.
TEST(SlaveScan, PlainProgressEveryTenth)
{
    const struct {
        size_t total;
        const char* told;  // the steps a line is due at
    } rows[] = {
        { 247, "25 50 75 99 124 149 173 198 223 247" },
        { 20, "2 4 6 8 10 12 14 16 18 20" },
        { 4, "1 2 3 4" },
    };
    for (const auto& row : rows) {
        // ScanProgressLineDue keeps the last tenth told in this variable, so it has to live as
        // long as one scan and start again at 0 for the next.
        unsigned tenth = 0;
        std::string told;
        for (size_t done = 1; done <= row.total; ++done)
            if (ScanProgressLineDue(done, row.total, tenth)) told += (told.empty() ? "" : " ") + std::to_string(done);
        EXPECT_EQ(told, row.told) << row.total << " steps";
    }
}

// Three slaves on one bus, as the scan finds them.
std::vector<ScanFound> ThreeSlaves()
{
    ScanFound plc = { 17, At19200Even, 4200, { 1, 2, 3, 4, 17 }, true, {}, {} };
    // The values are the id's bytes, whether a run indicator came, that indicator and the data
    // after it. \x11 is 17, the same number as the slave's id, though the protocol does not
    // require them to match.
    plc.serverId = { "\x11", true, 0xFF, "PLC-17" };
    ScanFound meter = { 42, At19200Even, 12340, { 3, 4 }, false, {}, {} };
    ScanFound served = { 99, At19200Even, 2100, { 1, 2, 3, 4, 17, 43 }, true, {}, {} };
    served.serverId = { "\x63", true, 0xFF, "Dulmex serve 1.0" };
    // Each object has a flag of its own beside its text, which keeps an object sent empty, shown
    // as product "", apart from one that was not sent.
    served.identity.has[0] = served.identity.has[1] = served.identity.has[2] = true;
    served.identity.objects[0] = "Dulmex";
    served.identity.objects[1] = "serve";
    served.identity.objects[2] = "1.0";
    return { plc, meter, served };
}

// Columns are as wide as their widest cell, with ids and answer times set to the right. Function
// 43 is shown with its MEI type as 43/14, a device's identification comes before its server id,
// and a dash stands for nothing known.
TEST(SlaveScan, Table)
{
    EXPECT_EQ(ScanTableText(ThreeSlaves(), { 120, { At19200Even }, 21300 * Ms, false }),
              "id  setting     answer  functions         identity\n"
              "17  19200 8E1   4.2 ms  1 2 3 4 17        server id 17, run on, \"PLC-17\"\n"
              "42  19200 8E1  12.3 ms  3 4               -\n"
              "99  19200 8E1   2.1 ms  1 2 3 4 17 43/14  vendor \"Dulmex\", product \"serve\", version \"1.0\"; "
              "server id 99, run on, \"Dulmex serve 1.0\"\n"
              "3 slaves answered, of 120 ids at 19200 8E1; the scan held the line 21.3 s\n");

    // Heard at two settings a receiver tells apart, and at two it cannot.
    const ScanSetting at38400 = { 38400, ScanParityEven, 1 };
    const ScanSetting at9600Two = { 9600, ScanParityNone, 2 };
    // Four findings make three rows and two slaves. Id 7 was heard at 8N1 and 8N2, which are
    // alike, so its findings share a row that keeps the first one's 8.0 ms. Id 5 was heard at
    // settings that differ, so it keeps both rows and gets a note. The summary still counts all
    // three settings asked.
    const std::vector<ScanFound> twice = {
        { 5, At9600None, 9000, { 3 }, false, {}, {} },
        { 7, At9600None, 8000, { 3 }, false, {}, {} },
        { 7, at9600Two, 8100, { 3 }, false, {}, {} },
        { 5, at38400, 3000, { 3, 4 }, false, {}, {} },
    };
    EXPECT_EQ(ScanTableText(twice, { 10, { At9600None, at9600Two, at38400 }, 4 * Second, true }),
              "id  setting          answer  functions  identity\n"
              " 5  9600 8N1         9.0 ms  3          -\n"
              " 7  9600 8N1 or 8N2  8.0 ms  3          -\n"
              " 5  38400 8E1        3.0 ms  3 4        -\n"
              "id 5 answers at 9600 8N1 and 38400 8E1: the same device heard twice, or two devices\n"
              "stopped: 2 slaves answered, of 10 ids at 3 settings; the scan held the line 4.0 s\n");

    // From three settings on, the note counts the times and speaks of several devices instead of
    // two.
    const std::vector<ScanFound> thrice = {
        { 5, At9600None, 9000, {}, false, {}, {} },
        { 5, At19200Even, 9000, {}, false, {}, {} },
        { 5, at38400, 9000, {}, false, {}, {} },
    };
    EXPECT_EQ(ScanHeardTwiceNotes(thrice),
              std::vector<std::string>{ "id 5 answers at 9600 8N1, 19200 8E1 and 38400 8E1: the same device heard 3 "
                                        "times, or several devices" });

    // Without a finding there is no heading either, just the summary line.
    EXPECT_EQ(ScanTableText({}, { 247, { At19200Even }, 31200 * Ms, false }),
              "no slave answered, of 247 ids at 19200 8E1; the scan held the line 31.2 s\n");
    EXPECT_EQ(ScanTableText({ { 1, At19200Even, 1000, {}, false, {}, {} } }, { 1, { At19200Even }, 100 * Ms, false }),
              "id  setting    answer  functions  identity\n"
              " 1  19200 8E1  1.0 ms  -          -\n"
              "1 slave answered, of 1 id at 19200 8E1; the scan held the line 0.1 s\n");
}

// Each finding is a record on a line of its own, and a summary follows them. Times keep all three
// decimals, 12.340 where the table rounds to 12.3, and function 43 stays a plain number. What a
// slave did not give is left out of its record, so slave 42 has neither server_id nor identity.
TEST(SlaveScan, JsonRecords)
{
    EXPECT_EQ(ScanJsonRecords(ThreeSlaves(), { 120, { At19200Even }, 21300 * Ms, false }),
              "{\"slave\":17,\"setting\":\"19200 8E1\",\"answer_ms\":4.200,\"functions\":[1,2,3,4,17],"
              "\"server_id\":{\"id\":17,\"run\":\"on\",\"data\":\"PLC-17\"}}\n"
              "{\"slave\":42,\"setting\":\"19200 8E1\",\"answer_ms\":12.340,\"functions\":[3,4]}\n"
              "{\"slave\":99,\"setting\":\"19200 8E1\",\"answer_ms\":2.100,\"functions\":[1,2,3,4,17,43],"
              "\"server_id\":{\"id\":99,\"run\":\"on\",\"data\":\"Dulmex serve 1.0\"},"
              "\"identity\":{\"vendor\":\"Dulmex\",\"product\":\"serve\",\"version\":\"1.0\"}}\n"
              "{\"summary\":{\"slaves\":3,\"ids\":120,\"settings\":[\"19200 8E1\"],\"line_s\":21.3,\"stopped\":false,"
              "\"heard_twice\":[]}}\n");

    // A device's bytes as JSON carries them; a server id of several bytes
    // as its bytes; heard at two settings.
    ScanFound odd = { 5, At9600None, 1500, { 3 }, true, {}, {} };
    odd.serverId = { "AB", true, 0x00, std::string("say \"hi\"\\\x01\xC9\0\0", 13) };
    odd.identity.has[2] = true;
    odd.identity.objects[2] = std::string("\x01\x04", 2);
    const ScanSetting at38400 = { 38400, ScanParityEven, 1 };
    // One id at two settings that differ gives two records but counts as one slave, and
    // heard_twice lists both settings.
    const std::vector<ScanFound> found = { odd, { 5, at38400, 2000, { 3 }, false, {}, {} } };
    EXPECT_EQ(ScanJsonRecords(found, { 247, { At9600None, at38400 }, 70 * Second, true }),
              "{\"slave\":5,\"setting\":\"9600 8N1\",\"answer_ms\":1.500,\"functions\":[3],"
              "\"server_id\":{\"id\":\"AB\",\"run\":\"off\",\"data\":\"say \\\"hi\\\"\\\\\\u0001\\u00C9\"},"
              "\"identity\":{\"version\":\"\\u0001\\u0004\"}}\n"
              "{\"slave\":5,\"setting\":\"38400 8E1\",\"answer_ms\":2.000,\"functions\":[3]}\n"
              "{\"summary\":{\"slaves\":1,\"ids\":247,\"settings\":[\"9600 8N1\",\"38400 8E1\"],\"line_s\":70.0,"
              "\"stopped\":true,\"heard_twice\":[{\"slave\":5,\"settings\":[\"9600 8N1\",\"38400 8E1\"]}]}}\n");
}

}  // namespace
