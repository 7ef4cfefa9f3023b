/*
 * Tests the serial-port control layer carried over telnet. It covers how line settings become
 * commands, how a command is framed and parsed in each direction, and how an exchange pairs the
 * peer's answers with what was asked and updates the known line. Encoded commands also go through
 * the telnet decoder, so framing and parsing are checked together.
 */
#include "platform/ComPortControl.h"

#include <gtest/gtest.h>

#include "platform/TelnetCodec.h"

namespace dravensil::comport {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(ComPortCommands, LineSettingsBecomeCommandsInOrderOnlyForFieldsGiven) {
    LineSettings settings;
    settings.baudRate = 19200;
    settings.dataBits = 7;
    settings.parity = Parity::Even;
    settings.stopBits = StopBits::OneAndHalf;
    settings.parityCheck = false;
    settings.flow = FlowControl::CtsRts;
    // Commands come out in a fixed order: baud, data size, parity, stop size, flow. CtsRts takes
    // two control commands, an outbound hardware one and an inbound none. Even parity is sent as
    // 3, and OneAndHalf stop bits as 3.
    EXPECT_EQ(lineSettingCommands(settings),
              (std::vector<Command>{{kSetBaudRate, 19200},
                                    {kSetDataSize, 7},
                                    {kSetParity, 3},
                                    {kSetStopSize, 3},
                                    {kSetControl, kFlowHardware},
                                    {kSetControl, kInboundFlowNone}}));

    LineSettings some;
    some.parity = Parity::Space;
    some.flow = FlowControl::XonXoff;
    // Only fields that were set become commands. Space parity is sent as 5, and XonXoff takes a
    // single control command.
    EXPECT_EQ(lineSettingCommands(some),
              (std::vector<Command>{{kSetParity, 5}, {kSetControl, kFlowXonXoff}}));
    EXPECT_TRUE(lineSettingCommands(LineSettings{}).empty());
}

TEST(ComPortCommands, EncodingEscapesIacInTheValueAndDecodesBack) {
    const Command baud{kSetBaudRate, 0x0001C2FF};  // a rate whose low byte is 0xFF
    const Bytes client = encode(baud, false);
    // The value goes out high byte first, and its 0xFF byte is doubled so it is not read as the
    // end of the frame. A server's answer (true) carries the command code plus 100, so parity
    // becomes 103.
    EXPECT_EQ(client, (Bytes{0xFF, 0xFA, 44, 1, 0x00, 0x01, 0xC2, 0xFF, 0xFF, 0xFF, 0xF0}));
    EXPECT_EQ(encode({kSetParity, 3}, true), (Bytes{0xFF, 0xFA, 44, 103, 3, 0xFF, 0xF0}));

    // Through the decoder, as a peer sees it.
    telnet::Decoder decoder;
    Bytes data;
    std::vector<telnet::Event> events;
    telnet::decode(decoder, client, data, events);
    ASSERT_EQ(events.size(), 1U);
    // Read as a client's command, the payload gives the same baud command back. Read as a server
    // answer, it is refused because its code is a client's.
    EXPECT_EQ(decode(events[0].payload, false), baud);
    EXPECT_EQ(decode(events[0].payload, true), std::nullopt);  // not a server's answer
}

TEST(ComPortCommands, MalformedPayloadsAreRefused) {
    EXPECT_EQ(decode(Bytes{}, true), std::nullopt);
    EXPECT_EQ(decode(Bytes{101, 0, 0, 37}, true), std::nullopt);  // 3-byte rate
    EXPECT_EQ(decode(Bytes{103, 1, 1}, true), std::nullopt);      // 2-byte parity
    EXPECT_EQ(decode(Bytes{3, 1}, true), std::nullopt);           // a client's command
    // An answer code of 103 with one value byte decodes to a parity command.
    EXPECT_EQ(decode(Bytes{103, 2}, true), (Command{kSetParity, 2}));
}

TEST(ComPortExchange, AnswersMatchInOrderPerCodeAndRefusalsAreNamed) {
    Exchange exchange;
    // kSetControl is asked twice, so its two answers are matched to the two asks in order. A third
    // control answer finds nothing pending.
    ask(exchange, {kSetBaudRate, 19200});
    ask(exchange, {kSetParity, 3});
    ask(exchange, {kSetControl, kFlowHardware});
    ask(exchange, {kSetControl, kInboundFlowNone});
    ask(exchange, {kSetStopSize, 2});
    EXPECT_TRUE(takeAnswer(exchange, {kSetControl, kFlowHardware}));
    EXPECT_TRUE(takeAnswer(exchange, {kSetControl, kInboundFlowNone}));
    EXPECT_FALSE(takeAnswer(exchange, {kSetControl, kFlowNone}));  // nothing left to match
    // An answer with a different value still takes its pending ask (true) but counts as a refusal
    // that lists the server's value. An ask never answered is listed as "no answer". Refusals
    // appear in the order asked.
    EXPECT_TRUE(takeAnswer(exchange, {kSetBaudRate, 9600}));
    EXPECT_TRUE(takeAnswer(exchange, {kSetParity, 3}));
    EXPECT_FALSE(allAnswered(exchange));
    EXPECT_EQ(describeRefusals(exchange),
              "baud rate 19200 (server: 9600), stop bits 2 (no answer)");
    EXPECT_TRUE(takeAnswer(exchange, {kSetStopSize, 2}));
    EXPECT_TRUE(allAnswered(exchange));
}

TEST(ComPortExchange, AnswersUpdateTheKnownLine) {
    LineSettings known;
    // The last answer, 9 data bits, leaves the 7 in place, and kRtsOff leaves the XonXoff flow
    // unchanged. Parity 2 maps to Odd, and stop size 3 to OneAndHalf.
    for (const Command& answer : std::vector<Command>{{kSetBaudRate, 4800},
                                                      {kSetDataSize, 7},
                                                      {kSetParity, 2},
                                                      {kSetStopSize, 3},
                                                      {kSetControl, kFlowXonXoff},
                                                      {kSetControl, kRtsOff},
                                                      {kSetDataSize, 9}}) {
        applyAnswer(answer, known);
    }
    EXPECT_EQ(known.baudRate, 4800U);
    EXPECT_EQ(known.dataBits, 7);
    EXPECT_EQ(known.parity, Parity::Odd);
    EXPECT_EQ(known.stopBits, StopBits::OneAndHalf);
    EXPECT_EQ(known.flow, FlowControl::XonXoff);
}

}  // namespace
}  // namespace dravensil::comport
