#pragma once
// The command line of fieldsim.
#include <string>

#include "SimConfig.h"

namespace fieldsim {

// What the command line asks for.
struct Options {
    bool help = false;     // print the help text and stop
    bool version = false;  // print the version and stop
    SimConfig config;      // the field, config file merged in and defaults applied
};

// Parses the arguments after the program name and loads a --config file. Throws
// std::runtime_error with a message fit for the user.
Options parseOptions(int argc, char** argv);

}  // namespace fieldsim
