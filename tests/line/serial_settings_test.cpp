// A serial line's settings: what a character takes, the text a capture
// file names them by, and what a listener asks of a COM port.
#include <gtest/gtest.h>

#include "serial_line.h"

#ifdef _WIN32
#include <windows.h>

#include "serial_line_win32.h"
#endif

namespace {

// A character is a start bit, 8 data bits, the parity bit and the stop
// bits, so that times worked back from a read are right at every setting.
TEST(SerialSettings, ACharacterIsItsStartDataParityAndStopBits)
{
    const struct {
        SerialSettings settings;
        unsigned bits;
    } cases[] = {
        { { 19200, SerialParityNone, 1 }, 10 }, { { 19200, SerialParityEven, 1 }, 11 },
        { { 19200, SerialParityNone, 2 }, 11 }, { { 19200, SerialParityOdd, 2 }, 12 },
    };
    for (const auto& c : cases) EXPECT_EQ(BitsPerCharacter(c.settings), c.bits);
    EXPECT_EQ(CharacterTimeUs(9600, 12), 1250);
}

#ifdef _WIN32
// What a listener asks of a COM port: the line's settings, and DTR and RTS
// held low whatever the port had, so that it never keys an RS-485 driver.
TEST(SerialSettings, AListenerHoldsDtrAndRtsLow)
{
    DCB dcb = {};
    dcb.DCBlength = sizeof dcb;
    dcb.fDtrControl = DTR_CONTROL_ENABLE;
    dcb.fRtsControl = RTS_CONTROL_TOGGLE;
    dcb.fOutxCtsFlow = TRUE;
    dcb.fOutX = TRUE;
    FillListenerDcb(dcb, { 115200, SerialParityOdd, 2 });
    EXPECT_EQ(dcb.fDtrControl, static_cast<DWORD>(DTR_CONTROL_DISABLE));
    EXPECT_EQ(dcb.fRtsControl, static_cast<DWORD>(RTS_CONTROL_DISABLE));
    EXPECT_FALSE(dcb.fOutxCtsFlow);
    EXPECT_FALSE(dcb.fOutX);
    EXPECT_EQ(dcb.BaudRate, 115200u);
    EXPECT_EQ(dcb.Parity, ODDPARITY);
    EXPECT_EQ(dcb.StopBits, TWOSTOPBITS);
    EXPECT_EQ(dcb.ByteSize, 8);
}
#endif

// The line as a capture file describes it, and back.
TEST(SerialSettings, TheLinesSettingsAsText)
{
    for (const SerialSettings& s : { SerialSettings{ 19200, SerialParityEven, 1 }, SerialSettings{ 115200, SerialParityNone, 1 },
                                     SerialSettings{ 9600, SerialParityOdd, 2 } }) {
        SerialSettings back = { 1, SerialParityNone, 1 };
        ASSERT_TRUE(ReadSerialSettingsText(SerialSettingsText(s), back)) << SerialSettingsText(s);
        EXPECT_EQ(back.baud, s.baud);
        EXPECT_EQ(back.parity, s.parity);
        EXPECT_EQ(back.stopBits, s.stopBits);
    }
    EXPECT_EQ(SerialSettingsText({ 19200, SerialParityEven, 1 }), "19200 8E1");
    for (const char* text : { "", "19200", "19200 7E1", "19200 8X1", "19200 8E3", "0 8N1", "19200 8E1 more", "ttyUSB0" }) {
        SerialSettings kept = SerialDefaults;
        EXPECT_FALSE(ReadSerialSettingsText(text, kept)) << text;
        EXPECT_EQ(kept.baud, SerialDefaults.baud) << text;
    }
}

// A capture's description of its line notes the step its times are a byte
// apart, where it is not the line's character time; and back.
TEST(SerialSettings, TheLinesDescriptionNotesItsTimes)
{
    const struct {
        SerialSettings settings;
        int64_t stepUs;
        const char* text;
    } rows[] = {
        { { 19200, SerialParityEven, 1 }, 573, "19200 8E1" },
        { { 115200, SerialParityEven, 1 }, 0, "115200 8E1, arrival times" },
        { { 19200, SerialParityEven, 1 }, 95, "19200 8E1, times at 95 us a character" },
    };
    for (const auto& r : rows) {
        EXPECT_EQ(LineDescriptionText(r.settings, r.stepUs), r.text);
        SerialSettings back = SerialDefaults;
        int64_t stepUs = -1;
        ASSERT_TRUE(ReadLineDescriptionText(r.text, back, stepUs)) << r.text;
        EXPECT_EQ(back.baud, r.settings.baud) << r.text;
        EXPECT_EQ(stepUs, r.stepUs) << r.text;
    }
    for (const char* text : { "19200 8E1, times at x us a character", "19200 8E1, times at  us a character",
                              "19200 8E1, on a bench", "ttyUSB0, arrival times" }) {
        SerialSettings kept = SerialDefaults;
        int64_t stepUs = -1;
        EXPECT_FALSE(ReadLineDescriptionText(text, kept, stepUs)) << text;
        EXPECT_EQ(stepUs, -1) << text;
    }
}

}  // namespace
