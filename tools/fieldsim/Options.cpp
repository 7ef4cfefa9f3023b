/*
 * Turns the command line into a SimConfig. Global options set fields directly, --port starts a new
 * port, and the per-port options after it fill in that port. Once every argument is read, a
 * --config file is loaded into the same config, the socket path is derived from the directory when
 * unset, and validateConfig checks the result. --help and --version skip these last steps.
 */
#include "Options.h"

#include <charconv>
#include <stdexcept>
#include <string_view>

#include "ConfigFile.h"

namespace fieldsim {

namespace {

// Parses the whole string within an inclusive range. For "12x", from_chars stops early and the end
// test fails. For "0" with range 1..10000, the range test fails. Either way the message names the
// option and the range.
int integerArgument(std::string_view option, const char* text, int low, int high) {
    int value = 0;
    const std::string_view s(text);
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (s.empty() || ec != std::errc{} || end != s.data() + s.size() || value < low ||
        value > high) {
        throw std::runtime_error(std::string(option) + " needs a number " + std::to_string(low) +
                                 ".." + std::to_string(high) + ", not '" + text + "'");
    }
    return value;
}

}  // namespace

Options parseOptions(int argc, char** argv) {
    Options options;
    SimConfig& config = options.config;
    std::string configFile;
    for (int i = 0; i < argc; ++i) {
        const std::string_view option(argv[i]);
        // Takes the next argument as this option's value and moves i past it, so the loop never
        // reads a value as an option; a missing value throws.
        auto value = [&]() -> const char* {
            if (i + 1 >= argc) {
                throw std::runtime_error(std::string(option) + " needs a value");
            }
            return argv[++i];
        };
        // Per-port options apply to the latest --port. In "--port COM3 --station 5 --port COM4
        // --gap-ms 20", station 5 goes to COM3 and the gap to COM4.
        auto currentPort = [&]() -> PortConfig& {
            if (config.ports.empty()) {
                throw std::runtime_error(std::string(option) + " must follow --port COMn");
            }
            return config.ports.back();
        };
        if (option == "--help" || option == "-h") {
            options.help = true;
        } else if (option == "--version") {
            options.version = true;
        } else if (option == "--config") {
            configFile = value();
        } else if (option == "--dir") {
            config.dir = value();
        } else if (option == "--socket") {
            config.socketPath = value();
        } else if (option == "--registry") {
            config.registryPath = value();
        } else if (option == "--report-path") {
            config.reportPath = value();
        } else if (option == "--request-log") {
            config.requestLog = value();
        } else if (option == "--port") {
            config.ports.push_back(PortConfig{});
            config.ports.back().name = value();
        } else if (option == "--no-prefix") {
            currentPort().prefix = false;
        } else if (option == "--link") {
            currentPort().link = value();
        } else if (option == "--listen") {
            currentPort().listen = value();
        } else if (option == "--drop-silent") {
            currentPort().dropSilentSeconds = integerArgument(option, value(), 1, 3600);
        } else if (option == "--gap-ms") {
            currentPort().gapMs = integerArgument(option, value(), 1, 10000);
        } else if (option == "--station") {
            PortConfig& port = currentPort();
            StationConfig station;
            station.id = integerArgument(option, value(), 1, 247);
            port.stations.push_back(station);
        } else {
            throw std::runtime_error("unknown option '" + std::string(option) + "'");
        }
    }
    // Help and version need no valid setup, so neither the config file nor validation can make
    // them fail.
    if (options.help || options.version) {
        return options;
    }
    if (!configFile.empty()) {
        loadConfigFile(configFile, config);
    }
    // This is derived only after the config file is loaded: dir /tmp/f with no socket path gives
    // /tmp/f/fieldsim.sock.
    if (config.socketPath.empty() && !config.dir.empty()) {
        config.socketPath = config.dir + "/fieldsim.sock";
    }
    validateConfig(config);
    return options;
}

}  // namespace fieldsim
