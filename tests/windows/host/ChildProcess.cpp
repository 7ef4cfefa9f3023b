/*
 * Starts a program as a child process and collects its output without blocking. Standard output
 * and error share one anonymous pipe, and input is read from NUL. Text accumulates in output_ only
 * when readAvailable runs, which output, waitForOutput and waitForExit all do. The destructor ends
 * a child that is still running.
 */
#include "ChildProcess.h"

#include "platform/win32/Wide.h"

namespace dravensil {
namespace {

// One argument as CommandLineToArgvW reads it back.
std::wstring quoted(const std::wstring& argument) {
    // Backslashes are counted until the next character. Before a quote they are doubled plus one
    // to escape it, and elsewhere they are kept, so a\"b becomes "a\\\"b".
    std::wstring text = L"\"";
    std::size_t backslashes = 0;
    for (const wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        text.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
        backslashes = 0;
        text += c;
    }
    // Trailing backslashes are doubled because the closing quote follows them.
    text.append(2 * backslashes, L'\\');
    return text + L"\"";
}

}  // namespace

std::string systemPath(const std::string& buildPath) {
    using DosName = WCHAR*(CDECL*)(const char*);
    // Only Wine has this function. Elsewhere it is null and the path comes back unchanged, as do
    // paths that do not start with '/'.
    const auto dosName = reinterpret_cast<DosName>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_dos_file_name")));
    if (buildPath.empty() || buildPath[0] != '/' || dosName == nullptr) {
        return buildPath;
    }
    WCHAR* name = dosName(buildPath.c_str());
    if (name == nullptr) {
        return buildPath;
    }
    std::string path = win32::utf8Of(name);
    HeapFree(GetProcessHeap(), 0, name);
    return path;
}

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& arguments) {
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE outputWrite = nullptr;
    if (!CreatePipe(&outputRead_, &outputWrite, &inheritable, 0)) {
        return;
    }
    SetHandleInformation(outputRead_, HANDLE_FLAG_INHERIT, 0);
    HANDLE input = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               &inheritable, OPEN_EXISTING, 0, nullptr);
    std::wstring commandLine = quoted(win32::wideUtf8(systemPath(program)));
    for (const std::string& argument : arguments) {
        commandLine += L" " + quoted(win32::wideUtf8(argument));
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = input;
    startup.hStdOutput = outputWrite;
    startup.hStdError = outputWrite;
    PROCESS_INFORMATION info{};
    if (CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW,
                       nullptr, nullptr, &startup, &info)) {
        process_ = info.hProcess;
        CloseHandle(info.hThread);
    }
    // The write end is closed whether or not the child started. If CreateProcess failed, process_
    // stays null and started() reports it.
    CloseHandle(outputWrite);
    if (input != INVALID_HANDLE_VALUE) {
        CloseHandle(input);
    }
}

ChildProcess::~ChildProcess() {
    if (process_ != nullptr) {
        // A child still running is killed with code 255 and given ten seconds to end.
        if (WaitForSingleObject(process_, 0) != WAIT_OBJECT_0) {
            TerminateProcess(process_, 255);
            WaitForSingleObject(process_, 10000);
        }
        CloseHandle(process_);
    }
    if (outputRead_ != nullptr) {
        CloseHandle(outputRead_);
    }
}

void ChildProcess::readAvailable() {
    DWORD waiting = 0;
    // Reading exactly the byte count PeekNamedPipe reports keeps ReadFile from waiting. The loop
    // ends when the pipe is empty or peeking fails.
    while (outputRead_ != nullptr &&
           PeekNamedPipe(outputRead_, nullptr, 0, nullptr, &waiting, nullptr) && waiting > 0) {
        std::string chunk(waiting, '\0');
        DWORD got = 0;
        if (!ReadFile(outputRead_, chunk.data(), waiting, &got, nullptr)) {
            return;
        }
        output_.append(chunk, 0, got);
    }
}

std::string ChildProcess::output() {
    readAvailable();
    std::string text;
    // The raw buffer is converted anew on each call, so a CR whose LF arrives in a later read is
    // still dropped then. For example "a\r\nb\r" gives "a\nb\r".
    for (std::size_t i = 0; i < output_.size(); ++i) {
        if (!(output_[i] == '\r' && i + 1 < output_.size() && output_[i + 1] == '\n')) {
            text += output_[i];
        }
    }
    return text;
}

bool ChildProcess::waitForOutput(const std::string& text, std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (output().find(text) != std::string::npos) {
            return true;
        }
        if (process_ == nullptr || std::chrono::steady_clock::now() >= end) {
            return false;
        }
        // Once the child has ended, one last read and search decide, since its final output may
        // arrive together with its exit.
        if (WaitForSingleObject(process_, 5) == WAIT_OBJECT_0) {
            return output().find(text) != std::string::npos;
        }
    }
}

}  // namespace dravensil
