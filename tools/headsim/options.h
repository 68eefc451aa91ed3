#pragma once
// Command line of varnok-headsim.

#include <string>
#include <vector>

#include "tools/headsim/simulator.h"

namespace varnok::headsim {

struct Options {
    Config config;
    bool help = false;  // --help or --version was given and printed
    int status = -1;  // the exit status when not to run: 0 after --help or --version, 2 after a usage error
    bool verbose = false;
    bool seedGiven = false;
};

// Parses the arguments after the program name with the shared getopt_long
// conventions (tools/common/cli.h). Returns false with `error` set when an
// option is unknown or its value unusable; with `reportErrors` the error is
// also printed as every program here prints it.
bool ParseOptions(const std::vector<std::string>& args, Options& out, std::string& error);
bool ParseOptions(const std::vector<std::string>& args, Options& out, std::string& error, bool reportErrors);

std::string UsageText();

}  // namespace varnok::headsim
