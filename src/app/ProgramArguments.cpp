/*
 * Answers the informational options. No argument returns -1 and the driver runs. Exactly one
 * argument that is --help, --version or --check prints its text, or runs the check and returns its
 * status. Anything else, including a known option followed by more arguments, prints an error with
 * the usage lines and returns 2.
 */
#include "app/ProgramArguments.h"

#include <cstdio>
#include <string_view>

namespace dravensil {

int AnswerArguments(int argc, const char* const* argv, const ProgramText& text,
                    const std::function<int()>& check) {
    if (argc <= 1)
        return -1;
    const std::string_view option = argv[1];
    if (argc == 2 && option == "--help") {
        std::fwrite(text.help.data(), 1, text.help.size(), stdout);
        return 0;
    }
    if (argc == 2 && option == "--version") {
        // The string_views need not end in a zero byte, so %.*s prints each one by its length.
        std::printf("%.*s %.*s\n", static_cast<int>(text.name.size()), text.name.data(),
                    static_cast<int>(text.version.size()), text.version.data());
        return 0;
    }
    if (argc == 2 && option == "--check")
        return check();
    // The unknown argument is printed as given in argv, which is zero-terminated.
    std::fprintf(stderr, "%.*s: unknown argument '%s'\n%.*s(%.*s --help tells more)\n",
                 static_cast<int>(text.name.size()), text.name.data(), argv[1],
                 static_cast<int>(text.usage.size()), text.usage.data(),
                 static_cast<int>(text.name.size()), text.name.data());
    return 2;
}

}  // namespace dravensil
