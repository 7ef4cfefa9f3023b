// dravensil-table: the device table's command-line tool for integrators, tests and the demo.
#include <cstdio>
#include <memory>
#include <string>

#include "ProgramHelp.h"
#include "TableCommands.h"
#include "platform/Registry.h"
#include "platform/TableLocation.h"

namespace {

// Options a command may take; each one is followed by its value.
constexpr const char* kCommandOptions[] = {"--at",   "--bytes",    "--start",
                                           "--mask", "--interval", "--port"};
// Options a command may take that stand alone.
constexpr const char* kCommandFlags[] = {"--allow-empty", "--watch"};

// One subcommand: its word on the command line and the function that runs it and returns the exit
// code.
struct Command {
    const char* name;
    int (*run)(const dravensil::CommandLine&);
    bool namesItsTables = false;  // takes its tables as operands, not by --table
};

// Looked up by exact name in main; copy is the only entry that takes its tables as operands.
constexpr Command kCommands[] = {
    {"init", dravensil::runInit},
    {"import", dravensil::runImport},
    {"list", dravensil::runList},
    {"show-record", dravensil::runShowRecord},
    {"set-record", dravensil::runSetRecord},
    {"write-request", dravensil::runWriteRequest},
    {"hold", dravensil::runHold},
    {"watch", dravensil::runWatch},
    {"stats", dravensil::runStats},
    {"copy", dravensil::runCopy, true},
};

// Prints the message and the usage text to stderr and gives 2, the wrong-usage exit code. kUsage
// is printed by its size because a string_view need not end in a NUL.
int usageError(const std::string& message) {
    using dravensil::program::kUsage;
    std::fprintf(stderr, "dravensil-table: %s\n%.*s(dravensil-table --help tells more)\n",
                 message.c_str(), static_cast<int>(kUsage.size()), kUsage.data());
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
    // One pass over the words. --help and --version end the run at once wherever they stand,
    // unless taken as an option's value. --table and --driver may come anywhere, while command
    // options and flags are accepted only after the command word. The first bare word is the
    // command and every later one an operand.
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        if (word == "--help" || word == "-h") {
            std::fwrite(dravensil::program::kHelp.data(), 1, dravensil::program::kHelp.size(),
                        stdout);
            return 0;
        }
        if (word == "--version") {
            std::printf("dravensil-table %s\n", dravensil::program::kVersion.data());
            return 0;
        }
        if (isOneOf(word, kCommandFlags)) {
            if (command.empty())
                return usageError(word + " belongs after a command");
            line.flags.insert(word);
            continue;
        }
        const bool global = word == "--table" || word == "--driver";
        // A repeated option keeps its last value, since tablePath, driver and the options map are
        // simply overwritten.
        if (global || isOneOf(word, kCommandOptions)) {
            if (i + 1 >= argc)
                return usageError(word + " needs a value");
            const std::string value = argv[++i];
            if (word == "--table") {
                // An empty path (a script's unset variable) must not read as no --table,
                // which would be the driver's own table.
                if (value.empty())
                    return usageError("--table needs a path or a postgresql:// URI");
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
        // A lone "-" is not taken as an option and falls through as a command or operand word.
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
    // Names in kCommands are distinct, so at most one entry matches.
    for (const Command& c : kCommands)
        if (command == c.name)
            chosen = &c;
    if (chosen == nullptr)
        return usageError("unknown command " + command);
    // copy runs without any table being located here. A --table given to it is refused with a
    // usage error, not ignored.
    if (chosen->namesItsTables) {
        if (!line.tablePath.empty())
            return usageError(command + " names its tables itself; --table does not apply");
        return chosen->run(line);
    }
    // Without --table the table is the driver's own, found as the driver finds it.
    std::string origin = "--table";
    // The registry is consulted only when no --table was given; found.problem says why no table
    // could be located.
    if (line.tablePath.empty()) {
        const std::unique_ptr<dravensil::Registry> registry = dravensil::makeSystemRegistry();
        const dravensil::TableLocation found = dravensil::locateDeviceTable(*registry);
        if (found.path.empty()) {
            return usageError(std::string("no table found: ") + dravensil::kTableVariable +
                              " is not set and " + found.problem + " (registry: " +
                              dravensil::systemRegistryName() + "); use --table PATH");
        }
        line.tablePath = found.path;
        // origin says where the path came from, for the failure note: "--table", the environment
        // variable's name, or the registry entry followed by " in " and the registry's name.
        origin = found.origin == dravensil::kTableVariable
                     ? found.origin
                     : found.origin + " in " + dravensil::systemRegistryName();
    }
    const int status = chosen->run(line);
    // Only a plain failure (1) names the table used, through ShownTableName so that a server URI's
    // password is not printed. Usage errors (2) returned by the subcommand get no such note.
    if (status == 1)
        std::fprintf(stderr, "dravensil-table: table used: %s (%s)\n",
                     dravensil::ShownTableName(line.tablePath).c_str(), origin.c_str());
    return status;
}
