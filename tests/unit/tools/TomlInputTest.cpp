#include "TomlInput.h"

#include <gtest/gtest.h>

#include <string>

namespace dravensil {
namespace {

std::string repeat(const std::string& part, std::size_t times) {
    std::string text;
    for (std::size_t i = 0; i < times; ++i)
        text += part;
    return text;
}

// A key of n dotted parts.
std::string dottedKey(std::size_t n) {
    return repeat("a.", n - 1) + "b";
}

TEST(TomlInput, TakesWhatTheToolsReadUpToTheLimits) {
    const std::string cases[] = {
        "[[port.station.events]]\nrecord = 17\n",
        "stopBits = 1.5\nvalues = [1.5, 2.25, 3.125, 4.0625]\nwhen = 1979-05-27T07:32:00.999\n",
        dottedKey(kMaxTomlKeyParts) + " = 1\n",
        "[" + dottedKey(kMaxTomlKeyParts) + "]\n",
        "k = " + repeat("[", kMaxTomlNesting) + repeat("]", kMaxTomlNesting) + "\n",
        // dots and brackets inside strings and comments are no keys or nesting
        "s = \"" + repeat("a.[{", 100) + "\"\nt = '" + repeat(".{", 100) + "'\n# " +
            repeat("[.", 100) + "\n",
        "m = \"\"\"\n" + repeat("a.[", 100) + "\n\"\"\"\"\"\nn = '''" + repeat(".", 100) +
            "''''\nx.y = 1\n",
        "e = \"quote \\\" and . dots\"\n",
        "\"quoted.key.with.many.dots." + repeat("x.", 100) + "\" = 1\n",
    };
    for (const std::string& text : cases) {
        std::string error;
        EXPECT_TRUE(parseTomlText(text, "ok.toml", error)) << text.substr(0, 80) << "\n" << error;
    }
}

TEST(TomlInput, RefusesKeysAndNestingBeyondTheLimitsBeforeParsing) {
    struct Case {
        std::string text;
        std::string message;
    };
    const Case cases[] = {
        {"driver = \"Dravensil\"\n" + dottedKey(60000) + " = 1\n",
         "deep.toml:2: a key of more than 32 dotted parts"},
        {dottedKey(kMaxTomlKeyParts + 1) + " = 1\n", "deep.toml:1: a key of more than 32"},
        {"\n\n[" + dottedKey(kMaxTomlKeyParts + 1) + "]\n", "deep.toml:3: a key of more than 32"},
        {"t = { " + dottedKey(kMaxTomlKeyParts + 1) + " = 1 }\n", "deep.toml:1: a key of more"},
        {"k = " + repeat("[", kMaxTomlNesting + 1) + repeat("]", kMaxTomlNesting + 1) + "\n",
         "deep.toml:1: arrays or tables nested deeper than 32"},
        {"k = " + repeat("[", 100000), "deep.toml:1: arrays or tables nested deeper than 32"},
        {"k = " + repeat("{a = ", 100000), "deep.toml:1: arrays or tables nested deeper"},
        {"s = \"\"\"\n\"\"\"\n" + dottedKey(40) + " = 1\n", "deep.toml:3: a key of more"},
    };
    for (const Case& c : cases) {
        std::string error;
        EXPECT_FALSE(parseTomlText(c.text, "deep.toml", error)) << c.message;
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
    }
}

TEST(TomlInput, RefusesATextLargerThanTheCap) {
    const std::string text = "# " + std::string(kMaxTomlBytes, 'x') + "\n";
    std::string error;
    EXPECT_FALSE(parseTomlText(text, "big.toml", error));
    EXPECT_EQ(error, "big.toml: larger than 4 MiB; refused");
}

TEST(TomlInput, NamesFileAndLineOfASyntaxError) {
    std::string error;
    EXPECT_FALSE(parseTomlText("a = 1\n[[port]\n", "bad.toml", error));
    EXPECT_EQ(error.rfind("bad.toml:2: ", 0), 0u) << error;
}

}  // namespace
}  // namespace dravensil
