/*
 * Tests the Telnet codec: escaping outgoing data, the incremental decoder that splits a byte
 * stream into data and events, and option negotiation kept in Options under a Policy. Decoding is
 * checked by feeding the same stream in chunks of every size, so the state the Decoder carries
 * between calls must give the same result as a single call. The negotiation tests walk through
 * requests, answers and peer offers step by step. At each step they check the bytes to send back
 * and the resulting OptionState. They also check that a repeated or already settled message gets
 * no reply, so the two sides cannot loop.
 */
#include "platform/TelnetCodec.h"

#include <gtest/gtest.h>

#include <vector>

namespace dravensil::telnet {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(TelnetEscape, DoublesEveryIacAndNothingElse) {
    Bytes out{0x01};
    // Each 0xFF is doubled and other bytes pass through unchanged; the output is appended after
    // what out already holds.
    appendEscaped(out, Bytes{0xFF, 0x00, 0x0D, 0xFF, 0xFF, 0xFE});
    EXPECT_EQ(out, (Bytes{0x01, 0xFF, 0xFF, 0x00, 0x0D, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE}));
}

// Decodes in chunks of every size, so that each split point is crossed.
void decodeInChunks(const Bytes& stream, std::size_t chunk, Bytes& data,
                    std::vector<Event>& events) {
    // One Decoder spans all the chunks and carries partial commands and subnegotiations from one
    // call to the next.
    Decoder decoder;
    for (std::size_t i = 0; i < stream.size(); i += chunk) {
        // The last chunk is shorter when chunk does not divide the size: the 22-byte stream in
        // chunks of 5 ends with 2 bytes.
        const std::size_t n = std::min(chunk, stream.size() - i);
        decode(decoder, std::span<const std::uint8_t>(stream.data() + i, n), data, events);
    }
}

TEST(TelnetDecode, SeparatesDataNegotiationsAndSubnegotiationsAtAnySplit) {
    const Bytes stream{0x01, kIac, kIac,
                       0x02,                        // escaped 0xFF
                       kIac, kDo,  kOptionComPort,  // negotiation
                       0x03, kIac, 241,             // NOP dropped
                       kIac, kSb,  kOptionComPort,
                       101,  0,    0,
                       kIac, kIac, 0x80,  // SB, 0xFF inside
                       kIac, kSe,  0x04};
    // chunk runs from 1 up to the whole 22 bytes, so every split point is hit, including inside
    // IAC pairs and inside the subnegotiation.
    for (std::size_t chunk = 1; chunk <= stream.size(); ++chunk) {
        Bytes data;
        std::vector<Event> events;
        decodeInChunks(stream, chunk, data, events);
        EXPECT_EQ(data, (Bytes{0x01, 0xFF, 0x02, 0x03, 0x04})) << chunk;
        ASSERT_EQ(events.size(), 2U) << chunk;
        EXPECT_EQ(events[0].command, kDo);
        EXPECT_EQ(events[0].option, kOptionComPort);
        EXPECT_EQ(events[1].command, kSb);
        EXPECT_EQ(events[1].option, kOptionComPort);
        // The doubled IAC inside the subnegotiation becomes a single 0xFF in the payload, and the
        // closing IAC SE is not part of it.
        EXPECT_EQ(events[1].payload, (Bytes{101, 0, 0, 0xFF, 0x80}));
    }
}

TEST(TelnetDecode, OverlongSubnegotiationIsDroppedAndDataAfterItKept) {
    Bytes stream{kIac, kSb, kOptionComPort};
    // The payload is 10 bytes over kMaxSubnegotiation, so the decoder discards it and emits no
    // event. It then resumes with plain data after IAC SE.
    stream.insert(stream.end(), kMaxSubnegotiation + 10, 0x55);
    stream.insert(stream.end(), {kIac, kSe, 0x07});
    Bytes data;
    std::vector<Event> events;
    decodeInChunks(stream, 7, data, events);
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(data, Bytes{0x07});
}

TEST(TelnetDecode, CommandInsideSubnegotiationEndsItAndIsTaken) {
    // No IAC SE ends this subnegotiation. The IAC WILL inside closes it with the bytes read so far
    // and is then handled as a negotiation of its own.
    const Bytes stream{kIac, kSb, kOptionComPort, 105, 1, kIac, kWill, kOptionBinary, 0x09};
    Bytes data;
    std::vector<Event> events;
    decodeInChunks(stream, stream.size(), data, events);
    ASSERT_EQ(events.size(), 2U);
    EXPECT_EQ(events[0].payload, (Bytes{105, 1}));
    EXPECT_EQ(events[1].command, kWill);
    EXPECT_EQ(data, Bytes{0x09});
}

TEST(TelnetOptions, RequestsAreSentOnceAndTheirAnswersNotAnswered) {
    Options options;
    const Policy policy = serialLinePolicy(Role::Client);
    // The first request sends IAC WILL and sets local to WantYes; a second request while it is
    // pending sends nothing.
    EXPECT_EQ(requestLocal(options, kOptionComPort), (Bytes{kIac, kWill, kOptionComPort}));
    EXPECT_TRUE(requestLocal(options, kOptionComPort).empty());
    EXPECT_EQ(options.local[kOptionComPort], OptionState::WantYes);
    // The peer's DO answers our pending request, so it is taken without reply and the state
    // becomes Yes; a repeated DO is also silent.
    EXPECT_TRUE(answerOption(options, policy, kDo, kOptionComPort).empty());
    EXPECT_EQ(options.local[kOptionComPort], OptionState::Yes);
    EXPECT_TRUE(answerOption(options, policy, kDo, kOptionComPort).empty());

    EXPECT_EQ(requestRemote(options, kOptionBinary), (Bytes{kIac, kDo, kOptionBinary}));
    // A WONT in answer to our DO is a refusal: nothing is sent back and remote becomes No.
    EXPECT_TRUE(answerOption(options, policy, kWont, kOptionBinary).empty());  // refused
    EXPECT_EQ(options.remote[kOptionBinary], OptionState::No);
}

TEST(TelnetOptions, PeerOffersAreAgreedOrRefusedByPolicyAndWithdrawalsAcknowledged) {
    Options options;
    const Policy policy = serialLinePolicy(Role::Client);
    // The client refuses the server's echo and unknown options and accepts binary both ways. It
    // stays silent whenever the state would not change, so an answered or repeated message is
    // never answered again.
    const struct {
        std::uint8_t command;
        std::uint8_t option;
        Bytes answer;
    } steps[] = {
        {kWill, kOptionEcho, {kIac, kDont, kOptionEcho}},      // the server's echo: no
        {kWill, kOptionBinary, {kIac, kDo, kOptionBinary}},    // binary: yes
        {kWill, kOptionBinary, {}},                            // already: silence
        {kDo, kOptionBinary, {kIac, kWill, kOptionBinary}},    // our binary: yes
        {kDo, kOptionEcho, {kIac, kWont, kOptionEcho}},        // our echo: no
        {kWont, kOptionBinary, {kIac, kDont, kOptionBinary}},  // withdrawn: acknowledged
        {kWont, kOptionBinary, {}},                            // again: silence
        {kDont, kOptionBinary, {kIac, kWont, kOptionBinary}},  // ours withdrawn
        {kDont, kOptionEcho, {}},                              // never on: silence
        {kDo, kOptionEcho, {}},                                // refused before: silence
        {kWill, kOptionEcho, {}},                              // the same for the server's
        {kDo, 99, {kIac, kWont, 99}},                          // unknown: refused once
        {kDo, 99, {}},                                         // and never again
    };
    for (const auto& step : steps) {
        EXPECT_EQ(answerOption(options, policy, step.command, step.option), step.answer)
            << int(step.command) << " " << int(step.option);
    }
    // Fresh options under the server policy accept the peer's offer of the COM port option but
    // refuse to enable it on the server's own side.
    Options server;
    EXPECT_EQ(answerOption(server, serialLinePolicy(Role::Server), kWill, kOptionComPort),
              (Bytes{kIac, kDo, kOptionComPort}));
    EXPECT_EQ(answerOption(server, serialLinePolicy(Role::Server), kDo, kOptionComPort),
              (Bytes{kIac, kWont, kOptionComPort}));
}

}  // namespace
}  // namespace dravensil::telnet
