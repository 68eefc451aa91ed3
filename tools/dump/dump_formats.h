#pragma once
// The file formats the inspector reads, each a recogniser and a dumper that
// writes one JSON object per record. Another format joins by adding its entry
// to DumpFormats().

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace varnok::dump {

struct DumpOptions {
    bool Samples = false;  // XTF and S7B: every sample, not only their statistics
};

struct DumpContext {
    std::string Path;
    int Fd = -1;
    int64_t FileSize = 0;
    DumpOptions Options;
    std::function<void(const std::string& json)> Emit;  // one line of output
    // A part of the file that holds no record, or ends too soon.
    std::function<void(int64_t offset, const std::string& problem)> Problem;
};

struct DumpFormat {
    const char* Name;
    // True when the first bytes (up to 16) are this format's.
    bool (*RecogniseContent)(std::span<const uint8_t> lead);
    // True when the name's extension is this format's: used when the content is
    // not recognised, so a file damaged at its start is still read.
    bool (*RecogniseName)(std::string_view path);
    void (*Dump)(DumpContext& context);
};

std::span<const DumpFormat> DumpFormats();

// Whether `path` ends in `extension` (with its dot) in any letter case.
bool HasExtension(std::string_view path, std::string_view extension);

void DumpQgk(DumpContext& context);
void DumpXtf(DumpContext& context);
void DumpS7p(DumpContext& context);
void DumpS7b(DumpContext& context);
// GeoTIFF and BAG surfaces, through GDAL: one object with the CRS, size, cell
// size, bands and the depth range.
void DumpSurface(DumpContext& context);

}  // namespace varnok::dump
