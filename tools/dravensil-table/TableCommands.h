#pragma once
// The subcommands of dravensil-table. Each prints its result on stdout, its error on stderr, and
// answers the process exit code (0 success, 1 failure, 2 wrong usage).
#include <map>
#include <set>
#include <string>
#include <vector>

namespace dravensil {

// What the command line gave a subcommand.
struct CommandLine {
    std::string tablePath;                       // the table: a file path or a libpq URI
    std::string driver;                          // driver whose devices and records are used
    bool driverGiven = false;                    // --driver was on the command line
    std::vector<std::string> operands;           // words after the command name
    std::map<std::string, std::string> options;  // --name value pairs after the command name
    std::set<std::string> flags;                 // --name options without a value
};

// The table for messages: a file by its path, a table on a server by host, port and database,
// never by its URI, which may carry a password.
std::string ShownTableName(const std::string& location);

int runInit(const CommandLine& line);
int runImport(const CommandLine& line);
int runList(const CommandLine& line);
int runShowRecord(const CommandLine& line);
int runSetRecord(const CommandLine& line);
int runWriteRequest(const CommandLine& line);
int runHold(const CommandLine& line);
int runWatch(const CommandLine& line);
int runStats(const CommandLine& line);
int runCopy(const CommandLine& line);

}  // namespace dravensil
