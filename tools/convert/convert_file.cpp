/*
 * Converts one .QGK recording into the requested outputs. It checks that the file begins with
 * "QGK", scans its record starts to report damage, and plans one or two passes. Each pass opens
 * playback and its outputs under staging names in its own SonarState, steps to the end of the
 * file, and then commits the staged files or deletes them. Progress reaches the Console as bytes,
 * pings and one FileDone per file. Problems go through say, which also marks the result unclean.
 * Record counts, undecoded pings, XTF counts and stage times come from the first pass only.
 */
#include "core/open_for_reading.h"
#include "tools/convert/convert_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "state/output_state.h"
#include "core/event_log.h"
#include "core/settings_file.h"
#include "state/sonar_model.h"
#include "state/sonar_state.h"
#include "engine/batch_conversion.h"
#include "engine/playback_step.h"
#include "engine/playback.h"
#include "engine/outputs/soundings.h"
#include "engine/survey_ping.h"
#include "survey/sound_velocity_profile.h"
#include "survey/tide.h"
#include "engine/surface_output.h"

namespace varnok::convert {
namespace {

// Pings that could not be decoded are listed one by one up to this many.
constexpr int kListedUndecoded = 5;

// Newlines become spaces so a multi-line message stays one console line.
std::string OneLine(std::string text) {
    for (char& c : text)
        if (c == '\n') c = ' ';
    return text;
}

// No windows here: warnings become console lines, everything else is ignored.
Host HeadlessHost(std::function<void(const std::string&)> say) {
    Host host;
    // Every message is answered Ok whatever its buttons, so no question waits for an answer.
    host.ShowMessage = [say](const std::string& caption, const std::string& text, MessageButtons) {
        say(caption + ": " + OneLine(text));
        return MessageAnswer::Ok;
    };
    return host;
}

// Record starts as playback will meet them, with the damage reported on the way.
std::vector<int64_t> ScanSource(int fd, int64_t size, const std::function<void(const std::string&)>& say) {
    std::vector<int64_t> records;
    QgkWalk walk{fd, size};
    QgkItem item;
    while (NextQgkItem(walk, item)) {
        const std::string where = "offset " + std::to_string(item.Offset) + ": ";
        switch (item.kind) {
            // Only whole records are kept; video frames pass silently, while damaged and truncated
            // stretches are reported with their offset.
            case QgkItem::Kind::Record: records.push_back(item.Offset); break;
            case QgkItem::Kind::VideoFrame: break;
            case QgkItem::Kind::Damaged:
                say(where + item.Problem + "; " + std::to_string(item.Length) + " bytes skipped" +
                    (item.Offset + item.Length >= size ? ", up to the end of the file" : ""));
                break;
            case QgkItem::Kind::Truncated:
                say(where + item.Problem + "; the file ends there");
                break;
        }
    }
    return records;
}

std::string FinalName(const std::string& source, const PingOutput& row, const std::string& folder) {
    std::string name = OutputNameBeside(row, source);
    // With no folder, the name beside the source is kept; otherwise only its last path part goes
    // into the folder, so "/data/a.xtf" with folder "out" or "out/" becomes "out/a.xtf".
    if (folder.empty()) return name;
    const size_t slash = name.find_last_of('/');
    if (slash != std::string::npos) name = name.substr(slash + 1);
    return (folder.back() == '/' ? folder : folder + "/") + name;
}

struct Output {
    const PingOutput* Row;
    std::string Final;
    // Empty until the pass that writes this output opens it.
    std::string Staging;
};

// One pass over the file: the outputs the pipeline gives together, and the
// union of what they need.
struct Pass {
    std::vector<Output> Outputs;
    OutputNeeds Needs;
    bool Surface = false;  // grids the soundings of this pass
};

// Every output comes from one pass with the union of their needs: detection
// leaves the beam image as it was formed, so the beams of a pass with points
// are the bytes of a pass without. Only the artificial bottom, which marks
// the beam image, sends the beams to a pass of their own.
std::vector<Pass> PlanPasses(const std::string& source, const ConvertOptions& o, const Settings& settings) {
    Pass together, beams;
    // The surface takes its soundings from the points.
    together.Surface = o.Surface;
    together.Needs.Points = o.Surface;
    for (const PingOutput* row : o.Outputs) {
        // An output goes apart only when it needs beams but no points and the settings say beams
        // cannot share the point pass.
        const bool apart = row->Needs.Beams && !row->Needs.Points && !BeamsShareThePointPass(settings);
        Pass& pass = apart ? beams : together;
        pass.Outputs.push_back({row, FinalName(source, *row, o.OutputFolder), ""});
        pass.Needs.Points = pass.Needs.Points || row->Needs.Points;
        pass.Needs.Beams = pass.Needs.Beams || row->Needs.Beams;
    }
    // Points with nothing apart make one pass; no points in the first pass also make one pass,
    // with the beams merged in; otherwise there are two, the point pass first.
    if (together.Needs.Points && beams.Outputs.empty()) return {together};
    // Without points in the first pass the beams join it after all.
    if (!together.Needs.Points) {
        for (Output& out : beams.Outputs) together.Outputs.push_back(out);
        together.Needs.Beams = together.Needs.Beams || beams.Needs.Beams;
        return {together};
    }
    return {together, beams};
}

// A fresh state for a pass, with the settings of the run.
std::unique_ptr<SonarState> PassState(const ConvertOptions& options) {
    auto state = std::make_unique<SonarState>();
    LoadFactoryValues(*state);
    // Without a settings file the load rules still run, as at the program's
    // start: they set the depth window the detection searches.
    LoadSettingsText(*state, options.HasSettings ? options.SettingsText : std::string());
    return state;
}

// The survey settings of the file, then the command line's choices.
void ApplySurveyChoices(SonarState& state, const ConvertOptions& o) {
    SurveyState& s = state.survey;
    // The order changes only when given, and a CRS of 0 or less keeps the one from the settings.
    if (o.HasOrder) s.settings.Order = o.Order;
    if (o.CrsEpsg > 0) s.settings.CrsEpsg = o.CrsEpsg;
    if (o.Profile) {
        s.Profile = o.Profile;
        s.settings.SoundVelocityProfileFile = s.LoadedProfileFile = o.Profile->Source;
    }
    if (o.Tide) {
        s.Tide = o.Tide;
        s.settings.TideFile = s.LoadedTideFile = o.Tide->Source;
    }
    std::string ignored;
    // The error text is dropped.
    LoadSurveyFiles(state, ignored);  // the caller checked the files the settings name
}

bool IsSoundingsRow(const PingOutput* row) {
    // Matches by address: a row counts only if it is the very object SoundingsOutputRow returns
    // for CSV or GPKG.
    return row == &SoundingsOutputRow(SoundingsFormat::Csv) || row == &SoundingsOutputRow(SoundingsFormat::Gpkg);
}

bool Stopping(const ConvertOptions& options) {
    // A null Stop never stops; the flag is polled before each pass and each playback step.
    return options.Stop && options.Stop->load(std::memory_order_relaxed) != 0;
}

}  // namespace

std::vector<std::string> OutputNames(const std::string& source, const ConvertOptions& options) {
    std::vector<std::string> names;
    // Names follow the order of options.Outputs, not the order of the passes.
    for (const PingOutput* row : options.Outputs) names.push_back(FinalName(source, *row, options.OutputFolder));
    return names;
}

int PassCount(const ConvertOptions& options, const Settings& settings) {
    // The source only shapes the names, so an empty one still gives the right count.
    return int(PlanPasses("", options, settings).size());
}

FileResult ConvertFile(const std::string& path, const ConvertOptions& options, Console& console) {
    FileResult result;
    // Problems go to the terminal and the event log: damage with its offset,
    // refused inputs and outputs under their final names.
    const auto say = [&](const std::string& text) {
        // Any text said, including a warning from the headless host, marks the result unclean.
        result.Clean = false;
        console.Error(path + ": " + text);
        LogEvent("conversion", path + ": " + text);
    };
    // The file counts as done when all its passes are, before its result line.
    struct Done {
        Console& console;
        bool counted = false;
        // The guard counts the file once, either here or in the destructor on an early return.
        void Now() {
            if (!counted) console.FileDone();
            counted = true;
        }
        ~Done() { Now(); }
    } done{console};
    // The state the plan reads its settings from is moved into the first pass rather than built
    // again.
    std::unique_ptr<SonarState> firstState = PassState(options);
    std::vector<Pass> passes = PlanPasses(path, options, firstState->settings);
    result.Passes = int(passes.size());
    const auto allUnfinished = [&](size_t fromPass) {
        // Lists the final name of every output in the passes from fromPass on.
        for (size_t p = fromPass; p < passes.size(); ++p)
            for (const Output& o : passes[p].Outputs) result.Unfinished.push_back(o.Final);
    };

    int64_t fileSize = 0;
    std::vector<int64_t> recordOffsets;
    {
        const int fd = varnok::OpenForReading(path);
        if (fd < 0) {
            say(std::string("cannot open: ") + std::strerror(errno));
            allUnfinished(0);
            return result;
        }
        struct stat st {};
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            say("not a regular file");
            ::close(fd);
            allUnfinished(0);
            return result;
        }
        fileSize = int64_t(st.st_size);
        uint8_t lead[3] = {};
        // An empty file, a wrong lead or a scan without a whole record leaves recordOffsets empty,
        // which takes the early return below.
        if (fileSize == 0) {
            say("the file is empty");
        } else if (ReadAt(fd, 0, lead, 3) < 3 || lead[0] != 'Q' || lead[1] != 'G' || lead[2] != 'K') {
            say("offset 0: not a .QGK recording: it does not begin with \"QGK\"");
        } else {
            recordOffsets = ScanSource(fd, fileSize, say);
            if (recordOffsets.empty()) say("holds no whole record; nothing to convert");
        }
        ::close(fd);
    }
    const auto recordName = [&](int index) {
        // Numbers are 1-based; index 0 reads "record 1 at offset N", and an index beyond the
        // scanned records gets no offset.
        std::string name = "record " + std::to_string(index + 1);
        if (size_t(index) < recordOffsets.size()) name += " at offset " + std::to_string(recordOffsets[size_t(index)]);
        return name;
    };
    if (recordOffsets.empty()) {
        // The file's bytes are added once per planned pass, as much as the passes would add by
        // reading it through.
        console.AddBytes(uint64_t(fileSize) * passes.size());
        allUnfinished(0);
        return result;
    }

    // Filled one entry per ping without growing: the scan counted the records.
    if (options.Stats) result.StageTimes.reserve(recordOffsets.size());
    bool failed = false;
    for (size_t p = 0; p < passes.size(); ++p) {
        if (Stopping(options)) {
            result.Interrupted = true;
            allUnfinished(p);
            break;
        }
        Pass& pass = passes[p];
        const bool firstPass = p == 0;
        std::unique_ptr<SonarState> state = firstPass ? std::move(firstState) : PassState(options);
        // The state lock is held for the whole pass and handed to each playback step.
        std::unique_lock lock(state->Lock);
        state->settings.RunMode = kFileRunMode;
        state->display.NoDisplay = true;
        // Stage times are taken on the first pass only, matching the StageTimes reserved above.
        state->timing.TimePingStages = options.Stats && firstPass;
        // Survey settings are applied only when the pass grids or writes soundings.
        if (pass.Surface ||
            std::any_of(pass.Outputs.begin(), pass.Outputs.end(), [](const Output& o) { return IsSoundingsRow(o.Row); }))
            ApplySurveyChoices(*state, options);
        state->host = HeadlessHost(say);
        InstallOutputFileHooks(*state);

        if (!OpenPlaybackFile(*state, path)) {
            allUnfinished(p);
            failed = true;
            break;
        }
        bool opened = true;
        for (Output& o : pass.Outputs) {
            o.Staging = StagingName(o.Final);
            // errno is cleared so that a failure which sets none gives no stale reason.
            errno = 0;
            if (!OpenConversionRowAs(*state, *o.Row, o.Staging, false)) {
                say("cannot create " + o.Final + (errno ? std::string(": ") + std::strerror(errno) : ""));
                opened = false;
                break;
            }
        }
        // The needs are applied even after a failed open, before the outputs are closed.
        ApplyConversionNeeds(*state, pass.Needs);
        if (!opened) {
            CloseConversionOutputs(*state);
            ClosePlayback(*state);
            allUnfinished(p);
            failed = true;
            break;
        }

        if (pass.Surface) OpenSurfaceOutput(*state, options.CellMeters);

        XtfWriterState& xtf = state->conversion.Xtf;
        // Remembered for the header-only warning after the pass.
        const bool xtfWasRequested = xtf.Open;
        int records = 0;
        uint64_t xtfPings = 0;
        int64_t reported = 0;
        bool stopped = false, broken = false;
        for (;;) {
            if (Stopping(options)) {
                stopped = true;
                break;
            }
            const bool xtfWasOpen = xtf.Open;
            // The snapshot before the step shows whether it wrote XTF bytes or closed the writer.
            const uint64_t xtfBefore = xtf.BytesWritten;
            const PlaybackStep step = RunPlaybackStep(*state, &lock);
            if (step.read == RecordRead::EndOfFile || step.read == RecordRead::NotOpen) break;
            if (step.read == RecordRead::Skipped) continue;
            // Skipped records take no index, so names count only records that were read.
            const int index = records++;
            if (!step.decoded) {
                // Only the first 5 undecoded pings are named; the rest are summed up after the
                // pass.
                if (firstPass && ++result.Undecoded <= kListedUndecoded)
                    say(recordName(index) + ": the ping could not be decoded; nothing was written for it");
            } else if (firstPass && options.Stats) {
                result.StageTimes.push_back(state->timing.PingStageUs);
            }
            // A decoded ping that added no XTF bytes while the writer stayed open is reported,
            // except in beam test mode.
            if (step.decoded && xtfWasOpen && xtf.Open) {
                if (xtf.BytesWritten != xtfBefore)
                    ++xtfPings;
                else if (state->settings.DisplayType != kBeamTestMode)
                    say(recordName(index) + ": the XTF ping could not be written");
            }
            if (xtfWasOpen && !xtf.Open) {
                say("the XTF output could not be written after " + std::to_string(xtfPings) +
                    " pings; the conversion stops");
                broken = true;
                break;
            }
            const int64_t position = state->recording.playback.Position;
            // Only forward movement is added, so reported never goes back.
            if (position > reported) {
                console.AddBytes(uint64_t(position - reported));
                reported = position;
            }
            console.AddPings(1);
        }
        // Tops the count up to the file size, so a finished pass adds the whole file.
        if (fileSize > reported) console.AddBytes(uint64_t(fileSize - reported));
        // A writer that closed itself (a refused or failed write) left its output short.
        for (const Output& o : pass.Outputs) {
            // Only the first closed output is reported, and none after a stop or an XTF failure.
            if (!o.Row->IsOpen(*state) && !broken && !stopped) {
                say("the output " + o.Final + " could not be written; the conversion stops");
                broken = true;
            }
        }
        if (stopped || broken) {
            InterruptSurfaceOutput(*state);
            CloseConversionOutputs(*state);
            // Stopped or broken passes leave no staging files, and every output from this pass on
            // stays unfinished.
            for (const Output& o : pass.Outputs) ::unlink(o.Staging.c_str());
            ClosePlayback(*state);
            result.Interrupted = stopped;
            allUnfinished(p);
            failed = true;
            break;
        }
        if (firstPass) {
            result.Records = records;
            result.XtfPings = xtfPings;
            if (result.Undecoded > kListedUndecoded)
                say(std::to_string(result.Undecoded - kListedUndecoded) + " more pings could not be decoded");
            // XTF was open at the start yet took no ping.
            if (xtfWasRequested && xtfPings == 0) say("no ping was written; the XTF output holds only its header");
        }
        if (pass.Surface) {
            result.Grid = CloseSurfaceOutput(*state);
            result.GridEpsg = state->surface.CrsEpsg;
        }
        // The soundings say how many they are and in which frame, before their row closes.
        std::vector<std::string> notes;
        for (const Output& o : pass.Outputs)
            if (IsSoundingsRow(o.Row))
                if (const SoundingsOutput* out = FindRowState<SoundingsOutput>(*state, *o.Row))
                    notes.push_back(o.Final + ": " + std::to_string(out->Rows) + " soundings; " +
                                    SoundingsReferenceText(*state) + "; " +
                                    std::to_string(state->survey.PingsWithoutPosition) + " pings without a position");
        std::vector<std::string> finished, unfinished;
        // finished and unfinished return final names, compared with o.Final below.
        if (!CommitConversionOutputs(*state, &finished, &unfinished)) {
            for (const std::string& name : unfinished) say("cannot put " + name + " in place");
            failed = true;
        }
        ClosePlayback(*state);
        // The notes are printed only after the outputs were committed and playback closed.
        for (const std::string& note : notes) console.Note(note);
        for (const Output& o : pass.Outputs)
            if (std::find(finished.begin(), finished.end(), o.Final) != finished.end())
                result.Finished.push_back(o.Final);
            else
                result.Unfinished.push_back(o.Final);
        if (failed) {
            // A failed commit ends the run; later passes are listed unfinished.
            allUnfinished(p + 1);
            break;
        }
    }
    // Converted needs no failure, no stop, and every output finished.
    result.Converted = !failed && !result.Interrupted && result.Unfinished.empty();

    // The file is counted before its result line is printed.
    done.Now();
    if (result.Converted) {
        std::string line = path + ": " + std::to_string(result.Records) + " pings ->";
        for (const std::string& name : OutputNames(path, options)) {
            // The first name follows "->" with a space and the rest follow commas: "a.qgk: 12
            // pings -> a.xtf, a.csv".
            line += (line.back() == '>' ? " " : ", ");
            line += name;
        }
        LogEvent("conversion", "converted " + line);
        if (options.Summary) console.Result(line);
    }
    return result;
}

}  // namespace varnok::convert
