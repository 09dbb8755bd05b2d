// Scanning over settings on a modelled bus (uart_model.h): what the tool
// sends goes on the bus at its setting; a slave hears it at its own, and
// answers only a request it heard whole, without a parity or framing error,
// whose CRC checks; the tool hears the answer at its setting.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "slave_scan_run.h"
#include "uart_model.h"

namespace {

constexpr int64_t TurnaroundNs = 1000000;  // a slave answers 1 ms after the request's end
constexpr unsigned char ReadHolding = 3;

struct ModelSlave {
    unsigned char id;
    SerialSettings setting;
};

// The answer of a slave that holds 7 in register 0 and knows no other function.
std::vector<unsigned char> AnswerOf(const std::vector<unsigned char>& request)
{
    if (request[1] == ReadHolding) return ScanRequest(request[0], { ReadHolding, 2, 0, 7 });
    return ScanRequest(request[0], { static_cast<unsigned char>(request[1] | 0x80), 1 });
}

bool CrcChecks(const std::vector<unsigned char>& frame)
{
    if (frame.size() < 4) return false;
    const std::vector<unsigned char> pdu(frame.begin() + 1, frame.end() - 2);
    return ScanRequest(frame[0], pdu) == frame;
}

class ModelBus : public SerialLine {
public:
    explicit ModelBus(std::vector<ModelSlave> slaves) : slaves_(std::move(slaves)) {}

    bool Reconfigure(const SerialSettings& settings, bool, std::string&) override
    {
        setting_ = settings;
        pending_.clear();
        return true;
    }

    int64_t NowUs() override { return nowNs_ / 1000; }

    bool Write(const unsigned char* bytes, size_t count, std::string&) override
    {
        UartBus sent(setting_);
        const int64_t endNs = sent.Send(nowNs_, bytes, count);
        nowNs_ = endNs;
        for (const ModelSlave& slave : slaves_) {
            std::vector<unsigned char> heard;
            bool clean = true;
            for (const UartCharacter& c : ReceiveUart(sent, slave.setting, 0)) {
                heard.push_back(c.value);
                clean = clean && !c.flagged;
            }
            if (!clean || heard.size() != count || !CrcChecks(heard) || heard[0] != slave.id) continue;
            UartBus answer(slave.setting);
            answer.Send(endNs + TurnaroundNs, AnswerOf(heard).data(), AnswerOf(heard).size());
            for (const UartCharacter& c : ReceiveUart(answer, setting_, endNs))
                pending_.push_back({ c.atNs, c.value });
        }
        std::sort(pending_.begin(), pending_.end());
        return true;
    }

    LineRead Read(unsigned char* bytes, size_t room, int64_t timeoutUs) override
    {
        const int64_t untilNs = nowNs_ + timeoutUs * 1000;
        if (pending_.empty() || pending_.front().first > untilNs || !room) {
            nowNs_ = untilNs;
            return { LineSilent, 0, NowUs(), {} };
        }
        nowNs_ = std::max(nowNs_, pending_.front().first);
        bytes[0] = pending_.front().second;
        pending_.erase(pending_.begin());
        return { LineBytes, 1, NowUs(), {} };
    }

private:
    std::vector<ModelSlave> slaves_;
    SerialSettings setting_ = SerialDefaults;
    int64_t nowNs_ = 0;
    std::vector<std::pair<int64_t, unsigned char>> pending_;
};

class NoItems : public LiveOutput {
public:
    void OnBytes(const unsigned char*, size_t) override {}
    void OnErrors(const LineFlag*, size_t) override {}
    void OnItem(const RtuItem&, int64_t) override {}
    void OnBatch() override {}
};

std::string FoundText(const ScanRunResult& result)
{
    std::string text;
    for (const ScanFound& f : result.found)
        text += (text.empty() ? "" : ", ") + std::to_string(f.id) + " at " + ScanSettingText(f.setting);
    return text;
}

ScanRunSettings OnPort(SerialLine& port)
{
    ScanRunSettings settings;
    settings.port = &port;
    return settings;
}

TEST(SlaveScanRun, SlavesAreFoundAtTheirSettingsAndNoOther)
{
    struct Case {
        const char* rates;
        const char* parities;
        const char* found;
    };
    const Case cases[] = {
        { "9600,38400", "none,even", "5 at 9600 8N1, 9 at 38400 8E1" },
        { "all", "", "5 at 9600 8N1, 9 at 38400 8E1" },
        { "19200,57600", "even,none,odd", "" },
        { "9600", "even,odd", "" },
        { "38400", "none", "" },
    };
    for (const Case& c : cases) {
        ModelBus bus({ { 5, { 9600, SerialParityNone, 1 } }, { 9, { 38400, SerialParityEven, 1 } } });
        ScanPlan plan;
        std::string error;
        ASSERT_TRUE(ReadScanIds("1-12", plan.ids, error)) << error;
        plan.probe.assign(std::begin(ScanDefaultProbe), std::end(ScanDefaultProbe));
        ASSERT_TRUE(ReadScanSettings(c.rates, c.parities, { 19200, ScanParityEven, 1 }, plan.settings, error)) << error;
        NoItems items;
        const ScanRunResult result = RunSlaveScan(bus, plan, OnPort(bus), items, {});
        EXPECT_EQ(result.end, ScanRunDone) << c.rates << " " << c.parities;
        EXPECT_EQ(FoundText(result), c.found) << c.rates << " " << c.parities;
        EXPECT_EQ(result.summary.settings.size(), plan.settings.size());
    }
}

// No parity: a receiver takes a character's first stop bit and the line's
// quiet after it alike, so a slave at 8N2 answers a scan at 8N1 and one at
// 8N1 a scan at 8N2. Each is found once, at the setting scanned.
TEST(SlaveScanRun, OneStopBitOrTwoIsOneSetting)
{
    for (const unsigned stopBits : { 1u, 2u }) {
        ModelBus bus({ { 5, { 9600, SerialParityNone, 1 } }, { 7, { 9600, SerialParityNone, 2 } } });
        ScanPlan plan;
        std::string error;
        ASSERT_TRUE(ReadScanIds("1-8", plan.ids, error)) << error;
        plan.probe.assign(std::begin(ScanDefaultProbe), std::end(ScanDefaultProbe));
        ASSERT_TRUE(ReadScanSettings("9600", "none", { 19200, ScanParityEven, stopBits }, plan.settings, error));
        NoItems items;
        const ScanRunResult result = RunSlaveScan(bus, plan, OnPort(bus), items, {});
        const std::string at = stopBits == 1 ? "9600 8N1" : "9600 8N2";
        EXPECT_EQ(FoundText(result), "5 at " + at + ", 7 at " + at);
    }
}

TEST(SlaveScanRun, ASlaveFoundIsAskedItsFunctionsAndAStopEndsTheScan)
{
    ModelBus bus({ { 5, { 19200, SerialParityEven, 1 } } });
    ScanPlan plan;
    std::string error;
    ASSERT_TRUE(ReadScanIds("1-10", plan.ids, error));
    plan.probe.assign(std::begin(ScanDefaultProbe), std::end(ScanDefaultProbe));
    plan.settings = { { 19200, ScanParityEven, 1 } };
    NoItems items;
    ScanRunResult result = RunSlaveScan(bus, plan, OnPort(bus), items, {});
    ASSERT_EQ(result.found.size(), 1u);
    EXPECT_EQ(result.found[0].functions, std::vector<unsigned char>{ ReadHolding });
    EXPECT_GT(result.found[0].answerUs, 0);

    // Stopped at the fourth id: slave 5 is not asked.
    size_t told = 0;
    ScanRunWatch watch;
    watch.progress = [&](const ScanProgress&) { ++told; };
    watch.stopRequested = [&] { return told == 4; };
    result = RunSlaveScan(bus, plan, OnPort(bus), items, watch);
    EXPECT_EQ(result.end, ScanRunStopped);
    EXPECT_TRUE(result.summary.stopped);
    EXPECT_TRUE(result.found.empty());
}

}  // namespace
