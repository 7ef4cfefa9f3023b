/*
 * Checks Win32Registry::readString against a real key created for each test under
 * HKEY_LOCAL_MACHINE\Software. String values must come back converted to GBK. Missing keys,
 * missing values, non-string types and text that GBK cannot hold must all give nullopt.
 */
#include "platform/win32/Win32Registry.h"

#include <windows.h>

#include <gtest/gtest.h>

#include "UniqueName.h"
#include "platform/win32/Wide.h"

namespace dravensil {
namespace {

// A key of its own under HKEY_LOCAL_MACHINE\Software, removed at the end.
class Win32RegistryTest : public testing::Test {
protected:
    void SetUp() override {
        // Writing under HKEY_LOCAL_MACHINE needs rights to that hive, so without them the test
        // stops at SetUp.
        keyName_ = "Software\\" + uniqueName("DravensilTest");
        ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, win32::wideUtf8(keyName_).c_str(), 0, nullptr,
                                  0, KEY_ALL_ACCESS, nullptr, &key_, nullptr),
                  ERROR_SUCCESS);
    }
    void TearDown() override {
        RegCloseKey(key_);
        RegDeleteTreeW(HKEY_LOCAL_MACHINE, win32::wideUtf8(keyName_).c_str());
    }
    // The byte count includes the terminating null.
    void setString(const wchar_t* name, const std::wstring& value, DWORD type = REG_SZ) {
        ASSERT_EQ(RegSetValueExW(key_, name, 0, type, reinterpret_cast<const BYTE*>(value.c_str()),
                                 static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))),
                  ERROR_SUCCESS);
    }
    std::string path() const { return "HKEY_LOCAL_MACHINE\\" + keyName_; }

    std::string keyName_;
    HKEY key_ = nullptr;
    Win32Registry registry_;
};

TEST_F(Win32RegistryTest, ReadsStringValuesAsGbk) {
    setString(L"ReportPath", L"C:\\Report\\");
    setString(L"Chinese", L"C:\\\u62a5\u8868\\");  // "report" in Chinese
    setString(L"Expand", L"%TEMP%\\x", REG_EXPAND_SZ);
    EXPECT_EQ(registry_.readString(path(), "ReportPath"), "C:\\Report\\");
    EXPECT_EQ(registry_.readString(path(), "Chinese"), "C:\\\xB1\xA8\xB1\xED\\");
    // An expandable string comes back as stored, without expansion.
    EXPECT_EQ(registry_.readString(path(), "Expand"), "%TEMP%\\x");
    // Spaces around the key path and the value name are ignored, and HKLM stands for the full root
    // name. Value names match in any case.
    EXPECT_EQ(registry_.readString("  HKLM\\" + keyName_ + " ", " reportpath "), "C:\\Report\\");
}

TEST_F(Win32RegistryTest, MissingKeysValuesAndOtherTypesAreAbsent) {
    const DWORD number = 7;
    ASSERT_EQ(RegSetValueExW(key_, L"Number", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number),
                             sizeof number),
              ERROR_SUCCESS);
    // This is a character outside GBK.
    setString(L"NoGbk", L"\U0001F600");
    struct Case {
        std::string keyPath;
        std::string value;
    };
    // The cases in order are: no such value, a number, text GBK cannot hold, a subkey that does
    // not exist, an unknown root, and a path with no root.
    const Case cases[] = {{path(), "Missing"},
                          {path(), "Number"},
                          {path(), "NoGbk"},
                          {path() + "\\Below", "ReportPath"},
                          {"HKEY_NOWHERE\\" + keyName_, "ReportPath"},
                          {keyName_, "ReportPath"}};
    for (const Case& c : cases) {
        EXPECT_EQ(registry_.readString(c.keyPath, c.value), std::nullopt)
            << c.keyPath << " " << c.value;
    }
}

}  // namespace
}  // namespace dravensil
