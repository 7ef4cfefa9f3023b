/*
 * Covers OpenComPort opening a named port through a ScriptedSerialOpener and applying baud rate,
 * data bits, stop bits and a parity text. The parity text is a word, optionally followed by "|"
 * and a number; per the cases, the number drives parity checking, flow control and the DTR and RTS
 * lines. Every call reports through the PortReport: failures name the path, and a successful open
 * echoes its settings as "OpenComPort(path,baud,bits,stop,parity)". The fixture gathers these
 * reports in messages.
 */
#include "serial/OpenComPort.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fakes/ScriptedSerialPort.h"
#include "fakes/VirtualClock.h"

namespace dravensil {
namespace {

const std::string kPath = "\\\\.\\COM7";

class OpenComPortTest : public ::testing::Test {
protected:
    // Defaults to 9600 baud, 8 data bits and one stop bit, the values most expected messages show.
    std::unique_ptr<SerialPort> open(const std::string& parity, float stopBits = 1.0F,
                                     std::uint32_t baud = 9600, std::uint8_t dataBits = 8) {
        return OpenComPort(opener, report, kPath, baud, dataBits, stopBits, parity);
    }

    VirtualClock clock;
    ScriptedSerialOpener opener{clock};
    std::vector<std::string> messages;
    PortReport report = [this](std::string_view m) { messages.emplace_back(m); };
};

TEST_F(OpenComPortTest, OpenFailuresNameThePathAndGiveNoPort) {
    struct Case {
        int errorCode;
        const char* message;
    };
    // Error 2 reads as "not exist" and 5 as "used"; any other code is printed in brackets.
    const Case cases[] = {
        {2, "\\\\.\\COM7 not exist!"},
        {5, "\\\\.\\COM7 used!"},
        {13, "\\\\.\\COM7 Error[13]!"},
        {1450, "\\\\.\\COM7 Error[1450]!"},
    };
    for (const auto& c : cases) {
        messages.clear();
        opener.failOpens(kPath, c.errorCode);
        EXPECT_EQ(open("EVEN|130"), nullptr) << c.errorCode;
        EXPECT_EQ(messages, std::vector<std::string>{c.message}) << c.errorCode;
    }
}

TEST_F(OpenComPortTest, UnknownAndAlreadyHeldPortsAreReported) {
    // A path the opener was never given fails as error 2. Once the port exists, a second open
    // while the first is held fails as "used".
    EXPECT_EQ(open("NONE"), nullptr);
    ASSERT_EQ(messages.size(), 1U);
    EXPECT_EQ(messages[0], "\\\\.\\COM7 not exist!");

    opener.port(kPath);
    auto first = open("NONE");
    ASSERT_NE(first, nullptr);
    messages.clear();
    EXPECT_EQ(open("NONE"), nullptr);
    EXPECT_EQ(messages, std::vector<std::string>{"\\\\.\\COM7 used!"});
}

// What one parity text does to the line, starting from a line whose parity check is on, whose
// flow control is XON/XOFF and whose DTR and RTS are both raised.
struct ParityCase {
    std::string parity;
    Parity expectedParity;
    bool expectedCheck;
    FlowControl expectedFlow;
    bool dtr;
    bool rts;
    std::string messageEnd;
};

TEST_F(OpenComPortTest, ParityWordAndLineControlNumberSetTheLine) {
    // Only upper-case words are recognised; "even" and "Even" fall back to no parity. "|2" and ""
    // leave check and flow as they were, yet "EVEN |2", whose word is not recognised either, still
    // applies its number. 130 and 386 set the same line, an empty number clears flow and check,
    // and Mark and Space add no letter to the message.
    const ParityCase cases[] = {
        {"EVEN|130", Parity::Even, false, FlowControl::CtsRts, true, false, ",E)"},
        {"NONE|64", Parity::None, false, FlowControl::None, false, true, ",N)"},
        {"ODD|1", Parity::Odd, false, FlowControl::XonXoff, false, false, ",O)"},
        {"ODD|195", Parity::Odd, false, FlowControl::XonXoff, true, true, ",O)"},    // mode 3
        {"EVEN|386", Parity::Even, false, FlowControl::CtsRts, true, false, ",E)"},  // & 0xFF
        {"EVEN|66", Parity::Even, false, FlowControl::CtsRts, false, false, ",E)"},  // no RTS
        {"even", Parity::None, true, FlowControl::XonXoff, false, false, ",N)"},
        {"Even", Parity::None, true, FlowControl::XonXoff, false, false, ",N)"},
        {"|2", Parity::None, true, FlowControl::XonXoff, false, false, ",N)"},
        {"", Parity::None, true, FlowControl::XonXoff, false, false, ",N)"},
        {"EVEN|", Parity::Even, false, FlowControl::None, false, false, ",E)"},  // L = 0
        {"Mark", Parity::Mark, true, FlowControl::XonXoff, false, false, ")"},
        {"Space|0", Parity::Space, false, FlowControl::None, false, false, ")"},
        {"\xC5\xBC\xD0\xA3\xD1\xE9", Parity::Even, true, FlowControl::XonXoff, false, false, ",E)"},
        {"\xC6\xE6\xD0\xA3\xD1\xE9|128", Parity::Odd, false, FlowControl::None, true, false, ",O)"},
        {"\xCE\xDE\xD0\xA3\xD1\xE9", Parity::None, true, FlowControl::XonXoff, false, false, ",N)"},
        {"EVEN |2", Parity::None, false, FlowControl::CtsRts, false, false, ",N)"},
    };
    for (const auto& c : cases) {
        ScriptedSerialPort& line = opener.port(kPath);
        LineSettings before;
        before.parity = Parity::Odd;
        before.parityCheck = true;
        before.flow = FlowControl::XonXoff;
        line.applySettings(before);
        line.setDtr(true);
        line.setRts(true);
        messages.clear();

        // port lives for one iteration; its release at the end of the body frees the line so the
        // next case's open is not refused as held.
        auto port = open(c.parity);
        ASSERT_NE(port, nullptr) << c.parity;
        const LineSettings now = line.settings();
        EXPECT_EQ(now.parity, c.expectedParity) << c.parity;
        EXPECT_EQ(now.parityCheck, c.expectedCheck) << c.parity;
        EXPECT_EQ(now.flow, c.expectedFlow) << c.parity;
        EXPECT_EQ(line.dtr(), c.dtr) << c.parity;
        EXPECT_EQ(line.rts(), c.rts) << c.parity;
        ASSERT_EQ(messages.size(), 1U) << c.parity;
        EXPECT_EQ(messages[0], "OpenComPort(\\\\.\\COM7,9600,8,1" + c.messageEnd) << c.parity;
    }
}

TEST_F(OpenComPortTest, StopBitsOtherThanOneOneAndHalfOrTwoKeepThePortsOwn) {
    struct Case {
        float stopBits;
        StopBits expected;
        const char* message;
    };
    // Stop bit values 1, 1.5 and 2 are applied; 0 and 1.2 leave the line's prior Two, while the
    // message echoes the number as passed.
    const Case cases[] = {
        {1.0F, StopBits::One, "OpenComPort(\\\\.\\COM7,19200,7,1,E)"},
        {1.5F, StopBits::OneAndHalf, "OpenComPort(\\\\.\\COM7,19200,7,1.5,E)"},
        {2.0F, StopBits::Two, "OpenComPort(\\\\.\\COM7,19200,7,2,E)"},
        {0.0F, StopBits::Two, "OpenComPort(\\\\.\\COM7,19200,7,0,E)"},
        {1.2F, StopBits::Two, "OpenComPort(\\\\.\\COM7,19200,7,1.2,E)"},
    };
    for (const auto& c : cases) {
        ScriptedSerialPort& line = opener.port(kPath);
        LineSettings before;
        before.stopBits = StopBits::Two;
        line.applySettings(before);
        messages.clear();

        auto port = open("EVEN", c.stopBits, 19200, 7);
        ASSERT_NE(port, nullptr);
        EXPECT_EQ(line.settings().stopBits, c.expected) << c.stopBits;
        EXPECT_EQ(line.settings().baudRate, 19200U);
        EXPECT_EQ(line.settings().dataBits, 7);
        EXPECT_EQ(messages, std::vector<std::string>{c.message});
    }
}

TEST_F(OpenComPortTest, WithoutLineControlNumberTheFlowFieldsAreLeftUnset) {
    ScriptedSerialPort& line = opener.port(kPath);
    // Without a line-control number the applied settings leave flow and parityCheck empty, so the
    // port keeps its own, while parity is still set.
    auto port = open("EVEN");
    ASSERT_NE(port, nullptr);
    ASSERT_FALSE(line.appliedSettings().empty());
    const LineSettings asked = line.appliedSettings().back();
    EXPECT_FALSE(asked.flow.has_value());
    EXPECT_FALSE(asked.parityCheck.has_value());
    EXPECT_EQ(asked.parity, Parity::Even);
}

TEST_F(OpenComPortTest, RefusedSettingsAndModemLinesStillGiveAnOpenPort) {
    ScriptedSerialPort& line = opener.port(kPath);
    // Refused settings and refused modem-line calls do not fail the open, and the one report is
    // still made.
    line.refuseSettings();
    line.refuseModemLines();
    auto port = open("EVEN|130");
    EXPECT_NE(port, nullptr);
    EXPECT_TRUE(line.isOpen());
    EXPECT_EQ(messages.size(), 1U);
}

TEST_F(OpenComPortTest, WorksWithoutAReport) {
    opener.port(kPath);
    // With an empty PortReport both the success and the later held-port failure run through.
    auto held = OpenComPort(opener, PortReport{}, kPath, 9600, 8, 1.0F, "NONE");
    EXPECT_NE(held, nullptr);
    EXPECT_EQ(OpenComPort(opener, PortReport{}, kPath, 9600, 8, 1.0F, "NONE"), nullptr);
}

}  // namespace
}  // namespace dravensil
