#pragma once
// The command-line conventions every program here shares, on getopt_long:
// long options (and their short letters), --help and --version, an unknown
// option or a missing value named in the error, usage errors on standard error
// with exit status 2. Header-only so each program's main takes it as it is.

#include <getopt.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

namespace varnok::cli {

struct Option {
    const char* Name;  // long name without the dashes
    int Key;  // a short letter, or a code from 256 for a long name only
    bool Value = false;  // takes a value
    bool OptionalValue = false;  // takes a value only as --name=VALUE
};

inline constexpr int kHelp = 'h';
inline constexpr int kVersion = 0x7002;
inline constexpr int kGoOn = -1;

// "PROGRAM: TEXT" and a hint on standard error; the exit status of a usage error.
inline int UsageError(const char* program, const std::string& text) {
    std::fprintf(stderr, "%s: %s\nTry '%s --help' for more information.\n", program, text.c_str(), program);
    return 2;
}

// Parses argv. `take(key, value)` stores one option and returns an error text
// (empty when the value is good); operands are collected in order. Returns
// kGoOn, or the status to exit with: 0 after --help or --version was
// printed, 2 after a usage error.
inline int Parse(int argc, char** argv, const char* program, const char* version, const char* usage,
                 std::initializer_list<Option> options,
                 const std::function<std::string(int key, const char* value)>& take,
                 std::vector<std::string>& operands) {
    std::vector<Option> all(options);
    all.push_back({"help", kHelp, false});
    all.push_back({"version", kVersion, false});
    std::vector<struct option> longOptions;
    std::string shortOptions = ":";  // a missing value is reported as ':'
    for (const Option& o : all) {
        longOptions.push_back({o.Name, o.Value ? required_argument : o.OptionalValue ? optional_argument : no_argument,
                               nullptr, o.Key});
        if (o.Key > 0 && o.Key < 128) {
            shortOptions += char(o.Key);
            if (o.Value) shortOptions += ':';
        }
    }
    longOptions.push_back({nullptr, 0, nullptr, 0});
    const auto nameOf = [&](int key) {
        for (const Option& o : all)
            if (o.Key == key) return std::string("--") + o.Name;
        return std::string("-") + char(key);
    };

    opterr = 0;
    optind = 0;  // a fresh scan, also when called twice
    for (;;) {
        const int previous = optind;
        const int key = getopt_long(argc, argv, shortOptions.c_str(), longOptions.data(), nullptr);
        if (key == -1) break;
        if (key == '?') {
            std::string text;
            if (optopt > 0 && optopt < 128) {
                text = std::string("-") + char(optopt);
            } else {
                const int at = optind > previous ? optind - 1 : previous;
                text = at < argc && argv[at] ? argv[at] : "?";
                const size_t equals = text.find('=');
                if (equals != std::string::npos) text.resize(equals);
            }
            return UsageError(program, "unknown option " + text);
        }
        if (key == ':') return UsageError(program, nameOf(optopt) + " needs a value");
        if (key == kHelp) {
            std::fputs(usage, stdout);
            return 0;
        }
        if (key == kVersion) {
            std::printf("%s %s\n", program, version);
            return 0;
        }
        const std::string error = take(key, optarg);
        if (!error.empty()) return UsageError(program, error);
    }
    for (int i = optind; i < argc; ++i) operands.emplace_back(argv[i]);
    return kGoOn;
}

}  // namespace varnok::cli
