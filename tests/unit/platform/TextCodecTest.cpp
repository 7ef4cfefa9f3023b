#include "platform/TextCodec.h"

#include <gtest/gtest.h>

#include <climits>
#include <thread>
#include <vector>

namespace dravensil {
namespace {

// "工业数据监控系统..." in GBK
const std::string kHostTitleGbk =
    "\xB9\xA4\xD2\xB5\xCA\xFD\xBE\xDD\xBC\xE0\xBF\xD8\xCF\xB5\xCD\xB3...";
const std::string kHostTitleUtf8 = "工业数据监控系统...";

TEST(TextCodec, GbkAndUtf8RoundTrip) {
    const std::string texts[] = {kHostTitleUtf8, "驱动程序", "[通讯数据信息]......",
                                 "Dravensil-Driver", ""};
    for (const std::string& utf8 : texts) {
        const auto gbk = utf8ToGbk(utf8);
        ASSERT_TRUE(gbk.has_value()) << utf8;
        const auto back = gbkToUtf8(*gbk);
        ASSERT_TRUE(back.has_value()) << utf8;
        EXPECT_EQ(*back, utf8);
    }
    EXPECT_EQ(utf8ToGbk(kHostTitleUtf8), kHostTitleGbk);
    EXPECT_EQ(gbkToUtf8(kHostTitleGbk), kHostTitleUtf8);
}

TEST(TextCodec, RefusesWhatCannotBeConverted) {
    EXPECT_FALSE(gbkToUtf8("ab\xFF").has_value());            // 0xFF is never a GBK byte
    EXPECT_FALSE(gbkToUtf8("ab\xB9").has_value());            // lead byte cut off at the end
    EXPECT_FALSE(utf8ToGbk("\xF0\x9F\x98\x80").has_value());  // an emoji has no GBK form
    EXPECT_FALSE(utf8ToGbk("a\xC3").has_value());             // broken UTF-8
}

TEST(TextCodec, LossyDecodingMarksEachBadByte) {
    EXPECT_EQ(gbkToUtf8Lossy("A\xFF\xB9\xA4Z\xB9"), "A\xEF\xBF\xBD工Z\xEF\xBF\xBD");
    EXPECT_EQ(gbkToUtf8Lossy(kHostTitleGbk), kHostTitleUtf8);
}

// Every port thread converts its texts through the same process-wide descriptors: texts converted
// at once in both directions, with bad bytes among them, come out as each does alone.
TEST(TextCodec, ThreadsConvertingAtOnceEachGetTheirOwnText) {
    std::vector<std::thread> threads;
    std::vector<int> wrong(8, 0);
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([t, &wrong] {
            const std::string utf8 = kHostTitleUtf8 + std::to_string(t);
            for (int i = 0; i < 500; ++i) {
                const bool good = utf8ToGbk(utf8) == kHostTitleGbk + std::to_string(t) &&
                                  gbkToUtf8(kHostTitleGbk + std::to_string(t)) == utf8 &&
                                  gbkToUtf8Lossy("A\xFF\xB9\xA4") == "A\xEF\xBF\xBD工" &&
                                  !gbkToUtf8("ab\xB9").has_value();
                wrong[static_cast<std::size_t>(t)] += good ? 0 : 1;
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(wrong, std::vector<int>(8, 0));
}

TEST(TextCodec, UpperCasesAsciiButNeverATrailByte) {
    // "腸" is C4 63: its trail byte is 'c' and must survive upper-casing.
    EXPECT_EQ(upperGbk("com3\xC4\x63x"), "COM3\xC4\x63X");
    // a lead byte followed by another double-byte character's bytes
    EXPECT_EQ(upperGbk("\x81\x61\x81\x7A-a"), "\x81\x61\x81\x7A-A");
    // a lead byte at the very end is copied unchanged
    EXPECT_EQ(upperGbk("abc\xC4"), "ABC\xC4");
    EXPECT_EQ(upperGbk(kHostTitleGbk), kHostTitleGbk);
    EXPECT_EQ(upperGbk("Mixed_Case 09[]"), "MIXED_CASE 09[]");
}

TEST(TextCodec, TrimsBlanksTabsAndLineEnds) {
    EXPECT_EQ(trimBlanks("  \tvalue x \r\n"), "value x");
    EXPECT_EQ(trimBlanks("value"), "value");
    EXPECT_EQ(trimBlanks(" \t\r\n "), "");
    EXPECT_EQ(trimBlanks(""), "");
}

TEST(TextCodec, TextToIntFollowsThePlatformConversion) {
    struct Case {
        const char* text;
        std::int32_t expected;
    };
    const Case cases[] = {
        {"123", 123},
        {"  \t\n-42", -42},
        {"+7", 7},
        {"12abc", 12},
        {"0x1F", 0},
        {"abc", 0},
        {"", 0},
        {"-", 0},
        {"- 5", 0},
        {"2147483647", INT32_MAX},
        {"-2147483648", INT32_MIN},
        {"2147483648", INT32_MIN},             // wraps like a 32-bit int
        {"4294967297", 1},                     // 2^32 + 1
        {"99999999999999999999", 1661992959},  // long inputs wrap without undefined behaviour
        {"007", 7},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(textToInt(c.text), c.expected) << '"' << c.text << '"';
    }
}

}  // namespace
}  // namespace dravensil
