/*
 * Tests the byte format the host link puts on its sockets. A request is a header of magic, type,
 * dwData and length, followed by the payload; a reply is a fixed-size magic, status and signed
 * result. Titles are escaped into file names. Encoding is checked byte for byte, and decoding must
 * refuse each malformed size, magic or length.
 */
#include "platform/HostLinkWire.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace dravensil::hostwire {
namespace {

std::vector<std::uint8_t> bytes(std::initializer_list<int> values) {
    std::vector<std::uint8_t> out;
    for (const int v : values) {
        out.push_back(static_cast<std::uint8_t>(v));
    }
    return out;
}

TEST(HostLinkWire, RequestHeaderIsLittleEndianBehindTheMagic) {
    const std::vector<std::uint8_t> payload = bytes({0xAA, 0xBB, 0xCC});
    const auto packet = encodeRequest(RequestType::CopyData, 711211, payload);
    ASSERT_TRUE(packet);
    // Fields are little-endian, so the length 3 appears as 03 00 00 00, and dwData takes eight
    // bytes.
    const auto expected = bytes({0x4B, 0x48, 0x4C, 0x31,                          // magic
                                 0x01, 0x00, 0x00, 0x00,                          // type
                                 0x2B, 0xDA, 0x0A, 0x00, 0x00, 0x00, 0x00, 0x00,  // dwData
                                 0x03, 0x00, 0x00, 0x00,                          // length
                                 0xAA, 0xBB, 0xCC});
    EXPECT_EQ(*packet, expected);

    const auto request = decodeRequest(*packet);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->type, 1u);
    EXPECT_EQ(request->dwData, 711211u);
    EXPECT_EQ(std::vector<std::uint8_t>(request->payload.begin(), request->payload.end()), payload);
}

// A payload of exactly kMaxPayload bytes encodes and decodes whole, while one byte more gives no
// packet at all.
TEST(HostLinkWire, PayloadLimitIsInclusive) {
    const std::vector<std::uint8_t> largest(kMaxPayload, 0x5A);
    const auto packet = encodeRequest(RequestType::CopyData, 1, largest);
    ASSERT_TRUE(packet);
    ASSERT_TRUE(decodeRequest(*packet));
    EXPECT_EQ(decodeRequest(*packet)->payload.size(), kMaxPayload);

    const std::vector<std::uint8_t> tooLarge(kMaxPayload + 1, 0x5A);
    EXPECT_FALSE(encodeRequest(RequestType::CopyData, 1, tooLarge));
}

TEST(HostLinkWire, UnknownTypeStillDecodes) {
    // decodeRequest keeps any type number and leaves the receiver to answer unknown ones.
    auto packet = *encodeRequest(RequestType::Ping, 0, {});
    packet[4] = 9;
    const auto request = decodeRequest(packet);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->type, 9u);
}

struct BadPacket {
    const char* what;
    std::vector<std::uint8_t> packet;
};

TEST(HostLinkWire, MalformedRequestsAreRejected) {
    const auto good = *encodeRequest(RequestType::CopyData, 7, bytes({1, 2, 3, 4}));
    auto wrongMagic = good;
    // lengthTooLarge sets bytes 16 and 18, giving 0x00010001, 65537, with no payload. hugeLength
    // sets the length's top byte, so it reads 0xFF000004.
    wrongMagic[3] = '2';
    auto lengthTooLarge = *encodeRequest(RequestType::CopyData, 7, {});
    lengthTooLarge[16] = 0x01;
    lengthTooLarge[18] = 0x01;  // 65537
    auto lengthShort = good;
    lengthShort[16] = 3;
    auto lengthLong = good;
    lengthLong[16] = 5;
    auto hugeLength = good;
    hugeLength[19] = 0xFF;

    // Nineteen bytes is one short of the 20-byte header.
    const std::vector<BadPacket> cases{
        {"empty", {}},
        {"shorter than the header", std::vector<std::uint8_t>(good.begin(), good.begin() + 19)},
        {"wrong magic", wrongMagic},
        {"length above the limit", lengthTooLarge},
        {"length below the bytes sent", lengthShort},
        {"length beyond the bytes sent", lengthLong},
        {"length with the top byte set", hugeLength},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(decodeRequest(c.packet)) << c.what;
    }
}

TEST(HostLinkWire, ReplyCarriesStatusAndSignedResult) {
    // The reply is 16 bytes: magic, a 4-byte status and an 8-byte result. -2 is written in two's
    // complement, FE followed by seven FF.
    const auto image = encodeReply({2, -2});
    const auto expected = bytes({0x4B, 0x48, 0x4C, 0x31, 0x02, 0x00, 0x00, 0x00,  //
                                 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
    EXPECT_EQ(std::vector<std::uint8_t>(image.begin(), image.end()), expected);

    const auto reply = decodeReply(image);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 2u);
    EXPECT_EQ(reply->result, -2);
}

TEST(HostLinkWire, MalformedRepliesAreRejected) {
    const auto image = encodeReply({0, 1});
    std::vector<std::uint8_t> longer(image.begin(), image.end());
    longer.push_back(0);
    std::vector<std::uint8_t> wrongMagic(image.begin(), image.end());
    wrongMagic[0] = 0;
    // A reply must be exactly 16 bytes, so one byte short or one byte long is refused, as is a
    // changed magic.
    EXPECT_FALSE(decodeReply(std::span(image.data(), image.size() - 1)));
    EXPECT_FALSE(decodeReply(longer));
    EXPECT_FALSE(decodeReply(wrongMagic));
}

struct TitleCase {
    std::string title;
    std::string fileName;
};

TEST(HostLinkWire, TitlesEscapePercentAndSlashOnly) {
    // Only '%' and '/' are escaped, to %25 and %2F. Because '%' itself is escaped, "%2F" becomes
    // "%252F" and decodes back unchanged. Other bytes, UTF-8 included, pass through.
    const std::vector<TitleCase> cases{
        {"工业数据监控系统...", "工业数据监控系统..."},
        {"[Communications data information]......", "[Communications data information]......"},
        {"a/b", "a%2Fb"},
        {"100%", "100%25"},
        {"%2F", "%252F"},
        {"/%/", "%2F%25%2F"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(encodeTitle(c.title), c.fileName) << c.title;
        EXPECT_EQ(decodeTitle(c.fileName), c.title) << c.fileName;
    }
    // Decoding turns back only the two known escapes, in either hex case: %2f becomes '/' while
    // %41 stays as written.
    EXPECT_EQ(decodeTitle("%41%2f"), "%41/");
}

}  // namespace
}  // namespace dravensil::hostwire
