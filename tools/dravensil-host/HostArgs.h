#pragma once
// The command line of dravensil-host.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace dravensil::host {

// What the program was asked to do.
enum class Command {
    Serve,        // run the host's windows until SIGTERM or Ctrl-C
    CloseDriver,  // send the driver its close request (711214)
    ShowDriver,   // send the driver its show request (2024 with a name)
    Help,         // print the help text
    Version,      // print the version
};

// Language of the communication-data window's title.
enum class CommTitle { Chinese, English };

struct HostArgs {
    Command command = Command::Serve;
    std::optional<std::int64_t> language;  // --language: host user data; default 0 when serving
    std::optional<CommTitle> commWindow;   // --comm-window zh|en
    std::string commLog;                   // --comm-log: file the records are appended to
    bool eventWindow = false;              // --event-window
    std::string eventTitle = "Kestrova事件窗口";  // --event-title
    std::string showName;                         // show-driver NAME (UTF-8)
};

// Parses the arguments after the program name; nullopt with a message naming the bad argument.
std::optional<HostArgs> parseHostArgs(std::span<const std::string_view> args, std::string& error);

}  // namespace dravensil::host
