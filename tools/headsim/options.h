#pragma once
// Command line of varnok-headsim.

#include <string>
#include <vector>

#include "tools/headsim/simulator.h"

namespace varnok::headsim {

struct Options {
    Config config;
    bool help = false;
    bool version = false;
    bool verbose = false;
    bool seedGiven = false;
};

// Parses the arguments after the program name. Returns false with `error` set
// when an option is unknown or its value unusable.
bool ParseOptions(const std::vector<std::string>& args, Options& out, std::string& error);

std::string UsageText();

}  // namespace varnok::headsim
