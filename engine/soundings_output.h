#pragma once
// The soundings of a conversion as one file: NAME_soundings.csv (one header
// row, one row per sounding) or NAME_soundings.gpkg (a GeoPackage point layer
// in the run's projected CRS, through GDAL/OGR). Written under a staging name
// beside its final one and renamed into place only when complete.
//
// Open once, Ping after every ping of the pass (it writes the soundings the
// ping left in the survey state), then Close (complete: rename) or Interrupt
// (remove what was written).

#include <memory>
#include <string>

namespace varnok {

struct SonarState;

enum class SoundingsFormat { Csv, Gpkg };

struct SoundingsOutputImpl;

struct SoundingsOutput {
    SoundingsFormat Format = SoundingsFormat::Csv;
    std::string FinalName;
    std::string StagingPath;
    uint64_t Rows = 0;
    std::string Problem;  // why the output failed; empty while it is well
    std::unique_ptr<SoundingsOutputImpl> Impl;
    uint64_t LastPingSeen = 0;  // survey state's ping count at the last Ping
    SoundingsOutput();
    ~SoundingsOutput();
    SoundingsOutput(SoundingsOutput&&) noexcept;
    SoundingsOutput& operator=(SoundingsOutput&&) noexcept;
};

// "NAME_soundings.csv" / ".gpkg" for a source "NAME.qgk" (file name lower-cased
// as the other outputs are), in `folder` when one is given.
std::string SoundingsOutputName(const std::string& source, SoundingsFormat format, const std::string& folder = {});

bool OpenSoundingsOutput(SoundingsOutput& out, SoundingsFormat format, const std::string& finalName);
// Writes the soundings of the ping just processed; false once the output failed.
bool SoundingsOutputPing(SoundingsOutput& out, const SonarState& state);
// The CRS and vertical reference of what was written, in words.
std::string SoundingsReferenceText(const SonarState& state);
// Completes the file (the GeoPackage layer gets its CRS and reference) and
// renames it into place; false with `Problem` set when that failed.
bool CloseSoundingsOutput(SoundingsOutput& out, const SonarState& state);
void InterruptSoundingsOutput(SoundingsOutput& out);

}  // namespace varnok
