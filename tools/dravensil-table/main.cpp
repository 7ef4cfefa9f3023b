// dravensil-table: the device table's command-line tool for integrators, tests and the demo.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "TableCommands.h"

namespace {

constexpr const char* kUsage =
    "usage: dravensil-table [--table PATH] [--driver NAME] COMMAND [ARGUMENTS]\n"
    "\n"
    "  init                                    create the table file\n"
    "  import FILE.toml [--allow-empty]        replace the driver's devices by the file's\n"
    "                                          (a file without [[device]] only with "
    "--allow-empty)\n"
    "  list                                    one line per device\n"
    "  show-record N                           dump record N (0..65535)\n"
    "  set-record N --at OFFSET --bytes HEX    overwrite bytes of record N's 1030 bytes\n"
    "  write-request DEV --start S --bytes HEX [--mask HEX]\n"
    "                                          place a write request for device DEV\n"
    "  hold DEV on|off                         hold back the stores of DEV's data record\n"
    "  watch [--interval MS]                   print data records as they change (Ctrl-C ends)\n"
    "\n"
    "The table is --table PATH, else $KESTROVA_DEVTABLE. The driver is --driver NAME, else\n"
    "\"Dravensil\". Device numbers are 0-based. HEX is byte pairs such as \"12 34\".\n";

// Options a command may take; each one is followed by its value.
constexpr const char* kCommandOptions[] = {"--at", "--bytes", "--start", "--mask", "--interval"};
// Options a command may take that stand alone.
constexpr const char* kCommandFlags[] = {"--allow-empty"};

struct Command {
    const char* name;
    int (*run)(const dravensil::CommandLine&);
};

constexpr Command kCommands[] = {
    {"init", dravensil::runInit},
    {"import", dravensil::runImport},
    {"list", dravensil::runList},
    {"show-record", dravensil::runShowRecord},
    {"set-record", dravensil::runSetRecord},
    {"write-request", dravensil::runWriteRequest},
    {"hold", dravensil::runHold},
    {"watch", dravensil::runWatch},
};

int usageError(const std::string& message) {
    std::fprintf(stderr, "dravensil-table: %s\n\n%s", message.c_str(), kUsage);
    return 2;
}

template <std::size_t N>
bool isOneOf(const std::string& word, const char* const (&names)[N]) {
    for (const char* name : names)
        if (word == name)
            return true;
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    dravensil::CommandLine line;
    line.driver = "Dravensil";
    std::string command;
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        if (word == "--help" || word == "-h") {
            std::printf("%s", kUsage);
            return 0;
        }
        if (isOneOf(word, kCommandFlags)) {
            if (command.empty())
                return usageError(word + " belongs after a command");
            line.flags.insert(word);
            continue;
        }
        const bool global = word == "--table" || word == "--driver";
        if (global || isOneOf(word, kCommandOptions)) {
            if (i + 1 >= argc)
                return usageError(word + " needs a value");
            const std::string value = argv[++i];
            if (word == "--table") {
                line.tablePath = value;
            } else if (word == "--driver") {
                if (value.empty())
                    return usageError("--driver needs a name");
                line.driver = value;
                line.driverGiven = true;
            } else if (command.empty()) {
                return usageError(word + " belongs after a command");
            } else {
                line.options[word] = value;
            }
            continue;
        }
        if (word.size() > 1 && word[0] == '-')
            return usageError("unknown option " + word);
        if (command.empty())
            command = word;
        else
            line.operands.push_back(word);
    }
    if (command.empty())
        return usageError("no command given");
    const Command* chosen = nullptr;
    for (const Command& c : kCommands)
        if (command == c.name)
            chosen = &c;
    if (chosen == nullptr)
        return usageError("unknown command " + command);
    if (line.tablePath.empty()) {
        const char* fromEnvironment = std::getenv("KESTROVA_DEVTABLE");
        if (fromEnvironment == nullptr || *fromEnvironment == '\0')
            return usageError("no table given: use --table PATH or set KESTROVA_DEVTABLE");
        line.tablePath = fromEnvironment;
    }
    return chosen->run(line);
}
