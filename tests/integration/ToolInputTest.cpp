// The tools' TOML readers facing files a user should never have to fear: too large, nested or
// dotted beyond reason, or with no device at all.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "DriverStack.h"
#include "Harness.h"

namespace dravensil::itest {
namespace {

using ::testing::HasSubstr;

std::string repeat(const std::string& part, std::size_t times) {
    std::string text;
    text.reserve(part.size() * times);
    for (std::size_t i = 0; i < times; ++i)
        text += part;
    return text;
}

// How each tool is asked to read a TOML file.
std::vector<std::pair<std::string, std::vector<std::string>>> readersOf(const TempDir& dir,
                                                                        const std::string& file) {
    return {
        {"dravensil-table", {"--table", dir.file("devtable.sqlite3"), "import", file}},
        {"dravensil-selftype", {"write", file, dir.file("SelfType.001")}},
        {"fieldsim", {"--dir", dir.file("field"), "--config", file}},
    };
}

TEST(ToolInput, EveryTomlReaderRefusesFilesTooLargeOrTooDeepNamingTheFile) {
    struct Case {
        const char* fault;
        std::string text;
        const char* message;
    };
    const Case cases[] = {
        {"dotted key of 60000 parts", "driver = \"Dravensil\"\n" + repeat("a.", 60000) + "b = 1\n",
         ":2: a key of more than 32 dotted parts"},
        {"table header of 40 parts", "[" + repeat("a.", 40) + "b]\n",
         ":1: a key of more than 32 dotted parts"},
        {"arrays nested 100000 deep", "k = " + repeat("[", 100000) + "\n",
         ":1: arrays or tables nested deeper than 32"},
        {"inline tables nested 50 deep", "k = " + repeat("{a = ", 50) + "1" + repeat("}", 50),
         ":1: arrays or tables nested deeper than 32"},
        {"larger than 4 MiB", "# " + std::string(5 * 1024 * 1024, 'x') + "\n",
         ": larger than 4 MiB; refused"},
    };
    TempDir dir;
    ASSERT_EQ(runTableTool(dir.file("devtable.sqlite3"), {"init"}).status, 0);
    for (const Case& c : cases) {
        const std::string file = dir.write("input.toml", c.text);
        for (const auto& [tool, args] : readersOf(dir, file)) {
            SCOPED_TRACE(std::string(c.fault) + " read by " + tool);
            const RunResult result = run(binPath(tool), args);
            EXPECT_GT(result.status, 0);
            EXPECT_LT(result.status, 128) << "a refusal, not a crash";
            EXPECT_THAT(result.err, HasSubstr(file + c.message));
        }
    }
}

TEST(ToolInput, ImportOfAFileWithoutDevicesIsRefusedUnlessAnEmptyListIsAskedFor) {
    TempDir dir;
    const std::string table = dir.file("devtable.sqlite3");
    ASSERT_EQ(runTableTool(table, {"init"}).status, 0);
    const std::string devices =
        dir.write("devices.toml",
                  "driver = \"Dravensil\"\n[[device]]\nnumber = 1\nstation = 1\n"
                  "areaKind = 0x4\nportPath = '\\\\.\\COM1'\n");
    ASSERT_EQ(runTableTool(table, {"import", devices}).status, 0);
    const std::string listed = runTableTool(table, {"list"}).out;
    ASSERT_EQ(std::count(listed.begin(), listed.end(), '\n'), 2) << listed;  // heading, device

    const std::pair<const char*, const char*> cases[] = {
        {"empty", ""},
        {"comments only", "# the plant's devices\n\n# none yet\n"},
        {"cut off before the first device", "driver = \"Dravensil\"\n"},
    };
    for (const auto& [fault, text] : cases) {
        SCOPED_TRACE(fault);
        const std::string file = dir.write("none.toml", text);
        const RunResult refused = runTableTool(table, {"import", file});
        EXPECT_EQ(refused.status, 1);
        EXPECT_THAT(refused.err, HasSubstr(file + ": no [[device]] table"));
        EXPECT_THAT(refused.err, HasSubstr("--allow-empty"));
        EXPECT_EQ(runTableTool(table, {"list"}).out, listed);
    }

    const RunResult emptied =
        runTableTool(table, {"import", dir.write("none.toml", "# none\n"), "--allow-empty"});
    EXPECT_EQ(emptied.status, 0) << emptied.err;
    EXPECT_THAT(emptied.out, HasSubstr("imported 0 devices"));
    EXPECT_THAT(runTableTool(table, {"list"}).out, HasSubstr("(no devices for driver Dravensil)"));
}

}  // namespace
}  // namespace dravensil::itest
