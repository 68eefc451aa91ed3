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

bool S7pContent(std::span<const uint8_t> lead) {
    return lead.size() >= 3 && lead[0] == 'S' && lead[1] == '7' && lead[2] == 'P';
}
bool S7pName(std::string_view path) { return HasExtension(path, ".s7p"); }
bool S7bContent(std::span<const uint8_t> lead) {
    return lead.size() >= 3 && lead[0] == 'S' && lead[1] == '7' && lead[2] == 'B';
}
bool S7bName(std::string_view path) { return HasExtension(path, ".s7b"); }

constexpr std::array<DumpFormat, 4> kFormats{{
    {"qgk", QgkContent, QgkName, DumpQgk},
    {"xtf", XtfContent, XtfName, DumpXtf},
    {"s7p", S7pContent, S7pName, DumpS7p},
    {"s7b", S7bContent, S7bName, DumpS7b},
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
