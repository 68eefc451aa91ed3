// varnok-convert: converts recorded .QGK files without a display, each on its
// own sonar state, several at once, as fast as the machine allows. Every record
// goes through the real playback reader and ping pipeline. Outputs appear
// under their final names only when complete. Nothing is sent over the network.

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>

#include "core/settings_check.h"
#include "core/settings_file.h"
#include "state/sonar_model.h"
#include "state/sonar_state.h"
#include "core/event_log.h"
#include "core/user_paths.h"
#include "engine/batch_conversion.h"
#include "engine/outputs/soundings.h"
#include "engine/survey_ping.h"
#include "survey/projection.h"
#include "tools/common/cli.h"
#include "tools/convert/console.h"
#include "tools/convert/convert_file.h"
#include "tools/convert/stage_stats.h"
#include "tools/convert/surface_run.h"
#include "survey/surface_writer.h"

namespace {

using namespace varnok::convert;

constexpr const char* kProgram = "varnok-convert";
// The single "%s" is where UsageText puts the output-option lines. It must stay in the text: if
// find returned npos, std::string::replace would throw std::out_of_range.
constexpr const char* kUsage =
    "Usage: varnok-convert [options] FILE.QGK...\n"
    "Plays recorded .QGK files through the sonar processing once and writes the\n"
    "chosen outputs beside each file (or into --out DIR). An output appears\n"
    "under its name only when it is complete.\n"
    "%s"
    "  --soundings[=csv|gpkg]  georeferenced soundings with their uncertainty:\n"
    "                    FILE_soundings.csv (default) or FILE_soundings.gpkg\n"
    "                    (any of them together, in one pass over each file)\n"
    "  --order ORDER     IHO S-44 order the soundings are accepted for: exclusive,\n"
    "                    special (default), 1a, 1b or 2\n"
    "  --crs EPSG:N      projected CRS of easting and northing (default: the UTM\n"
    "                    zone of the first position)\n"
    "  --svp FILE        sound-velocity profile (depth and speed per line): rays\n"
    "                    are traced through it\n"
    "  --tide FILE       UTC time and height above chart datum per line: depths\n"
    "                    below chart datum instead of the water line\n"
    "  --surface FILE    one gridded surface of all the files' soundings: FILE.tif\n"
    "                    (GeoTIFF: depth, uncertainty, count) or FILE.bag\n"
    "  --cell M          cell size of the surface in metres (default: the settings'\n"
    "                    SurfaceCell, 1 m)\n"
    "  -o, --out DIR     write the outputs into DIR\n"
    "  -j N, --jobs N    convert N files at once (default: one per processor)\n"
    "  --settings FILE   apply a Varnok.INI settings file over the factory values\n"
    "  -q, --quiet       no progress bar and no result lines, only problems\n"
    "  --no-progress     no progress bar\n"
    "  --stats           after converting, print p50 and p99 in ms of each stage\n"
    "                    of the ping processing and of the whole ping, over the\n"
    "                    decoded pings of all files (of the first pass when the\n"
    "                    beams take a pass of their own), on standard output\n"
    "                    even with -q\n"
    "  -h, --help        this text\n"
    "  --version         the program version\n"
    "Ctrl-C (or SIGTERM) stops at the next ping, removes the unfinished outputs\n"
    "and lists what was finished.\n"
    "\n"
    "Exit status: 0 when every file converted cleanly, 1 when a file was damaged\n"
    "or could not be converted, 2 for a usage error, 130 after Ctrl-C, 143 after\n"
    "SIGTERM.\n";

// Keys of long-only options start at 256 so they never meet the single-character keys 'o', 'j' and
// 'q'. kFirstOutput must stay last, because output row i gets the key kFirstOutput + i.
enum Key { kSettings = 256, kNoProgress, kStats, kSoundings, kOrder, kCrs, kSvp, kTide, kSurface, kCell, kFirstOutput };

// The converter's outputs: the rows of the outputs table that have an option.
std::vector<const varnok::PingOutput*> ConverterOutputs() {
    // Rows keep the order of PingOutputs(), so the indices into `chosen`, the option keys and the
    // usage lines all follow that table. Rows with a null ConverterOption are left out.
    std::vector<const varnok::PingOutput*> rows;
    for (const varnok::PingOutput* row : varnok::PingOutputs())
        if (row->ConverterOption) rows.push_back(row);
    return rows;
}

// The usage text with one line per output option.
std::string UsageText(const std::vector<const varnok::PingOutput*>& rows) {
    std::string lines;
    for (const varnok::PingOutput* row : rows) {
        std::string line = std::string("  --") + row->ConverterOption;
        // Pads to a help column at 20 characters, with at least one space. Example: "  --abc" is 7
        // characters and gets 13 spaces; a name of 19 or more characters gets a single space.
        line.resize(std::max(line.size() + 1, size_t(20)), ' ');
        lines += line + (row->ConverterHelp ? row->ConverterHelp : "") + "\n";
    }
    std::string text(kUsage);
    text.replace(text.find("%s"), 2, lines);
    return text;
}

// The signal that asked the run to stop, 0 while none did.
std::atomic<int> stopSignal{0};
// OnStopSignal writes this atomic from a signal handler, where only lock-free atomics may be
// touched.
static_assert(std::atomic<int>::is_always_lock_free);

void OnStopSignal(int signal) {
    int none = 0;
    // The exchange only succeeds while the value is still 0. The first signal is kept, so a
    // SIGTERM after a SIGINT still exits with 130.
    stopSignal.compare_exchange_strong(none, signal);
}

void CatchStopSignals() {
    // The value-initialised sigaction has sa_flags 0, so SA_RESTART is not set. The empty mask
    // adds no blocked signals while the handler runs.
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
}

bool ParseJobs(const char* text, int& jobs) {
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    // Only a whole decimal number from 1 to 1024 is taken: "", "4x", "0" and "2000" are refused.
    // strtol skips leading blanks, so " 4" is accepted.
    if (*text == '\0' || *end != '\0' || value < 1 || value > 1024) return false;
    jobs = int(value);
    return true;
}

uint64_t FileSize(const std::string& path) {
    struct stat st {};
    // Only the byte count of a regular file is used, for the progress total. A missing file or a
    // folder adds 0.
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? uint64_t(st.st_size) : 0;
}

std::string Joined(const std::vector<std::string>& names) {
    std::string text;
    // The separator is added only once the text is non-empty, so no comma comes first.
    for (const std::string& n : names) text += (text.empty() ? "" : ", ") + n;
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    ConvertOptions options;
    bool quiet = false, progress = true;
    // hardware_concurrency() may return 0 when the count is unknown; the max keeps at least one
    // job.
    int jobs = int(std::max(1u, std::thread::hardware_concurrency()));
    std::string settingsPath, svpPath, tidePath, surfacePath;
    std::vector<std::string> files;
    const varnok::PingOutput* soundings = nullptr;

    const std::vector<const varnok::PingOutput*> rows = ConverterOutputs();
    // Indexed like `rows`. It is set by the parse callback and read afterwards to fill the outputs
    // in table order.
    std::vector<bool> chosen(rows.size(), false);
    std::vector<varnok::cli::Option> cliOptions = {{"out", 'o', true}, {"jobs", 'j', true},
                                                   {"settings", kSettings, true}, {"quiet", 'q'},
                                                   {"no-progress", kNoProgress}, {"stats", kStats},
                                                   {"soundings", kSoundings, false, true}, {"order", kOrder, true},
                                                   {"crs", kCrs, true}, {"svp", kSvp, true}, {"tide", kTide, true},
                                                   {"surface", kSurface, true}, {"cell", kCell, true}};
    // Each output row becomes a flag option whose key maps back to its row by subtracting
    // kFirstOutput.
    for (size_t i = 0; i < rows.size(); ++i) cliOptions.push_back({rows[i]->ConverterOption, kFirstOutput + int(i)});
    const std::string usage = UsageText(rows);
    const int parsed = varnok::cli::Parse(
        argc, argv, kProgram, VARNOK_VERSION, usage.c_str(), cliOptions,
        [&](int key, const char* value) -> std::string {
            // Tested before the switch because these keys are not compile-time constants.
            if (key >= kFirstOutput && size_t(key - kFirstOutput) < rows.size()) {
                chosen[size_t(key - kFirstOutput)] = true;
                return {};
            }
            switch (key) {
                case 'o': options.OutputFolder = value; break;
                case 'j':
                    if (!ParseJobs(value, jobs)) return std::string("--jobs needs a number from 1 to 1024, not ") + value;
                    break;
                case kSettings: settingsPath = value; break;
                case 'q': quiet = true; break;
                case kNoProgress: progress = false; break;
                case kStats: options.Stats = true; break;
                case kSoundings:
                    // --soundings takes an optional value: a bare flag gives a null value, which
                    // means csv.
                    if (!value || std::string(value) == "csv")
                        soundings = &varnok::SoundingsOutputRow(varnok::SoundingsFormat::Csv);
                    else if (std::string(value) == "gpkg")
                        soundings = &varnok::SoundingsOutputRow(varnok::SoundingsFormat::Gpkg);
                    else
                        return std::string("--soundings takes csv or gpkg, not ") + value;
                    break;
                case kOrder:
                    if (!varnok::ParseIhoOrder(value, options.Order))
                        return std::string("--order takes exclusive, special, 1a, 1b or 2, not ") + value;
                    options.HasOrder = true;
                    break;
                case kCrs: {
                    // ParseEpsgText gives 0 for text it cannot read. MakeRunCrs is called only to
                    // prove that the code can be built; `crs` is then dropped.
                    options.CrsEpsg = varnok::ParseEpsgText(value);
                    varnok::RunCrs crs;
                    std::string error;
                    if (options.CrsEpsg == 0) return std::string("--crs takes EPSG:N, not ") + value;
                    if (!varnok::MakeRunCrs(options.CrsEpsg, crs, error)) return "--crs: " + error;
                    break;
                }
                case kSvp: svpPath = value; break;
                case kTide: tidePath = value; break;
                case kSurface: surfacePath = value; options.Surface = true; break;
                case kCell:
                    if (!ParseCellMeters(value, options.CellMeters))
                        return std::string("--cell needs metres from 0.05 to 1000, not ") + value;
                    break;
                default: break;
            }
            return {};
        },
        files);
    // Any value other than kGoOn (help, version or a usage error) is returned as the exit status.
    if (parsed != varnok::cli::kGoOn) return parsed;
    std::string optionList;
    for (size_t i = 0; i < rows.size(); ++i) {
        if (chosen[i]) options.Outputs.push_back(rows[i]);
        // Builds the list used in the "no output chosen" message. With three rows A, B and C it
        // reads "--A, --B and/or --C".
        optionList += std::string(i == 0 ? "--" : i + 1 == rows.size() ? " and/or --" : ", --") +
                      rows[i]->ConverterOption;
    }
    if (soundings) options.Outputs.push_back(soundings);
    // A run needs at least one per-file output or the run's surface.
    if (options.Outputs.empty() && !options.Surface)
        return varnok::cli::UsageError(kProgram, "no output chosen (" + optionList + ", --soundings and/or --surface)");
    // The surface format is chosen from the name's ending alone, before any file is read.
    if (options.Surface && varnok::SurfaceFormatOf(surfacePath) == varnok::SurfaceFormat::Unknown)
        return varnok::cli::UsageError(kProgram, "--surface " + surfacePath + ": the name must end in .tif or .bag");
    if (files.empty()) return varnok::cli::UsageError(kProgram, "no file to convert");
    if (!options.OutputFolder.empty()) {
        // A missing folder is made, as mkdir -p would.
        std::error_code ec;
        if (!std::filesystem::is_directory(options.OutputFolder, ec)) {
            std::filesystem::create_directories(options.OutputFolder, ec);
            // Checks again after trying to create the folder, since creation can fail. The message
            // gives the error code's text when one was set, else "not a folder".
            if (!std::filesystem::is_directory(options.OutputFolder))
                return varnok::cli::UsageError(kProgram, "--out " + options.OutputFolder + ": cannot make the folder" +
                                                             (ec ? ": " + ec.message() : ": not a folder"));
        }
    }
    if (!settingsPath.empty()) {
        std::string error;
        if (!varnok::ReadWholeFile(settingsPath, options.SettingsText, error))
            return varnok::cli::UsageError(kProgram, "the settings file is refused: " + error);
        // A file with no known key is still applied (HasSettings becomes true); it only draws a
        // warning.
        if (varnok::CountKnownSettingsKeys(options.SettingsText) == 0)
            std::fprintf(stderr, "%s: warning: %s holds no Varnok setting (not a settings file?); the factory values "
                                 "are used\n", kProgram, settingsPath.c_str());
        options.HasSettings = true;
    }
    if (soundings || options.Surface) {
        // Profile and tide files, from the command line or the settings, are
        // checked before anything is written.
        auto state = std::make_unique<varnok::SonarState>();
        varnok::LoadFactoryValues(*state);
        varnok::LoadSettingsText(*state, options.HasSettings ? options.SettingsText : std::string());
        varnok::SurveySettings& survey = state->survey.settings;
        // Command-line paths win over the file names held in the settings.
        if (!svpPath.empty()) survey.SoundVelocityProfileFile = svpPath;
        if (!tidePath.empty()) survey.TideFile = tidePath;
        std::string error;
        if (!varnok::LoadSurveyFiles(*state, error)) return varnok::cli::UsageError(kProgram, "refused: " + error);
        // The loaded profile and tide travel to every conversion through the options.
        options.Profile = state->survey.Profile;
        options.Tide = state->survey.Tide;
        // The settings' CRS is checked only when --crs did not give one.
        if (options.CrsEpsg == 0 && survey.CrsEpsg != 0) {
            varnok::RunCrs crs;
            if (!varnok::MakeRunCrs(survey.CrsEpsg, crs, error))
                return varnok::cli::UsageError(kProgram, "the settings' CRS is refused: " + error);
        }
    }
    options.Summary = !quiet;
    // ConvertFile watches this same atomic through options.Stop, so a signal also ends a file in
    // progress at its next ping.
    options.Stop = &stopSignal;

    // Files opened, finished or damaged go to the event log file; the terminal has the summary.
    varnok::EventLogOptions log;
    log.ToStderr = false;
    log.FilePath = varnok::EventLogPath(varnok::UserEnvironment::FromProcess());
    // The event log starts only when its folder exists or can be made; otherwise the run goes on
    // without it.
    if (varnok::EnsureFolder(varnok::ParentFolder(log.FilePath))) varnok::StartEventLog(log);

    // Two sources that would write the same output (the same file twice, or
    // names differing only in case, or the same name in two folders with --out)
    // would write it at once: the later ones wait for another run.
    std::vector<std::string> unique;
    std::set<std::string> outputs;
    for (const std::string& f : files) {
        // A file with no per-file output writes nothing of its own, so it can never collide.
        if (OutputNames(f, options).empty()) {  // only the run's surface
            unique.push_back(f);
            continue;
        }
        // Only the first output name is compared, after canonicalising it so that "dir/../a" and
        // "a" meet. weakly_canonical also handles names that do not exist yet; on an error the raw
        // name is used. Example: giving a.QGK twice skips the second copy.
        const std::string name = OutputNames(f, options).front();
        std::error_code ignored;
        const std::string canonical = std::filesystem::weakly_canonical(name, ignored).string();
        if (outputs.insert(canonical.empty() ? name : canonical).second)
            unique.push_back(f);
        else
            std::fprintf(stderr, "varnok-convert: %s: skipped: %s is already the output of another file\n", f.c_str(),
                         name.c_str());
    }
    // A skipped file makes the exit status 1 even when every kept file converts cleanly.
    const bool skipped = unique.size() != files.size();
    files = std::move(unique);

    int passes = 1;
    {
        auto settings = std::make_unique<varnok::SonarState>();
        varnok::LoadFactoryValues(*settings);
        varnok::LoadSettingsText(*settings, options.HasSettings ? options.SettingsText : std::string());
        // PassCount reads a state loaded exactly like each file's. Example: two files of 100 MB
        // with 2 passes give a progress total of 400 MB.
        passes = PassCount(options, settings->settings);
    }
    uint64_t totalBytes = 0;
    for (const std::string& f : files) totalBytes += FileSize(f) * uint64_t(passes);
    // The handlers are installed only after the arguments are checked. Before this point Ctrl-C
    // ends the process with the default action.
    CatchStopSignals();
    // The progress bar is drawn only when standard error is a terminal.
    Console console(progress && !quiet && ::isatty(STDERR_FILENO), totalBytes, int(files.size()));

    // Slot i is written only by the thread that claimed index i, and read only after every thread
    // has joined.
    std::vector<FileResult> results(files.size());
    std::unique_ptr<RunSurface> runSurface =
        options.Surface ? std::make_unique<RunSurface>(files.size(), options.CrsEpsg) : nullptr;
    // Uses char, not vector<bool>, so threads writing different slots do not share the bits of one
    // word.
    std::vector<char> started(files.size(), 0);
    std::atomic<size_t> next{0};
    auto worker = [&] {
        // The stop flag is tested before an index is claimed. After a signal no new file starts,
        // and unclaimed files keep started[i] == 0.
        for (size_t i; stopSignal.load() == 0 && (i = next.fetch_add(1)) < files.size();) {
            started[i] = 1;
            results[i] = ConvertFile(files[i], options, console);
            if (runSurface) runSurface->FileDone(i, results[i]);
        }
    };
    // The calling thread is one of the workers, so only threads - 1 extra threads are made, and
    // never more than there are files.
    const size_t threads = std::min(files.size(), size_t(jobs));
    std::vector<std::thread> pool;
    for (size_t t = 1; t < threads; ++t) pool.emplace_back(worker);
    worker();
    for (std::thread& t : pool) t.join();
    // Called only after every worker has joined, so no conversion is still drawing on the console.
    console.Finish();

    if (const int signal = stopSignal.load(); signal != 0) {
        std::vector<std::string> finished, unfinished;
        for (size_t i = 0; i < files.size(); ++i) {
            const FileResult& r = results[i];
            if (!started[i]) {
                // A file that never started lists all of its outputs as not finished.
                for (const std::string& name : OutputNames(files[i], options)) unfinished.push_back(name);
                continue;
            }
            finished.insert(finished.end(), r.Finished.begin(), r.Finished.end());
            unfinished.insert(unfinished.end(), r.Unfinished.begin(), r.Unfinished.end());
        }
        // The run's surface is never written after a signal, so it is always listed as not
        // finished.
        if (options.Surface) unfinished.push_back(surfacePath);  // a run's surface needs every file
        std::fprintf(stderr, "varnok-convert: interrupted by %s\n", signal == SIGINT ? "SIGINT" : "SIGTERM");
        std::fprintf(stderr, "varnok-convert: finished: %s\n", finished.empty() ? "none" : Joined(finished).c_str());
        std::fprintf(stderr, "varnok-convert: not finished: %s\n",
                     unfinished.empty() ? "none" : Joined(unfinished).c_str());
        varnok::StopEventLog();
        // 128 plus the signal number: SIGINT 2 gives 130 and SIGTERM 15 gives 143, as the usage
        // text states.
        return 128 + signal;
    }
    varnok::StopEventLog();
    // Stats go to standard output even with -q. The pings are concatenated in file order over
    // every file.
    if (options.Stats) {
        size_t pings = 0;
        for (const FileResult& r : results) pings += r.StageTimes.size();
        std::vector<varnok::PingStageTimes> all;
        all.reserve(pings);
        for (const FileResult& r : results) all.insert(all.end(), r.StageTimes.begin(), r.StageTimes.end());
        for (const std::string& line : StageStatsLines(all)) std::printf("%s\n", line.c_str());
        std::fflush(stdout);
    }
    // Every file must be both read to its end with all outputs in place and free of damage.
    const bool clean = std::all_of(results.begin(), results.end(),
                                   [](const FileResult& r) { return r.Converted && r.Clean; });
    bool surfaceWritten = true;
    if (options.Surface) {
        std::string error;
        // The surface is written only when the run was not interrupted, after every file has been
        // gridded.
        surfaceWritten = runSurface->Write(surfacePath, error);
        if (surfaceWritten && !quiet)
            std::printf("%s: surface of %zu files\n", surfacePath.c_str(), results.size());
        else if (!surfaceWritten)
            std::fprintf(stderr, "varnok-convert: %s: %s\n", surfacePath.c_str(), error.c_str());
    }
    return clean && !skipped && surfaceWritten ? 0 : 1;
}
