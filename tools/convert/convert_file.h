#pragma once
// Converts one .QGK file on its own sonar state: plays every record through the
// real playback reader and the ping pipeline once, with the requested outputs
// open beside the source, and reports what it met on the console.

#include <cstdint>
#include <string>

#include "tools/convert/console.h"

namespace varnok::convert {

struct ConvertOptions {
    bool Xtf = false;
    bool S7p = false;  // profile points, or
    bool S7b = false;  // beams (one of the two per run)
    bool HasSettings = false;
    std::string SettingsText;  // a settings file's text applied over the factory values
    bool Summary = true;  // one result line per file
};

struct FileResult {
    bool Converted = false;  // read to its end with the outputs open
    bool Clean = true;  // nothing damaged, undecodable or refused
    int Records = 0;
    int Undecoded = 0;
    uint64_t XtfPings = 0;
    uint64_t XtfBytes = 0;
    std::string XtfName;
    std::string S7Name;  // the .S7P or .S7B file written
};

FileResult ConvertFile(const std::string& path, const ConvertOptions& options, Console& console);

}  // namespace varnok::convert
