/*
 * Reads string values from the Windows registry. readString trims the path and value name,
 * splitRoot maps the leading root name to a predefined key, and queryString opens the subkey in
 * one registry view and reads the value in two passes. The 32-bit view is tried before the 64-bit
 * one, and the first view holding a string value wins. Its text is converted from UTF-16 to the
 * GBK code page.
 */
#include "platform/win32/Win32Registry.h"

#include <windows.h>

#include <vector>

#include "platform/TextCodec.h"
#include "platform/win32/Wide.h"

namespace dravensil {

namespace {

struct Root {
    std::string_view name;
    HKEY key;
};

// The root key and the rest of the path; nullopt for an unknown root.
std::optional<std::pair<HKEY, std::string_view>> splitRoot(std::string_view path) {
    const Root roots[] = {{"HKEY_LOCAL_MACHINE", HKEY_LOCAL_MACHINE},
                          {"HKLM", HKEY_LOCAL_MACHINE},
                          {"HKEY_CURRENT_USER", HKEY_CURRENT_USER},
                          {"HKCU", HKEY_CURRENT_USER}};
    // Without a backslash the whole path is the root and the subkey is empty, so the value comes
    // from the root key itself. "hklm\Software" gives HKEY_LOCAL_MACHINE and "Software", because
    // the head is compared after upperGbk.
    const std::size_t slash = path.find('\\');
    const std::string_view head = path.substr(0, slash);
    for (const Root& root : roots) {
        if (upperGbk(head) == root.name) {
            return std::pair{root.key,
                             slash == path.npos ? std::string_view{} : path.substr(slash + 1)};
        }
    }
    return std::nullopt;
}

std::optional<std::wstring> queryString(HKEY root, const std::wstring& subKey,
                                        const std::wstring& valueName, REGSAM view) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, subKey.c_str(), 0, KEY_QUERY_VALUE | view, &key) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    std::optional<std::wstring> value;
    DWORD type = 0;
    DWORD bytes = 0;
    // The first query learns only the type and byte size. Values of other types, such as DWORD,
    // count as missing.
    if (RegQueryValueExW(key, valueName.c_str(), nullptr, &type, nullptr, &bytes) ==
            ERROR_SUCCESS &&
        (type == REG_SZ || type == REG_EXPAND_SZ)) {
        std::vector<wchar_t> buffer(bytes / sizeof(wchar_t) + 1, L'\0');
        DWORD size = static_cast<DWORD>(buffer.size() * sizeof(wchar_t));
        if (RegQueryValueExW(key, valueName.c_str(), nullptr, &type,
                             reinterpret_cast<BYTE*>(buffer.data()), &size) == ERROR_SUCCESS) {
            // The stored string need not end with a terminator; the buffer has one extra.
            std::wstring text(buffer.data(), size / sizeof(wchar_t));
            // A stored string usually includes its terminator within the byte count. Trailing
            // nulls are stripped so it does not end up in the text.
            while (!text.empty() && text.back() == L'\0') {
                text.pop_back();
            }
            value = std::move(text);
        }
    }
    RegCloseKey(key);
    return value;
}

}  // namespace

std::optional<std::string> Win32Registry::readString(std::string_view keyPath,
                                                     std::string_view valueName) {
    const auto root = splitRoot(trimBlanks(keyPath));
    if (!root) {
        return std::nullopt;
    }
    const std::wstring subKey = win32::widePath(root->second);
    const std::wstring name = win32::widePath(trimBlanks(valueName));
    for (const REGSAM view : {KEY_WOW64_32KEY, KEY_WOW64_64KEY}) {
        if (const auto value = queryString(root->first, subKey, name, view)) {
            return win32::fromWide(*value, win32::kGbkCodePage);
        }
    }
    return std::nullopt;
}

std::unique_ptr<Registry> makeSystemRegistry() {
    return std::make_unique<Win32Registry>();
}

std::string systemRegistryName() {
    return "the Windows registry";
}

}  // namespace dravensil
