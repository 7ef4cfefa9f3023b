/*
 * Tests IniRegistry, which reads values from an INI file whose section names are registry key
 * paths. The fixture writes a file into the temp directory, named with the process id so that test
 * processes running at once do not share it, and removes it after each test. The file has CRLF
 * line endings, padded and quoted values and an empty value. The tests check case-insensitive
 * lookup of paths and names, trimming and unquoting, nullopt for a missing name, section or file,
 * and where defaultPath comes from.
 */
#include "platform/Registry.h"
#include "platform/files/IniRegistry.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace dravensil {
namespace {

namespace fs = std::filesystem;

constexpr const char* kPathDefine =
    "HKEY_LOCAL_MACHINE\\Software\\ULMAR_USER\\Ulmar_System_Cfg\\Path_Define";

class RegistryTest : public testing::Test {
protected:
    void SetUp() override {
        file_ = (fs::temp_directory_path() /
                 ("dravensil-registry-" + std::to_string(::getpid()) + ".ini"))
                    .string();
        // Binary mode writes the \r\n endings unchanged, so the reader's handling of carriage
        // returns is tested on every platform.
        std::ofstream out(file_, std::ios::binary);
        out << "[HKEY_LOCAL_MACHINE\\Software\\ULMAR_USER\\Ulmar_System_Cfg\\Path_Define]\r\n"
               "ReportPath = /srv/kestrova/report/ \r\n"
               "Empty=\r\n"
               "\r\n"
               "[HKEY_LOCAL_MACHINE\\Software\\Ports]\r\n"
               "COM3=/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A1B2C3-if00-port0\r\n"
               "COM4 = \"/dev/ttyS3\" \r\n";
    }
    void TearDown() override { fs::remove(file_); }

    std::string file_;
};

TEST_F(RegistryTest, ReadsAValueUnderAKeyPathIgnoringCase) {
    IniRegistry registry(file_);
    EXPECT_EQ(registry.readString(kPathDefine, "ReportPath"), "/srv/kestrova/report/");
    // Every part of the path and the value name differ in case from the file, yet the same trimmed
    // value comes back.
    EXPECT_EQ(registry.readString(
                  "hkey_local_machine\\SOFTWARE\\ulmar_user\\ulmar_system_cfg\\path_define",
                  "reportpath"),
              "/srv/kestrova/report/");
    EXPECT_EQ(registry.readString("HKEY_LOCAL_MACHINE\\Software\\Ports", "com3"),
              "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A1B2C3-if00-port0");
    // An empty value that is present reads as an empty string, while a missing one reads as
    // nullopt.
    EXPECT_EQ(registry.readString(kPathDefine, "Empty"), "");
    // a value in double quotes is read without them
    EXPECT_EQ(registry.readString("HKEY_LOCAL_MACHINE\\Software\\Ports", "COM4"), "/dev/ttyS3");
}

TEST_F(RegistryTest, AnswersNothingForWhatIsMissing) {
    IniRegistry registry(file_);
    // COM3 exists, but in another section, so a name is looked up only under the key path given.
    EXPECT_EQ(registry.readString(kPathDefine, "COM3"), std::nullopt);
    EXPECT_EQ(registry.readString("HKEY_LOCAL_MACHINE\\Software\\Other", "ReportPath"),
              std::nullopt);
    // a key path is matched whole, not by its last part
    EXPECT_EQ(registry.readString("Path_Define", "ReportPath"), std::nullopt);
    // Building a registry on a file that does not exist is not an error; each lookup then answers
    // nullopt.
    IniRegistry absent(file_ + ".absent");
    EXPECT_EQ(absent.readString(kPathDefine, "ReportPath"), std::nullopt);
}

TEST(RegistryPath, ComesFromTheEnvironmentOrTheSystemDefault) {
    // The old value is copied into a string first, because a later setenv or unsetenv may
    // invalidate the pointer getenv returned. It is put back at the end so the rest of the process
    // sees the environment unchanged.
    const char* saved = std::getenv("ULMAR_REGISTRY");
    const std::string savedValue = saved != nullptr ? saved : "";
    ::setenv("ULMAR_REGISTRY", "/tmp/elsewhere/registry.ini", 1);
    EXPECT_EQ(IniRegistry::defaultPath(), "/tmp/elsewhere/registry.ini");
    ::unsetenv("ULMAR_REGISTRY");
    // With the variable unset, the fixed system path is used.
    EXPECT_EQ(IniRegistry::defaultPath(), "/etc/ulmar/registry.ini");
    if (saved != nullptr) {
        ::setenv("ULMAR_REGISTRY", savedValue.c_str(), 1);
    }
}

}  // namespace
}  // namespace dravensil
