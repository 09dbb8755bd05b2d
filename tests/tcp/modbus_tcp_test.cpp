// A real Modbus/TCP server, libmodbus's own (modbus_tcp_server.c), asked
// through the TCP line: requests typed as for a serial device, wrapped in
// their MBAP header, and the answers read back through the MBAP reader, one
// request at a time and all of them in one segment; the answers described
// as the RTU frames they stand for. The server holds register i = 100 + i,
// input register i = 200 + i, input i on where i is a multiple of 3.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bus_session.h"
#include "mbap.h"
#include "rtu_frames.h"
#include "tcp_line.h"

namespace {

constexpr int64_t ReadLimitUs = 2000000;  // far longer than loopback ever takes

Bytes Hex(const char* text)
{
    bool ok = false;
    Bytes bytes = HexBytes(text, &ok);
    EXPECT_TRUE(ok) << text;
    return bytes;
}

// The server, started for one client; it ends when the client goes.
class Server {
public:
    Server() : out_(popen(MODBUS_TCP_SERVER, "r"))
    {
        if (!out_ || std::fscanf(out_, "ready %u", &port_) != 1) port_ = 0;
    }
    ~Server()
    {
        if (out_) pclose(out_);
    }
    unsigned Port() const { return port_; }

private:
    FILE* out_;
    unsigned port_ = 0;
};

struct Answers : MbapSink {
    std::vector<Bytes> adus;
    std::vector<std::string> faults;
    void OnMbapItem(const MbapItem& item) override
    {
        if (item.result == MbapWhole)
            adus.emplace_back(item.bytes, item.bytes + item.count);
        else
            faults.push_back(MbapFaultText(item));
    }
};

// Reads from the line through the reader until count ADUs have come, or a
// read brings none in its time.
void ReadAdus(CaptureLine& line, MbapReader& reader, const Answers& answers, size_t count)
{
    unsigned char room[MbapMaxAdu];
    while (answers.adus.size() < count) {
        const LineRead read = line.Read(room, sizeof room, ReadLimitUs);
        if (read.kind != LineBytes) return;
        reader.Feed(room, read.count);
    }
}

// What the user types, and what the server holds and answers: the unit and
// the PDU, as a serial device's answer without its CRC.
struct Case {
    const char* name;
    const char* typed;
    const char* answer;
};
const Case Cases[] = {
    { "read holding registers", "11 03 00 00 00 03", "11 03 06 00 64 00 65 00 66" },
    { "read input registers", "11 04 00 02 00 02", "11 04 04 00 CA 00 CB" },
    { "read discrete inputs", "11 02 00 00 00 08", "11 02 01 49" },
    { "write a register", "11 06 00 05 12 34", "11 06 00 05 12 34" },
    { "read it back", "11 03 00 05 00 01", "11 03 02 12 34" },
    { "write two coils", "11 0F 00 01 00 02 01 03", "11 0F 00 01 00 02" },
    { "read them back", "11 01 00 00 00 04", "11 01 01 06" },
    { "registers past the map", "11 03 00 1E 00 0A", "11 83 02" },
};

Bytes Wrapped(uint16_t transaction, const char* typed)
{
    const Bytes body = Hex(typed);
    Bytes adu(MbapMaxAdu);
    adu.resize(WrapMbap(transaction, body.data(), body.size(), adu.data()));
    return adu;
}

// Each answer has its request's transaction id, protocol 0, the unit, and
// the length of what follows.
void ExpectAnswers(const Answers& answers, uint16_t firstTransaction)
{
    ASSERT_EQ(answers.adus.size(), std::size(Cases));
    EXPECT_TRUE(answers.faults.empty()) << answers.faults.front();
    for (size_t i = 0; i < std::size(Cases); ++i)
        EXPECT_EQ(answers.adus[i], Wrapped(static_cast<uint16_t>(firstTransaction + i), Cases[i].answer))
            << Cases[i].name;
}

}  // namespace

TEST(ModbusTcpServer, EachRequestWrappedIsAnsweredAndReadBackWhole)
{
    Server server;
    ASSERT_NE(server.Port(), 0u) << "the server did not start";
    std::string error;
    const std::unique_ptr<TcpLine> line = OpenTcpLine("127.0.0.1", server.Port(), error);
    ASSERT_TRUE(line) << error;
    Answers answers;
    MbapReader reader(answers);

    // One at a time, as a master polls.
    constexpr uint16_t First = 1;
    for (size_t i = 0; i < std::size(Cases); ++i) {
        const Bytes request = Wrapped(static_cast<uint16_t>(First + i), Cases[i].typed);
        ASSERT_TRUE(line->Write(request.data(), request.size(), error)) << error;
        ReadAdus(*line, reader, answers, i + 1);
    }
    ExpectAnswers(answers, First);

    // All in one segment, the id going round past FFFF: answered in order,
    // however they come back.
    constexpr uint16_t Wrapping = 0xFFFC;
    Bytes merged;
    for (size_t i = 0; i < std::size(Cases); ++i) {
        const Bytes request = Wrapped(static_cast<uint16_t>(Wrapping + i), Cases[i].typed);
        merged.insert(merged.end(), request.begin(), request.end());
    }
    answers.adus.clear();
    ASSERT_TRUE(line->Write(merged.data(), merged.size(), error)) << error;
    ReadAdus(*line, reader, answers, std::size(Cases));
    ExpectAnswers(answers, Wrapping);
    EXPECT_EQ(reader.Held(), 0u);
}

// The server's answers, as RTU frames, read by the recovery and described
// with their requests' addresses.
TEST(ModbusTcpServer, AnswersAreDescribedAsTheirRtuFrames)
{
    Server server;
    ASSERT_NE(server.Port(), 0u) << "the server did not start";
    std::string error;
    const std::unique_ptr<TcpLine> line = OpenTcpLine("127.0.0.1", server.Port(), error);
    ASSERT_TRUE(line) << error;

    struct Lines : RtuItemSink {
        std::vector<std::string> described;
        void OnRtuItem(const RtuItem& item) override
        {
            char text[RtuDescriptionCapacity];
            described.emplace_back(RtuStatusWord(item.status));
            described.back() += " " + std::string(text, DescribeRtuItem(item, text));
        }
    } lines;
    RtuFrameScanner scanner(lines);
    Answers answers;
    MbapReader reader(answers);
    const char* asked[] = { "11 03 00 00 00 03", "11 03 00 1E 00 0A" };
    for (size_t i = 0; i < std::size(asked); ++i) {
        const Bytes request = Wrapped(static_cast<uint16_t>(i), asked[i]);
        ASSERT_TRUE(line->Write(request.data(), request.size(), error)) << error;
        ReadAdus(*line, reader, answers, i + 1);
        ASSERT_EQ(answers.adus.size(), i + 1) << asked[i];
        for (const Bytes* adu : { &request, static_cast<const Bytes*>(&answers.adus[i]) }) {
            unsigned char frame[RtuMaxFrame];
            scanner.Feed(frame, MbapToRtuFrame(adu->data(), adu->size(), frame));
        }
    }
    scanner.Finish();
    EXPECT_EQ(lines.described, (std::vector<std::string>{
                                   "ok slave 17 request read holding registers: start 0, quantity 3",
                                   "ok slave 17 answer read holding registers: 3 registers from 0: 0064 0065 0066",
                                   "ok slave 17 request read holding registers: start 30, quantity 10",
                                   "ok slave 17 exception read holding registers: illegal data address",
                               }));
}
