// Whole-file reads on Windows: the INI parser's and the configuration files'.
#include <windows.h>

#include "platform/IniParse.h"
#include "platform/win32/Wide.h"
#include "platform/win32/Win32FileStore.h"

namespace dravensil {

namespace {

// Owns a handle and closes it once on destruction unless it is INVALID_HANDLE_VALUE, the failure
// value of CreateFileW; copying is deleted so no second close happens.
class Handle {
public:
    explicit Handle(HANDLE h) : h_(h) {}
    ~Handle() {
        if (valid()) {
            CloseHandle(h_);
        }
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    bool valid() const { return h_ != INVALID_HANDLE_VALUE; }
    HANDLE get() const { return h_; }

private:
    HANDLE h_;
};

HANDLE openForReading(const std::string& path) {
    // The sharing flags let the file be read while others have it open for writing or deletion.
    return CreateFileW(win32::widePath(path).c_str(), GENERIC_READ,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Reads until the end or until limit bytes more than wanted would be needed; false on failure.
// The bytes go straight into the string: port threads read files too, and no large buffer
// lives on their stacks.
bool readToEnd(HANDLE file, std::string& content, std::size_t limit) {
    constexpr DWORD kStep = 65536;
    for (;;) {
        const std::size_t used = content.size();
        // Grows by one step, reads into the new tail, then trims to what arrived; a zero-byte read
        // marks the end.
        content.resize(used + kStep);
        DWORD got = 0;
        if (!ReadFile(file, content.data() + used, kStep, &got, nullptr)) {
            return false;
        }
        content.resize(used + got);
        if (got == 0) {
            return true;
        }
        // The check follows the trim, so exactly limit bytes pass: with limit 100 and a 100-byte
        // file, size 100 is not over 100 and the next read returns 0.
        if (content.size() > limit) {
            return false;
        }
    }
}

}  // namespace

std::optional<std::string> readWholeFile(const std::string& path) {
    const Handle file(openForReading(path));
    std::string content;
    // max_size as the limit puts no cap on the read.
    if (!file.valid() || !readToEnd(file.get(), content, content.max_size())) {
        return std::nullopt;
    }
    return content;
}

std::optional<std::vector<std::uint8_t>> Win32FileStore::readFile(const std::string& path,
                                                                  std::size_t maxBytes) {
    const Handle file(openForReading(path));
    // Only disk files are read; pipes and devices are refused.
    if (!file.valid() || GetFileType(file.get()) != FILE_TYPE_DISK) {
        return std::nullopt;
    }
    LARGE_INTEGER size{};
    // The size is checked before reading; readToEnd checks again in case the file grows meanwhile.
    if (!GetFileSizeEx(file.get(), &size) || static_cast<std::uint64_t>(size.QuadPart) > maxBytes) {
        return std::nullopt;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    // If the attributes cannot be fetched, the directory check is skipped.
    if (GetFileInformationByHandle(file.get(), &info) &&
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return std::nullopt;
    }
    std::string content;
    if (!readToEnd(file.get(), content, maxBytes)) {
        return std::nullopt;
    }
    return std::vector<std::uint8_t>(content.begin(), content.end());
}

std::unique_ptr<FileStore> makeSystemFileStore() {
    return std::make_unique<Win32FileStore>();
}

}  // namespace dravensil
