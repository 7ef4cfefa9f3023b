/*
 * Checks how ParseAddonEntry turns one text entry into an AddonInfo for the four addon kinds:
 * semicolon address lists, hex request frames with and without CRC, and keyword calls. The helpers
 * read the parsed payload back and take head1 as its byte count: addressesOf joins byte pairs into
 * addresses, and requestOf copies the raw bytes. Each case checks the enabled flag and, where an
 * AddonInfo comes back, its payload. One test first reads its entry from a system.ini through
 * ReadAddonEntry, and the last feeds malformed values to every kind to check that head1 stays
 * within the payload.
 */
#include "config/AddonInfo.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "platform/IniFile.h"
#include "platform/TextCodec.h"
#include "platform/files/IniFiles.h"
#include "unit/devtable/TempDir.h"

namespace dravensil {
namespace {

// Reads head1 bytes of payload as big-endian 16-bit addresses, two bytes each; for example, the
// bytes 0x00 0x14 give 20.
std::vector<int> addressesOf(const AddonInfo& info) {
    std::vector<int> out;
    for (std::size_t i = 0; i < info.head1; i += 2) {
        out.push_back(info.payload[i] << 8 | info.payload[i + 1]);
    }
    return out;
}

// Copies exactly head1 payload bytes, widened to int so that the expectations can be written as
// plain numbers.
std::vector<int> requestOf(const AddonInfo& info) {
    return {info.payload, info.payload + info.head1};
}

// One address-list case: the entry text, the base taken off each address, whether the entry is
// enabled, and the addresses expected in the payload.
struct AddressCase {
    const char* value;
    std::uint16_t addressBase;
    bool enabled;
    std::vector<int> addresses;
};

TEST(AddonAddressList, ItemsRangesAndTheUnterminatedTail) {
    // Only items closed by a semicolon count, so the trailing 30 is dropped and a lone "10" leaves
    // nothing and is disabled. A range such as 20-22 expands inclusively, and base 1 lowers each
    // address by one (with base 1, both 0 and 1 give 0). An empty item ends the list, so "5;;7;"
    // keeps only 5 and ";10;20;" keeps nothing. A descending range disables the entry, and -1
    // comes out as 65535.
    const AddressCase cases[] = {
        {"10;20-22;30", 0, true, {10, 20, 21, 22}},
        {"10;20-22;30", 1, true, {9, 19, 20, 21}},
        {"0;1;", 1, true, {0, 0}},
        {";10;20;", 0, false, {}},
        {"10", 0, false, {}},
        {"", 0, false, {}},
        {"22-20;", 0, false, {}},
        {"5;;7;", 0, true, {5}},
        {"-1;", 0, true, {65535}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        const AddonParse p = ParseAddonEntry(kAreaAddressList, c.value, c.addressBase);
        EXPECT_EQ(p.enabled, c.enabled);
        // A disabled entry may still carry an AddonInfo; when it does, its selector must be 0 and
        // its address list must match, which for the disabled rows means empty.
        if (p.info) {
            EXPECT_EQ(p.info->head0, 0);
            EXPECT_EQ(addressesOf(*p.info), c.addresses);
        }
    }
}

TEST(AddonAddressList, KeepsTheFirstHundredAddressesAlsoInsideARange) {
    std::string value;
    for (int a = 0; a < 150; ++a)
        value += std::to_string(a) + ";";
    // 150 single addresses are written, but only the first hundred are kept: head1 counts bytes,
    // so 100 addresses give 200 and the last one is 99.
    AddonParse p = ParseAddonEntry(kAreaAddressList, value, 0);
    ASSERT_TRUE(p.enabled);
    EXPECT_EQ(p.info->head1, 200);
    EXPECT_EQ(addressesOf(*p.info).back(), 99);

    // A range is cut at the same hundred addresses rather than being expanded to two billion.
    p = ParseAddonEntry(kAreaAddressList, "0-2000000000;", 0);
    ASSERT_TRUE(p.enabled);
    EXPECT_EQ(p.info->head1, 200);
}

TEST(AddonHexRequest, DigitRules) {
    // Hex digits pair into bytes regardless of case and spaces, so "0 1 0 3" still gives 01 03. An
    // odd last digit is dropped: "0103000A0" ends at 0x0A, and "7" gives no byte. In "zz1g" each
    // non-hex character counts as a 0 digit, which gives 00 and 10.
    struct Case {
        const char* value;
        std::vector<int> bytes;
    } cases[] = {
        {"01 03 00 00 00 0a", {0x01, 0x03, 0x00, 0x00, 0x00, 0x0A}},
        {"0103000A0", {0x01, 0x03, 0x00, 0x0A}},
        {"0 1 0 3", {0x01, 0x03}},
        {"zz1g", {0x00, 0x10}},
        {"7", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        // Both raw-frame kinds, with and without CRC, must read the request text the same way.
        for (std::int32_t kind : {kAreaRawFrameCrc, kAreaRawFrame}) {
            const AddonParse p = ParseAddonEntry(kind, c.value, 0);
            ASSERT_TRUE(p.enabled);
            EXPECT_EQ(requestOf(*p.info), c.bytes);
        }
    }
    // Only an empty text is refused; a text with no complete byte, such as "7", stays enabled with
    // zero bytes.
    EXPECT_FALSE(ParseAddonEntry(kAreaRawFrame, "", 0).enabled);
}

TEST(AddonHexRequest, RefusesARequestLongerThanTheBuffer) {
    // Each pair of 'F' is one byte. 400 digits give 200 bytes, and 401 give the same 200 with the
    // odd digit dropped, so both are accepted. 402 digits ask for 201 bytes and are refused.
    EXPECT_TRUE(ParseAddonEntry(kAreaRawFrame, std::string(400, 'F'), 0).enabled);
    EXPECT_TRUE(ParseAddonEntry(kAreaRawFrame, std::string(401, 'F'), 0).enabled);
    const AddonParse p = ParseAddonEntry(kAreaRawFrame, std::string(402, 'F'), 0);
    EXPECT_FALSE(p.enabled);
}

TEST(AddonHexRequest, AnEntryInDoubleQuotesIsReadWithoutThem) {
    const TempDir report;
    {
        std::ofstream out(report.file("system.ini"), std::ios::binary);
        // The value is stored quoted, with CRLF line ends, under key D0001 of section
        // DevnoAddonInfo.
        out << "[DevnoAddonInfo]\r\nD0001=\"01 03 00 00 00 0A\"\r\n";
    }
    IniFiles ini;
    // Index 0 reads key D0001, and the double quotes around the value are stripped before it
    // reaches the parser.
    const std::string value = ReadAddonEntry(ini, report.file(""), 0);
    EXPECT_EQ(value, "01 03 00 00 00 0A");
    const AddonParse p = ParseAddonEntry(kAreaRawFrame, value, 0);
    ASSERT_TRUE(p.enabled);
    EXPECT_EQ(requestOf(*p.info), (std::vector<int>{0x01, 0x03, 0x00, 0x00, 0x00, 0x0A}));
}

TEST(AddonKeyword, RegisterTableBounds) {
    // Leading spaces and lower case are accepted in the keyword.
    AddonParse p = ParseAddonEntry(kAreaKeyword, "  mb_readrtable_jinting(100,225,7)", 0);
    ASSERT_TRUE(p.enabled);
    const AddonInfo& info = *p.info;
    EXPECT_EQ(info.head0, static_cast<int>(KeywordSelector::RegisterTable));
    // Start and end are stored big-endian at bytes 2-3 and 4-5, the register count at byte 6, and
    // the last argument big-endian at bytes 7-8; the count is 225 - 100 + 1 = 126.
    EXPECT_EQ(addonByte(info, 2) << 8 | addonByte(info, 3), 100);
    EXPECT_EQ(addonByte(info, 4) << 8 | addonByte(info, 5), 225);
    EXPECT_EQ(addonByte(info, 6), 126);
    EXPECT_EQ(addonByte(info, 7) << 8 | addonByte(info, 8), 7);

    // Refused in turn: a span of 127 registers (100..226), an end before the start, a missing
    // third argument and an empty first argument.
    EXPECT_FALSE(ParseAddonEntry(kAreaKeyword, "MB_READRTABLE_JINTING(100,226,7)", 0).enabled);
    EXPECT_FALSE(ParseAddonEntry(kAreaKeyword, "MB_READRTABLE_JINTING(100,99,7)", 0).enabled);
    EXPECT_FALSE(ParseAddonEntry(kAreaKeyword, "MB_READRTABLE_JINTING(100,120)", 0).enabled);
    EXPECT_FALSE(ParseAddonEntry(kAreaKeyword, "MB_READRTABLE_JINTING(,120,1)", 0).enabled);
}

TEST(AddonKeyword, BlockReadAndClock) {
    AddonParse p = ParseAddonEntry(kAreaKeyword, "MB_M9REGISTER_GAOXINDONGFANG(259)", 0);
    ASSERT_TRUE(p.enabled);
    EXPECT_EQ(p.info->head0, static_cast<int>(KeywordSelector::BlockRead));
    // Only the low byte of 259 (0x0103), which is 3, is found at byte 2.
    EXPECT_EQ(addonByte(*p.info, 2), 3);

    // Empty parentheses are enough for SetClock, but a missing closing parenthesis refuses it.
    p = ParseAddonEntry(kAreaKeyword, "mb_mtnsx_setclock()", 0);
    ASSERT_TRUE(p.enabled);
    EXPECT_EQ(p.info->head0, static_cast<int>(KeywordSelector::SetClock));
    EXPECT_FALSE(ParseAddonEntry(kAreaKeyword, "MB_MTNSX_SETCLOCK(", 0).enabled);
    // An unknown keyword is disabled, yet an AddonInfo still comes back, with selector 0.
    p = ParseAddonEntry(kAreaKeyword, "SOMETHING_ELSE()", 0);
    EXPECT_FALSE(p.enabled);
    ASSERT_TRUE(p.info);
    EXPECT_EQ(p.info->head0, 0);
}

TEST(AddonKeyword, EventTextsUpperCasedWithGbkTrailBytesKept) {
    // "乤" is 81 61 in GBK: its trail byte is an "a" that upper-casing must leave alone.
    const std::string gbk = *utf8ToGbk("mb_dl_readsdmsoe(st1乤,alarm高)");
    // The GBK bytes go in as they are, and both arguments come back upper-cased in the payload at
    // kEventText1At and kEventText2At.
    AddonParse p = ParseAddonEntry(kAreaKeyword, gbk, 0);
    ASSERT_TRUE(p.enabled);
    EXPECT_EQ(p.info->head0, static_cast<int>(KeywordSelector::EventRecords));
    const char* t1 = reinterpret_cast<const char*>(&addonByte(*p.info, kEventText1At));
    const char* t2 = reinterpret_cast<const char*>(&addonByte(*p.info, kEventText2At));
    EXPECT_EQ(gbkToUtf8Lossy(t1), "ST1乤");
    EXPECT_EQ(gbkToUtf8Lossy(t2), "ALARM高");

    EXPECT_FALSE(ParseAddonEntry(kAreaKeyword, "MB_DL_READSDMSOE(A,)", 0).enabled);  // 20 chars
    // An empty first text is refused like an empty second one; the first text may be 100
    // characters long but not 101.
    EXPECT_FALSE(ParseAddonEntry(kAreaKeyword, "MB_DL_READSDMSOE(,BBBB)", 0).enabled);
    EXPECT_FALSE(
        ParseAddonEntry(kAreaKeyword, "MB_DL_READSDMSOE(" + std::string(101, 'A') + ",B)", 0)
            .enabled);
    EXPECT_TRUE(
        ParseAddonEntry(kAreaKeyword, "MB_DL_READSDMSOE(" + std::string(100, 'A') + ",B)", 0)
            .enabled);
}

// Values that are empty, made only of separators, overlong, non-ASCII or unclosed keywords, each
// at most about 600 bytes, are fed to every addon kind with base 1. Whatever is parsed, head1 must
// stay within kAddonPayloadSize.
TEST(AddonEntry, MalformedValuesNeverOverrun) {
    const std::string corpus[] = {
        "",
        ";",
        ";;;;",
        "----",
        "-;-;-",
        std::string(599, ';'),
        std::string(599, '9') + ";",
        "\xff\xfe\x80;\x81",
        "MB_DL_READSDMSOE(" + std::string(580, ','),
        "MB_READRTABLE_JINTING(" + std::string(570, '9'),
        std::string(599, '\xA1'),
    };
    for (const std::string& value : corpus) {
        for (std::int32_t kind :
             {kAreaAddressList, kAreaRawFrameCrc, kAreaRawFrame, kAreaKeyword}) {
            const AddonParse p = ParseAddonEntry(kind, value, 1);
            if (p.info) {
                EXPECT_LE(p.info->head1, kAddonPayloadSize);
            }
        }
    }
}

}  // namespace
}  // namespace dravensil
