/*
 * Drives StandardRead against a scripted serial line and simulated slaves through the PollFixture.
 * Each test puts one device record in the table and opens the port with Start, then calls
 * StandardRead through Read. It then checks the outcome's success flag and prompt text, the record
 * buffer, the frames written and the requests the slaves saw. Covered: splitting into blocks,
 * placing registers and coils, every failure path, station range, data-area overflow and recording
 * of frames.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "PollFixture.h"
#include "reads/StandardRead.h"

namespace dravensil::test {
namespace {

// Every test here reads device 1.
constexpr std::uint16_t kDevice = 1;

class StandardReadTest : public PollFixture {
protected:
    // Read uses ctx, so every test calls Start first; after ctx.reset() a loop must call Start
    // again.
    void Start(const DevDataStruct& rec) {
        table.putDevice(kDevice, rec);
        SetUpPort();
    }
    // The destination is the table's record buffer itself, so tests read the placed bytes back
    // through data().
    void Read() {
        outcome =
            StandardRead(ctx->link, ctx->call(kDevice), DataArea(ctx->table->recordBuffer.data));
    }
    const std::uint8_t* data() { return ctx->table->recordBuffer.data; }

    // Holds the last result for the checks that follow Read.
    DialogueOutcome outcome;

    // The good reply to a read of four registers 1, 2, 3, 4 from station 1.
    static std::vector<std::uint8_t> GoodReply() {
        // The CRC is computed first and the two prefix bytes go in front afterwards, so the CRC
        // does not cover them, just as in the written request checked below.
        auto reply = WithCrc({0x01, 0x03, 0x08, 0, 1, 0, 2, 0, 3, 0, 4});
        reply.insert(reply.begin(), {0x0C, 0x00});
        return reply;
    }
};

// Four registers give eight bytes in the order received, high byte first, from one write and one
// purge.
TEST_F(StandardReadTest, RegistersArePlacedAsReceived) {
    slaves.registers[1] = {0x1234, 0x5678, 0x9ABC, 0xDEF0};
    Start(ReadDevice());
    Read();
    EXPECT_TRUE(outcome.success);
    EXPECT_EQ(outcome.prompt, "Communication.Ok");
    EXPECT_EQ(std::vector<std::uint8_t>(data(), data() + 8),
              (std::vector<std::uint8_t>{0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0}));
    // The request went out behind the radio prefix with the CRC in the Modbus order.
    ASSERT_EQ(line().writes().size(), 1u);
    EXPECT_EQ(line().writes()[0], (std::vector<std::uint8_t>{0x0C, 0x00, 0x01, 0x03, 0x00, 0x00,
                                                             0x00, 0x04, 0x44, 0x09}));
    EXPECT_EQ(line().purgeCount(), 1u);
}

// Image with every third coil set, plus coil 299, so a shifted or skipped byte shows up.
TEST_F(StandardReadTest, ThreeHundredCoilsComeInThreeBlocksOneBytePerCoil) {
    std::vector<std::uint8_t> image(400, 0);
    for (std::size_t i = 0; i < image.size(); ++i)
        image[i] = (i % 3 == 0 || i == 299) ? 1 : 0;
    slaves.coils[1] = image;
    // Kind 0x10 unpacks bits: 300 coils from address 50 go in blocks of 125 at 50, 175 and 300,
    // the last with 50, one byte per coil.
    DevDataStruct rec = ReadDevice(1, 0x10, 300);
    rec.startAddress = 50;
    Start(rec);
    // The 0xEE fill lets the test see that byte 300 is left alone.
    std::memset(ctx->table->recordBuffer.data, 0xEE, kDataAreaSize);
    Read();
    ASSERT_TRUE(outcome.success) << outcome.prompt.value_or("");
    const auto seen = requests();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].address, 50);
    EXPECT_EQ(seen[1].address, 175);
    EXPECT_EQ(seen[2].address, 300);
    EXPECT_EQ(seen[0].quantity, 125);
    EXPECT_EQ(seen[2].quantity, 50);
    for (int i = 0; i < 300; ++i)
        ASSERT_EQ(data()[i], image[50 + i]) << "coil " << i;
    EXPECT_EQ(data()[300], 0xEE);  // nothing placed beyond the area
}

// Three packed bytes ask 24 coils; coils 0 and 2 make 0x05, coil 9 sets bit 1 of the second byte
// (0x02), and coil 23 sets bit 7 of the third (0x80).
TEST_F(StandardReadTest, PackedCoilsStayPackedAtOffsetZero) {
    slaves.coils[1] = {1, 0, 1, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    DevDataStruct rec = ReadDevice(1, 0x1, 3);
    rec.unitSelector = 1;
    Start(rec);
    Read();
    ASSERT_TRUE(outcome.success) << outcome.prompt.value_or("");
    ASSERT_EQ(requests().size(), 1u);
    EXPECT_EQ(requests()[0].quantity, 24);
    EXPECT_EQ(std::vector<std::uint8_t>(data(), data() + 3),
              (std::vector<std::uint8_t>{0x05, 0x02, 0x80}));
}

// Each case has a name for the trace, a script that arms the port given the good reply, and the
// prompt it must end with.
struct FaultCase {
    const char* name;
    std::function<void(ScriptedSerialPort&, const std::vector<std::uint8_t>& good)> script;
    std::string prompt;
};

// Each case builds a fresh opener and port, puts it in ctx->link.port after Start, seeds byte 0
// with 0x77 and then resets ctx.
TEST_F(StandardReadTest, EachFaultEndsWithItsPrompt) {
    const std::vector<FaultCase> cases = {
        {"silence", [](auto& port, auto&) { port.silenceNext(); }, "No.response"},
        {"three bytes at the first look",
         [](auto& port, const auto& good) {
             port.replyNext(ScriptedReply{good, 3, 1});
         },
         "No.response"},
        {"four bytes at the first look",
         [](auto& port, const auto& good) {
             port.replyNext(ScriptedReply{good, 2, 1});
         },
         "No.response"},
        {"exception reply",
         [](auto& port, auto&) {
             // Function 0x83 with code 02; the prompt shows the received header beside the
             // expected [01][03][08].
             auto reply = WithCrc({0x01, 0x83, 0x02});
             reply.insert(reply.begin(), {0x0C, 0x00});
             port.replyNext(reply, 10);
         },
         "Data.Header.error.[01][83][02]<>[01][03][08]"},
        {"reply twice as long",
         [](auto& port, const auto& good) {
             // The good reply sent twice back to back.
             auto twice = good;
             twice.insert(twice.end(), good.begin(), good.end());
             port.replyNext(twice, 10);
         },
         "Receive.timeout.length(25<10)"},
        {"reply cut short", [](auto& port, const auto& good) { port.shortReplyNext(good, 10, 10); },
         "Receive.timeout.length(5<10)"},
        {"crc corrupted",
         [](auto& port, const auto& good) {
             auto bad = good;
             // Flipping every bit of the last byte breaks only the CRC.
             bad.back() ^= 0xFF;
             port.replyNext(bad, 10);
         },
         "CRC.Check.error"},
        {"reply after the time-out",
         [](auto& port, const auto& good) { port.replyNext(good, 150); }, "No.response"},
        {"port fails while sending", [](auto& port, auto&) { port.failNextCall(1); },
         "No.response"},
        {"nothing written", [](auto& port, auto&) { port.refuseWrites(); }, "No.response"},
        {"port fails after the header",
         [](auto& port, const auto& good) {
             port.replyNext(good, 10);
             port.vanishAfterReads(2);  // the set-aside bytes and the header
         },
         "Receive.Exception"},
    };
    for (const FaultCase& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedSerialOpener lines{clock};
        ScriptedSerialPort& port = lines.port(kCom2);
        c.script(port, GoodReply());
        int error = 0;
        Start(ReadDevice());
        ctx->link.port = lines.open(kCom2, error);
        // Sentinel checked after Read, to prove a failed read places nothing.
        ctx->table->recordBuffer.data[0] = 0x77;
        Read();
        EXPECT_FALSE(outcome.success);
        EXPECT_EQ(outcome.prompt, c.prompt);
        EXPECT_EQ(ctx->table->recordBuffer.data[0], 0x77);  // nothing placed
        ctx.reset();
    }
}

// Station 300 (0x12C) is sent as 0x2C and the slave answers as 0x2C, but the header check compares
// the whole station, so the read fails.
TEST_F(StandardReadTest, StationAboveTwoFiftyFiveNeverMatches) {
    slaves.registers[0x2C] = {1, 2, 3, 4};
    Start(ReadDevice(300));
    Read();
    EXPECT_FALSE(outcome.success);
    EXPECT_EQ(requests().at(0).station, 0x2C);
    EXPECT_EQ(outcome.prompt, "Data.Header.error.[2C][03][08]<>[12C][03][08]");
}

// The lengths run from a single byte to far more than a frame; no length may give success or the
// Ok prompt.
TEST_F(StandardReadTest, NoiseNeverSucceedsNorOverruns) {
    for (const std::size_t length : {1u, 5u, 7u, 300u, 1200u, 5000u}) {
        SCOPED_TRACE(length);
        Start(ReadDevice());
        line().garbageNext(length, 10);
        Read();
        EXPECT_FALSE(outcome.success);
        EXPECT_NE(outcome.prompt, "Communication.Ok");
        ctx.reset();
    }
}

// With count 0 no block is planned, nothing is written, and the prompt is not touched.
TEST_F(StandardReadTest, CountZeroSendsNothingAndFails) {
    Start(ReadDevice(1, 0x4, 0));
    Read();
    EXPECT_FALSE(outcome.success);
    EXPECT_TRUE(line().writes().empty());
    EXPECT_EQ(outcome.prompt, std::nullopt);  // the text before stays
}

// The first block is answered and the second is silenced, so the third request is never sent.
TEST_F(StandardReadTest, FailedBlockStopsTheRemainingBlocks) {
    slaves.coils[1] = std::vector<std::uint8_t>(300, 1);
    Start(ReadDevice(1, 0x10, 300));
    line().replyNext(*slaves.answer({0x0C, 0x00, 0x01, 0x01, 0x00, 0x00, 0x00, 0x7D, 0, 0}));
    line().silenceNext();
    Read();
    EXPECT_FALSE(outcome.success);
    EXPECT_EQ(outcome.prompt, "No.response");
    EXPECT_EQ(requests().size(), 2u);
}

// Four blocks fill bytes 0..999, and the fifth is refused before it is sent.
TEST_F(StandardReadTest, AreaBeyondTheDataAreaIsRefusedBeforeItsBlockIsAsked) {
    // 600 registers in blocks of 125: the fifth block would fill bytes 1000..1199.
    Start(ReadDevice(1, 0x4, 600));
    Read();
    EXPECT_FALSE(outcome.success);
    EXPECT_EQ(requests().size(), 4u);
    EXPECT_EQ(outcome.prompt, "Data.Area.overflow(1200>1024)");
}

// Packed bits with selector 3 are undefined, so nothing is sent and the prompt names the selector.
TEST_F(StandardReadTest, UndefinedUnitSelectorIsReported) {
    DevDataStruct rec = ReadDevice(1, 0x1, 4);
    rec.unitSelector = 3;
    Start(rec);
    Read();
    EXPECT_FALSE(outcome.success);
    EXPECT_TRUE(line().writes().empty());
    EXPECT_EQ(outcome.prompt, "Unit.Selector.error(3)");
}

// The sent frame is recorded once, and the reply is recorded in three received pieces, in the
// order it was read.
TEST_F(StandardReadTest, EveryFrameIsRecordedForTheHostAndTheDataLog) {
    host.addWindow(std::string(kCommWindowTitleEnglish));
    registry.reportPath = "/report/";
    slaves.registers[1] = {1, 2, 3, 4};
    DevDataStruct rec = ReadDevice();
    // This option also writes each frame to the data log, checked through ini.
    rec.options = kOptionDataLog;
    Start(rec);
    Read();
    ASSERT_TRUE(outcome.success);
    std::vector<std::string> heads;
    for (const auto& record : host.copyDataWith(kFrameRecordCode)) {
        heads.push_back(record.text().substr(0, record.text().find(':') + 1));
    }
    EXPECT_EQ(heads, (std::vector<std::string>{
                         "[D0002][Dravensil][>>][0010]:", "[D0002][Dravensil][<<][0002]:",
                         "[D0002][Dravensil][<<][0003]:", "[D0002][Dravensil][<<][0013]:"}));
    const auto lines = ini.writes();
    ASSERT_EQ(lines.size(), 4u);
    // Data-log lines leave out the device and driver tags that the host records carry.
    EXPECT_EQ(lines[0].value.substr(0, 14), " [>>][0010]: 0");
    EXPECT_EQ(lines[3].value.substr(0, 13), " [<<][0013]: ");
}

// Adding the window after Start records nothing, in the host or in the data log.
TEST_F(StandardReadTest, WithoutCommWindowNoFrameRecordsAreMade) {
    slaves.registers[1] = {1, 2, 3, 4};
    Start(ReadDevice());
    host.addWindow(std::string(kCommWindowTitleEnglish));  // appears after the thread started
    Read();
    EXPECT_TRUE(outcome.success);
    EXPECT_TRUE(host.copyDataWith(kFrameRecordCode).empty());
    EXPECT_TRUE(ini.writes().empty());
}

}  // namespace
}  // namespace dravensil::test
