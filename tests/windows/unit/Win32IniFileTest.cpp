// The INI store on Windows files: the profile logic is the portable one; these cases cover the
// Win32 file access under it (create, append in place, rewrite by replacement, others' writes).
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "UniqueName.h"
#include "platform/IniFile.h"
#include "platform/files/IniFiles.h"

namespace dravensil {
namespace {

namespace fs = std::filesystem;

class Win32IniFileTest : public testing::Test {
protected:
    // Each run gets its own folder, named with the process id and a counter, so parallel runs do
    // not share files. TearDown removes the folder with everything in it.
    void SetUp() override {
        dir_ = fs::temp_directory_path() / uniqueName("dravensil-ini");
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::string path(const std::string& name) const { return (dir_ / name).string(); }
    static std::string content(const std::string& file) {
        std::ifstream in(file, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }
    // The file index identifies the file itself. It stays the same while the file is appended to
    // and changes when the file is replaced by a new one.
    static std::uint64_t fileIndex(const std::string& file) {
        HANDLE h = CreateFileA(file.c_str(), GENERIC_READ,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, 0, nullptr);
        BY_HANDLE_FILE_INFORMATION info{};
        GetFileInformationByHandle(h, &info);
        CloseHandle(h);
        return (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    }

    fs::path dir_;
    IniFiles ini_;
};

TEST_F(Win32IniFileTest, AppendsInPlaceAndReplacesByANewFile) {
    const std::string file = path("D1.log");
    ASSERT_TRUE(ini_.write(file, "datalog", "10:00:00.001", "01 03"));
    const std::uint64_t created = fileIndex(file);
    // Writes eighteen more entries, each with a new key, so each one can be appended.
    for (int i = 2; i < 20; ++i) {
        ASSERT_TRUE(ini_.write(file, "datalog", "10:00:00.0" + std::to_string(10 + i), "x"));
    }
    EXPECT_EQ(fileIndex(file), created);  // appended, not rewritten
    // Changing an existing key's value goes by the replacement path, and the new value stands in
    // that key's first line.
    ASSERT_TRUE(ini_.write(file, "datalog", "10:00:00.001", "replaced"));
    EXPECT_EQ(content(file).substr(0, 31), "[datalog]\n10:00:00.001=replaced");
    // The section is found even though it is named here in a different case.
    EXPECT_EQ(ini_.read(file, "DATALOG", "10:00:00.019", "none", 99), "x");
    ASSERT_TRUE(ini_.write(file, "other", "k", "v"));
    EXPECT_EQ(ini_.read(file, "other", "k", "none", 99), "v");
    std::error_code ignored;
    // The first entry in the folder is the log itself, not a file left over from the replacement.
    EXPECT_EQ(fs::directory_iterator(dir_, ignored)->path().filename(), "D1.log");  // no temp left
}

TEST_F(Win32IniFileTest, NoticesAnotherWriterBeforeAppending) {
    const std::string file = path("system.ini");
    ASSERT_TRUE(ini_.write(file, "A", "k1", "1"));
    {
        std::ofstream other(file, std::ios::binary | std::ios::app);
        other << "[B]\nk=2\n";
    }
    // The other writer added section B after A, yet the new key still lands under A, before B.
    // This shows the file was read again rather than blindly appended to.
    ASSERT_TRUE(ini_.write(file, "A", "k2", "3"));
    EXPECT_EQ(content(file), "[A]\nk1=1\nk2=3\n[B]\nk=2\n");
}

TEST_F(Win32IniFileTest, AMissingFolderIsNotCreated) {
    // A missing folder makes the write fail and the read fall back to its default.
    EXPECT_FALSE(ini_.write(path("absent\\x.ini"), "s", "k", "v"));
    EXPECT_EQ(ini_.read(path("absent\\x.ini"), "s", "k", "default", 99), "default");
}

}  // namespace
}  // namespace dravensil
