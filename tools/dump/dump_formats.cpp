/*
 * Registers the inspector's five formats, each a content recogniser, a name recogniser and a
 * dumper, in one fixed table that DumpFormats exposes. HasExtension backs the name recognisers
 * with ASCII case folding. Each content check first tests that the lead is long enough, so it
 * never reads past the bytes given.
 */
#include "tools/dump/dump_formats.h"

#include <algorithm>
#include <array>
#include <cerrno>

#include <unistd.h>

namespace varnok::dump {
namespace {

// ASCII only, independent of locale, so "é" or other bytes pass through unchanged.
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

bool QgkContent(std::span<const uint8_t> lead) {
    return lead.size() >= 3 && lead[0] == 'Q' && lead[1] == 'G' && lead[2] == 'K';
}
bool QgkName(std::string_view path) { return HasExtension(path, ".qgk"); }

bool XtfContent(std::span<const uint8_t> lead) { return !lead.empty() && lead[0] == 123; }
bool XtfName(std::string_view path) { return HasExtension(path, ".xtf"); }

bool S7pContent(std::span<const uint8_t> lead) {
    return lead.size() >= 3 && lead[0] == 'S' && lead[1] == '7' && lead[2] == 'P';
}
bool S7pName(std::string_view path) { return HasExtension(path, ".s7p"); }
bool S7bContent(std::span<const uint8_t> lead) {
    return lead.size() >= 3 && lead[0] == 'S' && lead[1] == '7' && lead[2] == 'B';
}
bool S7bName(std::string_view path) { return HasExtension(path, ".s7b"); }

// TIFF and BigTIFF in either byte order, or the HDF5 signature a BAG starts with.
bool SurfaceContent(std::span<const uint8_t> lead) {
    // Accepts both the little-endian ('I','I') and big-endian ('M','M') layouts; the two magic
    // bytes sit in swapped places between them.
    if (lead.size() >= 4 && ((lead[0] == 'I' && lead[1] == 'I' && (lead[2] == 42 || lead[2] == 43) && lead[3] == 0) ||
                             (lead[0] == 'M' && lead[1] == 'M' && lead[2] == 0 && (lead[3] == 42 || lead[3] == 43))))
        return true;
    static constexpr uint8_t kHdf5[8] = {0x89, 'H', 'D', 'F', '\r', '\n', 0x1a, '\n'};
    // Needs all 8 bytes; a shorter lead is not recognised by content.
    return lead.size() >= 8 && std::equal(kHdf5, kHdf5 + 8, lead.begin());
}
bool SurfaceName(std::string_view path) {
    return HasExtension(path, ".tif") || HasExtension(path, ".tiff") || HasExtension(path, ".bag");
}

constexpr std::array<DumpFormat, 5> kFormats{{
    {"qgk", QgkContent, QgkName, DumpQgk},
    {"xtf", XtfContent, XtfName, DumpXtf},
    {"s7p", S7pContent, S7pName, DumpS7p},
    {"s7b", S7bContent, S7bName, DumpS7b},
    {"surface", SurfaceContent, SurfaceName, DumpSurface},
}};

}  // namespace

std::span<const DumpFormat> DumpFormats() { return kFormats; }

bool HasExtension(std::string_view path, std::string_view extension) {
    if (path.size() < extension.size()) return false;
    const std::string_view tail = path.substr(path.size() - extension.size());
    // Compares only the tail. Example: "DATA.QGK" ends in ".qgk", while "qgk" (no dot) and a path
    // shorter than the extension do not.
    for (size_t i = 0; i < tail.size(); ++i)
        if (Lower(tail[i]) != Lower(extension[i])) return false;
    return true;
}

}  // namespace varnok::dump
