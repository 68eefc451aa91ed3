#pragma once
// Converts one .QGK file on its own sonar state: plays every record through the
// real playback reader and the ping pipeline once, with the requested outputs
// open, and reports what it met on the console. Outputs are written under
// temporary names and renamed into place only when complete.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/soundings_output.h"
#include "state/survey_state.h"
#include "state/timing_state.h"
#include "survey/surface.h"
#include "tools/convert/console.h"

namespace varnok::convert {

struct ConvertOptions {
    bool Xtf = false;
    bool S7p = false;
    bool S7b = false;
    bool Soundings = false;  // NAME_soundings.csv or .gpkg, from the S7P/XTF pass
    SoundingsFormat SoundingsAs = SoundingsFormat::Csv;
    // Survey choices of the command line over the settings file's (unset: the file's).
    bool HasOrder = false;
    IhoOrder Order = IhoOrder::Special;
    int CrsEpsg = 0;
    std::shared_ptr<const SoundVelocityProfile> Profile;  // read and checked before any output
    std::shared_ptr<const TideTable> Tide;
    std::string OutputFolder;  // empty: beside each source
    // --surface: grid the file's soundings; the run merges the files' surfaces.
    bool Surface = false;
    double CellMeters = 1.0;
    bool HasSettings = false;
    std::string SettingsText;  // a settings file's text applied over the factory values
    bool Summary = true;  // one result line per file
    bool Stats = false;  // keep the stage times of every ping of the first pass
    // Set (to the signal number) when the run is to stop at the next ping.
    const std::atomic<int>* Stop = nullptr;
};

struct FileResult {
    bool Converted = false;  // read to its end and every output in place
    bool Clean = true;  // nothing damaged, undecodable or refused
    bool Interrupted = false;
    int Records = 0;
    int Undecoded = 0;
    uint64_t XtfPings = 0;
    // With `Stats`: the stage times of each decoded ping of the first pass.
    std::vector<PingStageTimes> StageTimes;
    // With `Surface`: the file's gridded soundings and their CRS (EPSG, 0: none known).
    std::shared_ptr<varnok::Surface> Grid;
    int GridEpsg = 0;
    std::vector<std::string> Finished;  // outputs in place under their final names
    std::vector<std::string> Unfinished;  // outputs not written
};

// The final output names of `source` for the chosen outputs, in the order S7P, S7B, XTF.
std::vector<std::string> OutputNames(const std::string& source, const ConvertOptions& options);

FileResult ConvertFile(const std::string& path, const ConvertOptions& options, Console& console);

}  // namespace varnok::convert
