#include "tools/dump/dump_formats.h"

#include <array>
#include <cerrno>

#include <unistd.h>

namespace varnok::dump {
namespace {

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

bool QgkContent(std::span<const uint8_t> lead) {
    return lead.size() >= 3 && lead[0] == 'Q' && lead[1] == 'G' && lead[2] == 'K';
}
bool QgkName(std::string_view path) { return HasExtension(path, ".qgk"); }

bool XtfContent(std::span<const uint8_t> lead) { return !lead.empty() && lead[0] == 123; }
bool XtfName(std::string_view path) { return HasExtension(path, ".xtf"); }

constexpr std::array<DumpFormat, 2> kFormats{{
    {"qgk", QgkContent, QgkName, DumpQgk},
    {"xtf", XtfContent, XtfName, DumpXtf},
}};

}  // namespace

std::span<const DumpFormat> DumpFormats() { return kFormats; }

bool HasExtension(std::string_view path, std::string_view extension) {
    if (path.size() < extension.size()) return false;
    const std::string_view tail = path.substr(path.size() - extension.size());
    for (size_t i = 0; i < tail.size(); ++i)
        if (Lower(tail[i]) != Lower(extension[i])) return false;
    return true;
}

}  // namespace varnok::dump
