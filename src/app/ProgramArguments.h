#pragma once
// The driver's command line: the host starts it without arguments; --help, --version and
// --check answer and end. Both front ends answer them here, each with its own help text.
#include <functional>
#include <string_view>

namespace dravensil {

// What the informational options print (from the program's generated help header).
struct ProgramText {
    std::string_view name;     // program name, also the prefix of error messages
    std::string_view version;  // printed by --version after the name
    std::string_view help;     // printed by --help
    std::string_view usage;    // the usage lines shown under an argument error
};

// Answers the options and returns the exit status; -1 when there are no arguments and the
// driver runs. check runs the set-up check and returns its exit status.
int AnswerArguments(int argc, const char* const* argv, const ProgramText& text,
                    const std::function<int()>& check);

}  // namespace dravensil
