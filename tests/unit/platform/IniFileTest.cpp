#include "platform/IniFile.h"
#include "platform/files/IniFiles.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace dravensil {
namespace {

namespace fs = std::filesystem;

class IniFileTest : public testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "dravensil-ini-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::string path(const std::string& name) const { return (dir_ / name).string(); }

    static void put(const std::string& file, const std::string& text) {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out << text;
    }
    static std::string content(const std::string& file) {
        std::ifstream in(file, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

    fs::path dir_;
    IniFiles ini_;
};

TEST_F(IniFileTest, ReadsNamesIgnoringCaseAndTrimsValues) {
    const std::string file = path("system.ini");
    put(file,
        "; add-on entries\r\n"
        "[Other]\r\n"
        "D0001=wrong section\r\n"
        "  [ DevnoAddonInfo ]  \r\n"
        "  D0001 =  0x80000,1,2 \t\r\n"
        "D0002=\r\n"
        "d0001=second key of the same name\r\n"
        "[devnoaddoninfo]\r\n"
        "D0003=second section of the same name\r\n");
    struct Case {
        const char* section;
        const char* key;
        const char* expected;
    };
    const Case cases[] = {
        {"devnoaddoninfo", "d0001", "0x80000,1,2"},
        {"DEVNOADDONINFO", "D0001", "0x80000,1,2"},
        {"DevnoAddonInfo", "D0002", ""},
        {"DevnoAddonInfo", "D0003", "none"},  // only the first section of a name counts
        {"DevnoAddonInfo", "D0009", "none"},
        {"Missing", "D0001", "none"},
        {"other", "d0001", "wrong section"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ini_.read(file, c.section, c.key, "none", 256), c.expected)
            << c.section << "/" << c.key;
    }
    EXPECT_EQ(ini_.read(path("absent.ini"), "a", "b", "fallback", 256), "fallback");
}

TEST_F(IniFileTest, CutsValueAndDefaultToTheLengthGiven) {
    const std::string file = path("cap.ini");
    put(file, "[s]\nk=  0123456789  \n");
    EXPECT_EQ(ini_.read(file, "s", "k", "", 4), "0123");
    EXPECT_EQ(ini_.read(file, "s", "k", "", 10), "0123456789");
    EXPECT_EQ(ini_.read(file, "s", "k", "", 0), "");
    EXPECT_EQ(ini_.read(file, "s", "missing", "defaultvalue", 7), "default");
}

TEST_F(IniFileTest, ReadsAValueInDoubleQuotesWithoutThem) {
    const std::string file = path("quoted.ini");
    put(file,
        "[DevnoAddonInfo]\r\n"
        "D0001=\"01 03 00 00 00 0A\"\r\n"
        "D0002=  \" padded \"  \r\n"
        "D0003=\"\"\r\n"
        "D0004=\"\r\n"
        "D0005=\"a\" b\"\r\n"
        "D0006='single'\r\n"
        "D0007=a\"b\"\r\n"
        "D0008=\"\"twice\"\"\r\n");
    struct Case {
        const char* key;
        const char* expected;
    };
    const Case cases[] = {
        {"D0001", "01 03 00 00 00 0A"},
        {"D0002", " padded "},  // blanks inside the quotes belong to the value
        {"D0003", ""},
        {"D0004", "\""},  // a lone quote is no pair
        {"D0005", "a\" b"},
        {"D0006", "'single'"},  // only double quotes enclose
        {"D0007", "a\"b\""},
        {"D0008", "\"twice\""},  // one pair only
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ini_.read(file, "DevnoAddonInfo", c.key, "none", 256), c.expected) << c.key;
    }
    EXPECT_EQ(ini_.read(file, "DevnoAddonInfo", "D0001", "", 5), "01 03");  // cut after unquoting
}

TEST_F(IniFileTest, AValueInDoubleQuotesReadsBackAsWritten) {
    const std::string file = path("roundtrip.ini");
    for (const char* value : {"\"quoted\"", "\"\"", "\"", "plain \"inner\" text"}) {
        ASSERT_TRUE(ini_.write(file, "s", "k", value));
        EXPECT_EQ(ini_.read(file, "s", "k", "none", 256), value);
    }
    ASSERT_TRUE(ini_.write(file, "s", "appended", "\"x\""));
    EXPECT_EQ(ini_.read(file, "s", "appended", "none", 256), "\"x\"");
}

TEST_F(IniFileTest, CreatesTheFileOnFirstWriteAndAppendsKeys) {
    const std::string file = path("Dravensil_D1_20210305_1530.log");
    EXPECT_TRUE(ini_.write(file, "datalog", "15:30:00.001", " [>>][0002]: 01 03 "));
    EXPECT_TRUE(ini_.write(file, "DataLog", "15:30:00.020", " [<<][0000]: "));
    EXPECT_EQ(content(file),
              "[datalog]\n"
              "15:30:00.001= [>>][0002]: 01 03 \n"
              "15:30:00.020= [<<][0000]: \n");
    EXPECT_EQ(ini_.read(file, "datalog", "15:30:00.001", "", 256), "[>>][0002]: 01 03");
}

TEST_F(IniFileTest, ReplacesAnExistingKeyInPlace) {
    const std::string file = path("replace.ini");
    put(file, "[a]\r\nx=1\r\nY = old value\r\nz=3\r\n[b]\r\nw=4\r\n");
    EXPECT_TRUE(ini_.write(file, "A", "y", "new"));
    EXPECT_EQ(content(file), "[a]\r\nx=1\r\ny=new\r\nz=3\r\n[b]\r\nw=4\r\n");
    // the same millisecond key twice: the later line replaces the earlier one
    EXPECT_TRUE(ini_.write(file, "b", "w", "5"));
    EXPECT_TRUE(ini_.write(file, "b", "W", "6"));
    EXPECT_EQ(content(file), "[a]\r\nx=1\r\ny=new\r\nz=3\r\n[b]\r\nW=6\r\n");
}

TEST_F(IniFileTest, AddsANewKeyAtTheEndOfItsSection) {
    const std::string file = path("insert.ini");
    put(file, "top line\n[a]\nx=1\n; note\n\n[b]\ny=2\n[empty]\n[c]\nq=1");
    EXPECT_TRUE(ini_.write(file, "a", "z", "3"));
    EXPECT_TRUE(ini_.write(file, "empty", "e", "5"));
    EXPECT_TRUE(ini_.write(file, "c", "r", "2"));  // the last line had no line end
    EXPECT_TRUE(ini_.write(file, "new", "n", "6"));
    EXPECT_EQ(content(file),
              "top line\n[a]\nx=1\nz=3\n; note\n\n[b]\ny=2\n[empty]\ne=5\n[c]\nq=1\nr=2\n"
              "[new]\nn=6\n");
}

TEST_F(IniFileTest, TellsDoubleByteNamesApartByTheirTrailByte) {
    const std::string file = path("gbk.ini");
    // C4 63 and C4 43 are two different characters; 'c' and 'C' here are trail bytes.
    EXPECT_TRUE(ini_.write(file, "\xC4\x63", "k", "lower"));
    EXPECT_TRUE(ini_.write(file, "\xC4\x43", "k", "upper"));
    EXPECT_TRUE(ini_.write(file, "\xC4\x63", "\xC4\x63x", "1"));
    EXPECT_TRUE(ini_.write(file, "\xC4\x63", "\xC4\x63X", "2"));  // same key: ASCII case
    EXPECT_EQ(ini_.read(file, "\xC4\x63", "k", "", 256), "lower");
    EXPECT_EQ(ini_.read(file, "\xC4\x43", "K", "", 256), "upper");
    EXPECT_EQ(ini_.read(file, "\xC4\x63", "\xC4\x63x", "", 256), "2");
}

TEST_F(IniFileTest, WriteIntoAMissingFolderFailsWithoutCreatingIt) {
    const fs::path folder = dir_ / "temp";
    EXPECT_FALSE(ini_.write((folder / "x.log").string(), "datalog", "k", "v"));
    EXPECT_FALSE(fs::exists(folder));
}

TEST_F(IniFileTest, RefusesNamesAndValuesThatCouldNotBeReadBack) {
    const std::string file = path("refuse.ini");
    put(file, "[s]\nk=1\n");
    EXPECT_FALSE(ini_.write(file, "s", "a=b", "v"));
    EXPECT_FALSE(ini_.write(file, "s", "", "v"));
    EXPECT_FALSE(ini_.write(file, "s", "[x", "v"));
    EXPECT_FALSE(ini_.write(file, "s]", "k", "v"));
    EXPECT_FALSE(ini_.write(file, "s", "k", "1\n[evil]\nk=2"));
    EXPECT_FALSE(ini_.write(file, "s\rx", "k", "v"));
    EXPECT_EQ(content(file), "[s]\nk=1\n");
}

TEST_F(IniFileTest, AppendingKeepsTheFileAndOnlyAddsBytes) {
    const std::string file = path("append.log");
    ASSERT_TRUE(ini_.write(file, "datalog", "00:00:00.000", "first"));
    struct stat before {};
    ASSERT_EQ(::stat(file.c_str(), &before), 0);
    const std::string start = content(file);
    for (int i = 1; i < 50; ++i) {
        ASSERT_TRUE(ini_.write(file, "datalog", "00:00:00." + std::to_string(100 + i), "v"));
    }
    struct stat after {};
    ASSERT_EQ(::stat(file.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);  // not replaced by a rewritten copy
    EXPECT_EQ(content(file).substr(0, start.size()), start);
}

TEST_F(IniFileTest, AppendsWithoutReadingAnUnchangedFileAgain) {
    const std::string file = path("trust.log");
    ASSERT_TRUE(ini_.write(file, "datalog", "k1", "1"));
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    // Change a byte behind the store's back and restore the modification time: an index that
    // is still trusted appends the key alone; a re-read would see no "datalog" section.
    std::string text = content(file);
    text[6] = 'X';  // "[datalog]" becomes "[datalXg]"
    put(file, text);
    const timespec times[2] = {st.st_atim, st.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
    ASSERT_TRUE(ini_.write(file, "datalog", "k2", "2"));
    EXPECT_EQ(content(file), "[datalXg]\nk1=1\nk2=2\n");
}

TEST_F(IniFileTest, PrepareWriteIndexesAnExistingFileAheadAndCreatesNone) {
    const std::string absent = path("absent.log");
    ini_.prepareWrite(absent);
    EXPECT_FALSE(fs::exists(absent));

    // Written by someone else, then prepared; a byte changed behind the store's back (the
    // modification time restored) shows that the write used the index made ahead of it.
    const std::string file = path("earlier.log");
    put(file, "[datalog]\nk1=1\n");
    ini_.prepareWrite(file);
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    put(file, "[datalXg]\nk1=1\n");
    const timespec times[2] = {st.st_atim, st.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
    ASSERT_TRUE(ini_.write(file, "datalog", "k2", "2"));
    EXPECT_EQ(content(file), "[datalXg]\nk1=1\nk2=2\n");
}

TEST_F(IniFileTest, NoticesChangesMadeByOthersBeforeAppending) {
    const std::string file = path("changed.log");
    ASSERT_TRUE(ini_.write(file, "datalog", "k1", "1"));
    {
        std::ofstream out(file, std::ios::binary | std::ios::app);
        out << "[later]\nk=9\n";
    }
    // "datalog" is no longer the last section: the key goes into it, not after [later]
    ASSERT_TRUE(ini_.write(file, "datalog", "k2", "2"));
    EXPECT_EQ(content(file), "[datalog]\nk1=1\nk2=2\n[later]\nk=9\n");
    put(file, "[datalog]\r\nk1=1\r\n");  // replaced by a file with other line ends
    ASSERT_TRUE(ini_.write(file, "datalog", "k3", "3"));
    EXPECT_EQ(content(file), "[datalog]\r\nk1=1\r\nk3=3\r\n");
}

// Lets this process's files grow to at most limit bytes while it lives, as a full disk would:
// a write across the limit stops short, the next one fails (SIGXFSZ is ignored meanwhile).
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t limit) {
        ::getrlimit(RLIMIT_FSIZE, &saved_);
        savedSignal_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit lowered = saved_;
        lowered.rlim_cur = limit;
        ok_ = ::setrlimit(RLIMIT_FSIZE, &lowered) == 0;
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, savedSignal_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;
    bool ok() const { return ok_; }

private:
    rlimit saved_{};
    void (*savedSignal_)(int) = SIG_DFL;
    bool ok_ = false;
};

TEST_F(IniFileTest, AnAppendThatRunsOutOfSpaceLeavesOnlyWholeLines) {
    const std::string file = path("Dravensil_D3_20210305_1530.log");
    ASSERT_TRUE(
        ini_.write(file, "datalog", "15:30:00.001", " [>>][0008]: 01 03 00 00 00 0A C5 CD"));
    const std::string before = content(file);
    {
        const FileSizeLimit full(before.size() + 10);  // room for part of the next line only
        ASSERT_TRUE(full.ok());
        EXPECT_FALSE(
            ini_.write(file, "datalog", "15:30:00.020", " [<<][0007]: 01 03 02 00 64 B9 AF"));
        EXPECT_EQ(content(file), before);
        // a new section in a new file: nothing of it stays either
        EXPECT_FALSE(ini_.write(path("other.log"), "datalog", "15:30:00.030",
                                std::string(before.size() + 10, 'x')));
        EXPECT_EQ(fs::file_size(path("other.log")), 0u);
    }
    // space is back: logging goes on where the file ended
    ASSERT_TRUE(ini_.write(file, "datalog", "15:30:00.040", " [<<][0000]: "));
    EXPECT_EQ(content(file), before + "15:30:00.040= [<<][0000]: \n");
}

TEST_F(IniFileTest, ConcurrentWritersLoseNoLine) {
    const std::string file = path("busy.log");
    put(file, "[first]\ncounter=0\n[datalog]\n");
    constexpr int kThreads = 4;
    constexpr int kKeysEach = 300;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([this, &file, t] {
            IniFiles own;  // separate store objects share the per-file lock
            for (int i = 0; i < kKeysEach; ++i) {
                const std::string key = "t" + std::to_string(t) + "-" + std::to_string(i);
                EXPECT_TRUE(own.write(file, "datalog", key, std::to_string(i)));
                if (i % 20 == 0) {
                    // a rewrite of the file in between the appends of the others
                    EXPECT_TRUE(ini_.write(file, "first", "counter", key));
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (int t = 0; t < kThreads; ++t) {
        for (int i = 0; i < kKeysEach; ++i) {
            const std::string key = "t" + std::to_string(t) + "-" + std::to_string(i);
            ASSERT_EQ(ini_.read(file, "datalog", key, "lost", 16), std::to_string(i)) << key;
        }
    }
    const std::string text = content(file);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3 + kThreads * kKeysEach);
}

}  // namespace
}  // namespace dravensil
