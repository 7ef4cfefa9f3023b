#include "Options.h"

#include <charconv>
#include <stdexcept>
#include <string_view>

#include "ConfigFile.h"

namespace fieldsim {

const char* const kUsage =
    "usage: fieldsim [--config FILE] [--dir DIR] [--socket PATH] [--registry FILE]\n"
    "                [--report-path PATH]\n"
    "                [--port COMn [--no-prefix] [--link PATH | --listen URL] [--gap-ms MS]\n"
    "                             [--station N]...]...\n"
    "       fieldsim ctl SOCKET COMMAND...   (fieldsim ctl SOCKET help lists the commands)\n"
    "\n"
    "Simulates Modbus RTU slaves behind pseudo-terminals published as DIR/COMn. Requests carry\n"
    "the two-byte radio prefix unless --no-prefix follows the port. Prints \"fieldsim ready\"\n"
    "when every port is up; SIGTERM or SIGINT stops it and removes the links and the socket.\n"
    "Stations from the command line run the standard model; a config file chooses per station:\n"
    "modbus (libmodbus), address_list (function 0x64), raw_echo (fixed reply or echo) and\n"
    "event_queue (event count in register 0x21FF, records by function 0x62).\n"
    "--listen tcp://ADDRESS:PORT or rfc2217://ADDRESS:PORT serves the port over TCP instead of a\n"
    "pseudo-terminal (numeric address, port 0 = any free port), as a raw byte stream or with\n"
    "Telnet COM port control; the registry then gets the URL.\n";

namespace {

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
        auto value = [&]() -> const char* {
            if (i + 1 >= argc) {
                throw std::runtime_error(std::string(option) + " needs a value");
            }
            return argv[++i];
        };
        auto currentPort = [&]() -> PortConfig& {
            if (config.ports.empty()) {
                throw std::runtime_error(std::string(option) + " must follow --port COMn");
            }
            return config.ports.back();
        };
        if (option == "--help" || option == "-h") {
            options.help = true;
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
        } else if (option == "--port") {
            config.ports.push_back(PortConfig{});
            config.ports.back().name = value();
        } else if (option == "--no-prefix") {
            currentPort().prefix = false;
        } else if (option == "--link") {
            currentPort().link = value();
        } else if (option == "--listen") {
            currentPort().listen = value();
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
    if (options.help) {
        return options;
    }
    if (!configFile.empty()) {
        loadConfigFile(configFile, config);
    }
    if (config.socketPath.empty() && !config.dir.empty()) {
        config.socketPath = config.dir + "/fieldsim.sock";
    }
    validateConfig(config);
    return options;
}

}  // namespace fieldsim
