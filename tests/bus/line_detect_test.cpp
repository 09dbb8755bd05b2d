// Finding a bus's speed and parity by listening, against the bit-level UART
// model (uart_model.h): the model first, then every rate and format of the
// list found, a wrong rate never taken, a silent bus and a bus of noise told
// as such, and a busy bus found in well under a second of bus time.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>

#include "bus_session.h"
#include "line_detect.h"
#include "uart_model.h"

namespace {

constexpr int64_t Ms = 1000000;  // in ns
constexpr SerialSettings Formats[] = {
    { 0, SerialParityNone, 1 }, { 0, SerialParityEven, 1 }, { 0, SerialParityOdd, 1 }, { 0, SerialParityNone, 2 } };

// A master polling its slaves 20 times a second (or as fast as long frames
// allow), each answer 5 ms after its request, never sooner than the 3.5
// characters of silence the protocol puts between frames; for about that
// long.
UartBus PolledBus(const SerialSettings& format, unsigned seed, double seconds)
{
    std::mt19937 rng(seed);
    UartBus bus(format);
    const int64_t silenceNs = std::max<int64_t>(5 * Ms, 4e9 * BitsPerCharacter(format) / format.baud);
    int64_t slotNs = 2 * Ms;
    while (bus.EndNs() < seconds * 1e9)
        for (const BusExchange& e : MakeBusExchanges(rng, 50)) {
            const int64_t endNs = bus.Send(slotNs, e.request.data(), e.request.size());
            if (!e.answer.empty()) bus.Send(endNs + silenceNs, e.answer.data(), e.answer.size());
            slotNs = std::max(slotNs + 50 * Ms, bus.EndNs() + silenceNs);
        }
    return bus;
}

DetectSettings AllRates()
{
    DetectSettings s;
    s.rates.assign(std::begin(DetectDefaultRates), std::end(DetectDefaultRates));
    return s;
}

DetectResult Detect(ModelLine& line, const DetectSettings& settings = AllRates())
{
    return DetectLineSettings(line, settings, nullptr, [] { return false; });
}

std::string Describe(const DetectResult& result)
{
    std::string text;
    for (const DetectTrial& t : result.trials)
        text += SerialSettingsText(t.settings) + ": " + std::to_string(t.bytes) + " bytes, " + std::to_string(t.frames) +
                " frames, " + std::to_string(t.errors) + " errors, " + std::to_string(t.listenedUs / 1000) +
                " ms, verdict " + std::to_string(t.verdict) + "\n";
    return text;
}

struct Heard {
    size_t bytes = 0, exact = 0, flagged = 0;
    unsigned errors[4] = {};
};

// A receiver at rx on a bus at tx that carried every byte value.
Heard Hear(const SerialSettings& tx, const SerialSettings& rx)
{
    UartBus bus(tx);
    std::vector<unsigned char> sent(256);
    for (unsigned i = 0; i < 256; ++i) sent[i] = static_cast<unsigned char>(i);
    bus.Send(Ms, sent.data(), sent.size());
    Heard heard;
    const std::vector<UartCharacter> got = ReceiveUart(bus, rx, 0);
    heard.bytes = got.size();
    for (size_t i = 0; i < got.size(); ++i) {
        heard.exact += i < sent.size() && got[i].value == sent[i];
        if (got[i].flagged) ++heard.flagged, ++heard.errors[got[i].error];
    }
    return heard;
}

}  // namespace

// What receivers at each setting make of a bus, as a real UART would.
TEST(UartModel, AReceiverHearsWhatItsSettingAllows)
{
    const SerialSettings n1 = { 19200, SerialParityNone, 1 }, e1 = { 19200, SerialParityEven, 1 },
                         o1 = { 19200, SerialParityOdd, 1 }, n2 = { 19200, SerialParityNone, 2 };
    Heard h = Hear(e1, e1);
    EXPECT_EQ(h.exact, 256u);
    EXPECT_EQ(h.flagged, 0u);
    // Parity off on a bus with parity: the bytes whole, the parity bit
    // taken for the stop bit: a framing error wherever it is 0.
    // (00 with its parity bit 0 is all zeros: a break.)
    h = Hear(e1, n1);
    EXPECT_EQ(h.exact, 256u);
    EXPECT_EQ(h.errors[UartFramingError], 127u);
    EXPECT_EQ(h.errors[UartBreak], 1u);
    h = Hear(e1, o1);
    EXPECT_EQ(h.exact, 256u);
    EXPECT_EQ(h.errors[UartParityError], 256u);
    // One stop bit or two: no receiver of no parity tells.
    h = Hear(n2, n1);
    EXPECT_EQ(h.exact, 256u);
    EXPECT_EQ(h.flagged, 0u);
    // A receiver that wants a parity bit on a bus of none loses bytes.
    h = Hear(n1, e1);
    EXPECT_LT(h.exact, 200u);
    EXPECT_GT(h.flagged, 0u);

    // A break: the line low longer than a character.
    UartBus bus(e1);
    bus.SendBits(Ms, 0, 20);
    const std::vector<UartCharacter> got = ReceiveUart(bus, e1, 0);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_TRUE(got[0].flagged);
    EXPECT_EQ(got[0].error, UartBreak);
    EXPECT_EQ(got[0].value, 0);
}

TEST(UartModel, AnFtdiAdapterHandsBytesOverInPackets)
{
    const SerialSettings e1 = { 115200, SerialParityEven, 1 };
    UartBus bus(e1);
    std::vector<unsigned char> burst(150, 0x55);
    bus.Send(Ms, burst.data(), burst.size());
    bus.Send(100 * Ms, burst.data(), 3);
    std::vector<UartCharacter> got = ReceiveUart(bus, e1, 0);
    got[70].flagged = true;
    const std::vector<UsbPacket> packets = BatchLikeFtdi(got);
    size_t bytes = 0;
    for (const UsbPacket& p : packets) {
        EXPECT_LE(p.bytes.size(), FtdiPacketBytes);
        bytes += p.bytes.size();
    }
    EXPECT_EQ(bytes, got.size());
    ASSERT_EQ(packets.size(), 4u);  // 62, 62, the rest when 16 ms passed, then the 3
    EXPECT_EQ(packets[2].atNs, got[124].atNs + FtdiLatencyNs);
    EXPECT_EQ(packets[3].bytes.size(), 3u);
    // The error of byte 70 flags its packet's last byte.
    ASSERT_EQ(packets[1].flags.size(), 1u);
    EXPECT_EQ(packets[1].flags[0].at, 61u);
}

// Every rate of the list and every format found; no other rate ever won a
// trial; no parity is told as 8N1 or 8N2. The bus time a verdict takes,
// per rate tried, is the figure that matters on a bus polled 20 times a
// second.
TEST(LineDetect, EveryRateAndFormatIsFoundAndNoWrongRateWins)
{
    std::vector<double> perRateS;
    unsigned seed = 1;
    for (const unsigned rate : DetectDefaultRates)
        for (SerialSettings format : Formats) {
            format.baud = rate;
            SCOPED_TRACE(SerialSettingsText(format));
            const UartBus bus = PolledBus(format, seed++, 45);
            ModelLine line(bus);
            const DetectResult result = Detect(line);
            ASSERT_EQ(result.outcome, DetectFound) << Describe(result);
            EXPECT_EQ(result.found.baud, rate);
            EXPECT_EQ(result.found.parity, format.parity);
            EXPECT_EQ(result.stopBitsUnknown, format.parity == SerialParityNone);
            unsigned ratesTried = 0;
            for (const DetectTrial& t : result.trials)
                if (t.stage == DetectRate) {
                    ++ratesTried;
                    EXPECT_TRUE(t.verdict != DetectAccepted || t.settings.baud == rate) << t.settings.baud;
                }
            perRateS.push_back(result.busUs / 1e6 / ratesTried);
        }
    std::sort(perRateS.begin(), perRateS.end());
    std::printf("bus time to a verdict, per rate tried: median %.2f s, most %.2f s, over %zu buses\n",
                perRateS[perRateS.size() / 2], perRateS.back(), perRateS.size());
    EXPECT_LT(perRateS[perRateS.size() / 2], 2.0);
}

// One open: the settings the detector asks for, in order, on a 9600 8O1
// bus: the rates at 8N1 with error reports off up to 9600, then each parity
// with them on; and the rates of a list in the order given.
TEST(LineDetect, SettingsAreAskedForInOrder)
{
    const UartBus bus = PolledBus({ 9600, SerialParityOdd, 1 }, 7, 30);
    ModelLine line(bus);
    const DetectResult result = Detect(line);
    ASSERT_EQ(result.outcome, DetectFound);
    EXPECT_EQ(DetectedSettingsText(result), "9600 8O1");
    const std::vector<std::pair<std::string, bool>> expected = {
        { "19200 8N1", false }, { "9600 8N1", false }, { "9600 8E1", true }, { "9600 8O1", true }, { "9600 8N1", true } };
    std::vector<std::pair<std::string, bool>> asked;
    for (const auto& a : line.asked) asked.push_back({ SerialSettingsText(a.first), a.second });
    EXPECT_EQ(asked, expected);
    EXPECT_EQ(result.runnerUp, 0);
    EXPECT_GT(result.marginPercent, 50);

    DetectSettings listed;
    listed.rates = { 4800, 9600 };
    ModelLine again(bus);
    EXPECT_EQ(Detect(again, listed).found.baud, 9600u);
    EXPECT_EQ(SerialSettingsText(again.asked[0].first), "4800 8N1");
}

TEST(LineDetect, ASilentBusAndABusOfNoiseAreToldSo)
{
    UartBus silent({ 19200, SerialParityEven, 1 });
    ModelLine quiet(silent);
    const DetectResult none = Detect(quiet);
    EXPECT_EQ(none.outcome, DetectSilent);
    EXPECT_EQ(none.trials.size(), 1u);
    EXPECT_GE(none.busUs, 10000000);

    // Random bytes in bursts, as a broken transceiver or a wrong bus sends.
    std::mt19937 rng(3);
    UartBus noisy({ 19200, SerialParityNone, 1 });
    for (int64_t at = Ms; noisy.EndNs() < int64_t(100e9);) {
        std::vector<unsigned char> burst(1 + rng() % 40);
        for (unsigned char& b : burst) b = static_cast<unsigned char>(rng());
        at = noisy.Send(at, burst.data(), burst.size()) + (rng() % 20) * Ms;
    }
    ModelLine line(noisy);
    const DetectResult noise = Detect(line);
    EXPECT_EQ(noise.outcome, DetectNothingWon);
    EXPECT_EQ(noise.trials.size(), std::size(DetectDefaultRates));
    for (const DetectTrial& t : noise.trials) EXPECT_NE(t.verdict, DetectAccepted) << t.settings.baud;
}

TEST(LineDetect, ABusyBusIsFoundInUnderASecond)
{
    const UartBus bus = PolledBus({ 19200, SerialParityEven, 1 }, 11, 10);
    ModelLine line(bus);
    const DetectResult result = Detect(line);
    ASSERT_EQ(result.outcome, DetectFound);
    EXPECT_EQ(DetectedSettingsText(result), "19200 8E1");
    std::printf("a busy bus at 19200 8E1 found in %.2f s of bus time\n", result.busUs / 1e6);
    EXPECT_LT(result.busUs, 1000000);
}

// The parity alone, at a rate given.
TEST(LineDetect, TheParityAloneAtAKnownRate)
{
    const UartBus bus = PolledBus({ 38400, SerialParityNone, 2 }, 13, 10);
    ModelLine line(bus);
    DetectSettings settings;
    settings.known.baud = 38400;
    const DetectResult result = Detect(line, settings);
    ASSERT_EQ(result.outcome, DetectFound);
    EXPECT_EQ(DetectedSettingsText(result), "38400 8N1 or 8N2");
    EXPECT_EQ(line.asked.size(), 3u);
}

// A port that refuses a setting ends the finding with its words.
TEST(LineDetect, APortThatRefusesASettingIsSaid)
{
    class NoParity : public ModelLine {
    public:
        using ModelLine::ModelLine;
        bool Reconfigure(const SerialSettings& s, bool reports, std::string& reason) override
        {
            if (s.parity == SerialParityNone) return ModelLine::Reconfigure(s, reports, reason);
            reason = "cannot set up COM9: the parameter is incorrect";
            return false;
        }
    };
    const UartBus bus = PolledBus({ 19200, SerialParityEven, 1 }, 17, 5);
    NoParity line(bus);
    const DetectResult result = Detect(line);
    EXPECT_EQ(result.outcome, DetectRefused);
    EXPECT_EQ(result.reason, "cannot set up COM9: the parameter is incorrect");
}
