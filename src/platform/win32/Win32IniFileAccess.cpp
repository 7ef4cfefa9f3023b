// The INI store's file operations on Windows. The file stays open with every sharing mode, so
// that other readers and writers go on and the rewrite can put a new file in its place.
#include <windows.h>

#include <atomic>
#include <utility>

#include "platform/IniFileAccess.h"
#include "platform/win32/Wide.h"

namespace dravensil {

namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

HANDLE handleOf(std::intptr_t handle) {
    return reinterpret_cast<HANDLE>(handle);
}

std::optional<FileIdentity> identityOf(HANDLE file) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(file, &info)) {
        return std::nullopt;
    }
    const auto join = [](DWORD high, DWORD low) {
        return (static_cast<std::uint64_t>(high) << 32) | low;
    };
    return FileIdentity{info.dwVolumeSerialNumber, join(info.nFileIndexHigh, info.nFileIndexLow),
                        join(info.nFileSizeHigh, info.nFileSizeLow),
                        static_cast<std::int64_t>(join(info.ftLastWriteTime.dwHighDateTime,
                                                       info.ftLastWriteTime.dwLowDateTime)) *
                            100};
}

bool writeAll(HANDLE file, std::string_view bytes) {
    while (!bytes.empty()) {
        const DWORD chunk = bytes.size() > 1U << 20 ? 1U << 20 : static_cast<DWORD>(bytes.size());
        DWORD done = 0;
        if (!WriteFile(file, bytes.data(), chunk, &done, nullptr) || done == 0) {
            return false;
        }
        bytes.remove_prefix(done);
    }
    return true;
}

// A name for the temporary file beside path that no other writer in this process or another
// one uses at the same time.
std::wstring temporaryName(const std::wstring& path) {
    static std::atomic<unsigned> counter{0};
    return path + L"." + std::to_wstring(GetCurrentProcessId()) + L"-" +
           std::to_wstring(counter.fetch_add(1)) + L".tmp";
}

}  // namespace

UpdateFile::UpdateFile(std::string path, IfMissing ifMissing)
    : path_(std::move(path)),
      handle_(reinterpret_cast<std::intptr_t>(
          CreateFileW(win32::widePath(path_).c_str(), GENERIC_READ | FILE_APPEND_DATA, kShareAll,
                      nullptr, ifMissing == IfMissing::Create ? OPEN_ALWAYS : OPEN_EXISTING,
                      FILE_ATTRIBUTE_NORMAL, nullptr))) {}

UpdateFile::~UpdateFile() {
    if (isOpen()) {
        CloseHandle(handleOf(handle_));
    }
}

bool UpdateFile::isOpen() const {
    return handleOf(handle_) != INVALID_HANDLE_VALUE;
}

std::optional<FileIdentity> UpdateFile::identity() const {
    return identityOf(handleOf(handle_));
}

std::optional<std::string> UpdateFile::readRange(std::uint64_t offset, std::uint64_t size) const {
    std::string text(static_cast<std::size_t>(size), '\0');
    std::size_t got = 0;
    while (got < text.size()) {
        const std::uint64_t position = offset + got;
        OVERLAPPED at{};
        at.Offset = static_cast<DWORD>(position & 0xFFFFFFFFU);
        at.OffsetHigh = static_cast<DWORD>(position >> 32);
        const std::size_t left = text.size() - got;
        const DWORD chunk = left > 1U << 20 ? 1U << 20 : static_cast<DWORD>(left);
        DWORD done = 0;
        if (!ReadFile(handleOf(handle_), text.data() + got, chunk, &done, &at)) {
            if (GetLastError() == ERROR_HANDLE_EOF) {
                done = 0;
            } else {
                return std::nullopt;
            }
        }
        if (done == 0) {
            text.resize(got);  // the file ends sooner
            break;
        }
        got += done;
    }
    return text;
}

bool UpdateFile::append(std::string_view bytes) {
    return writeAll(handleOf(handle_), bytes);
}

std::optional<FileIdentity> UpdateFile::replaceWith(std::string_view text) {
    const std::wstring path = win32::widePath(path_);
    const std::wstring temp = temporaryName(path);
    // The new file takes the folder's inherited permissions, as any new file there would.
    HANDLE tempFile = CreateFileW(temp.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                  CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (tempFile == INVALID_HANDLE_VALUE) {
        return std::nullopt;
    }
    // A rename keeps the file's index and modification time: the identity read here is the one
    // the file has under its own name.
    std::optional<FileIdentity> identity;
    if (writeAll(tempFile, text) && FlushFileBuffers(tempFile)) {
        identity = identityOf(tempFile);
    }
    CloseHandle(tempFile);
    // Windows renames over a file only while no handle without delete sharing holds it; this
    // object's own handle is done with once the file is replaced.
    CloseHandle(handleOf(handle_));
    handle_ = reinterpret_cast<std::intptr_t>(INVALID_HANDLE_VALUE);
    if (!identity || !MoveFileExW(temp.c_str(), path.c_str(),
                                  MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        DeleteFileW(temp.c_str());
        return std::nullopt;
    }
    return identity;
}

}  // namespace dravensil
