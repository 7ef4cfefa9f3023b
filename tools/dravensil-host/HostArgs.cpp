/*
 * Parses dravensil-host's command line into HostArgs. An optional leading close-driver or
 * show-driver subcommand comes first, then options. The serving-only window and log options are
 * accepted only when no subcommand was given. Errors return nullopt with a message in error, while
 * --help and --version end parsing at once.
 */
#include "HostArgs.h"

#include <charconv>

namespace dravensil::host {
namespace {

// from_chars must consume the whole text, so "one", "1x", " 1" and "+1" are refused. An empty text
// is refused too.
std::optional<std::int64_t> parseInteger(std::string_view text) {
    std::int64_t value = 0;
    const auto* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (ec != std::errc() || ptr != end || text.empty()) {
        return std::nullopt;
    }
    return value;
}

}  // namespace

std::optional<HostArgs> parseHostArgs(std::span<const std::string_view> args, std::string& error) {
    HostArgs parsed;
    std::size_t i = 0;
    // A subcommand counts only as the first argument; anywhere later it is an unknown argument.
    if (!args.empty() && args[0] == "close-driver") {
        parsed.command = Command::CloseDriver;
        i = 1;
    } else if (!args.empty() && args[0] == "show-driver") {
        if (args.size() < 2 || args[1].empty()) {
            error = "show-driver needs the name to send, e.g. show-driver Dravensil";
            return std::nullopt;
        }
        parsed.command = Command::ShowDriver;
        parsed.showName = std::string(args[1]);
        i = 2;
    }
    // Fixed before the loop, so after a subcommand, --comm-window and the other serving options
    // fall through to the unknown-argument error.
    const bool serving = parsed.command == Command::Serve;
    for (; i < args.size(); ++i) {
        const std::string_view option = args[i];
        // Takes the next argument and advances i past it, so the loop's increment moves on after
        // the value. An option that comes last gets an error instead.
        const auto value = [&]() -> std::optional<std::string_view> {
            if (i + 1 >= args.size()) {
                error = std::string(option) + " needs a value";
                return std::nullopt;
            }
            return args[++i];
        };
        // Returns at once and ignores whatever follows, but an error met earlier has already ended
        // parsing.
        if (option == "--help" || option == "-h") {
            parsed.command = Command::Help;
            return parsed;
        }
        if (option == "--version") {
            parsed.command = Command::Version;
            return parsed;
        }
        if (option == "--language") {
            const auto text = value();
            if (!text) {
                return std::nullopt;
            }
            // A repeated --language replaces the earlier value.
            parsed.language = parseInteger(*text);
            if (!parsed.language) {
                error = "--language: \"" + std::string(*text) + "\" is not an integer";
                return std::nullopt;
            }
        } else if (serving && option == "--comm-window") {
            const auto text = value();
            if (!text) {
                return std::nullopt;
            }
            if (*text == "zh") {
                parsed.commWindow = CommTitle::Chinese;
            } else if (*text == "en") {
                parsed.commWindow = CommTitle::English;
            } else {
                error = "--comm-window: \"" + std::string(*text) + "\" is neither zh nor en";
                return std::nullopt;
            }
        } else if (serving && option == "--comm-log") {
            const auto text = value();
            if (!text) {
                return std::nullopt;
            }
            parsed.commLog = std::string(*text);
        } else if (serving && option == "--event-window") {
            parsed.eventWindow = true;
        } else if (serving && option == "--event-title") {
            const auto text = value();
            if (!text) {
                return std::nullopt;
            }
            parsed.eventTitle = std::string(*text);
            // Giving a title also turns on the event window.
            parsed.eventWindow = true;
        } else {
            error = "unknown argument \"" + std::string(option) + "\"";
            return std::nullopt;
        }
    }
    // Checked after the loop, so --comm-log may come before --comm-window.
    if (!parsed.commLog.empty() && !parsed.commWindow) {
        error = "--comm-log needs --comm-window";
        return std::nullopt;
    }
    return parsed;
}

}  // namespace dravensil::host
