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
#include "core/settings_file.h"
#include "state/sonar_model.h"
#include "state/sonar_state.h"
#include "engine/batch_conversion.h"
#include "engine/playback_step.h"
#include "engine/playback.h"
#include "engine/survey_ping.h"
#include "core/event_log.h"
#include "engine/soundings_output.h"
#include "engine/surface_output.h"

namespace varnok::convert {
namespace {

// Pings that could not be decoded are listed one by one up to this many.
constexpr int kListedUndecoded = 5;

std::string OneLine(std::string text) {
    for (char& c : text)
        if (c == '\n') c = ' ';
    return text;
}

// No windows here: warnings become console lines, everything else is ignored.
Host HeadlessHost(std::function<void(const std::string&)> say) {
    Host host;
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

std::string FinalName(const std::string& source, ConversionType type, const std::string& folder) {
    std::string name = type == ConversionType::S7P   ? S7pOutputName(source)
                       : type == ConversionType::S7B ? S7bOutputName(source)
                                                     : XtfOutputName(source);
    if (folder.empty()) return name;
    const size_t slash = name.find_last_of('/');
    if (slash != std::string::npos) name = name.substr(slash + 1);
    return (folder.back() == '/' ? folder : folder + "/") + name;
}

struct Output {
    ConversionType Type;
    std::string Final;
    std::string Staging;
};

// One pass over the file: the outputs the pipeline gives together.
struct Pass {
    std::vector<Output> Outputs;
    bool Soundings = false;
    bool Surface = false;  // grids the soundings of this pass
};

std::vector<Pass> PlanPasses(const std::string& source, const ConvertOptions& o) {
    // Points and sidescan come from the same settings; beams need detection
    // off, so they get a pass of their own and the bytes equal separate runs.
    std::vector<Pass> passes;
    Pass points;
    if (o.Xtf) points.Outputs.push_back({ConversionType::XTF, FinalName(source, ConversionType::XTF, o.OutputFolder), ""});
    if (o.S7p) points.Outputs.push_back({ConversionType::S7P, FinalName(source, ConversionType::S7P, o.OutputFolder), ""});
    points.Soundings = o.Soundings;
    // The surface takes its soundings from the points.
    points.Surface = o.Surface;
    if (!points.Outputs.empty() || points.Soundings || points.Surface) passes.push_back(points);
    if (o.S7b)
        passes.push_back(Pass{{{ConversionType::S7B, FinalName(source, ConversionType::S7B, o.OutputFolder), ""}}});
    return passes;
}

// The survey settings of the file, then the command line's choices.
void ApplySurveyChoices(SonarState& state, const ConvertOptions& o) {
    SurveyState& s = state.survey;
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
    LoadSurveyFiles(state, ignored);  // the caller checked the files the settings name
}

bool Stopping(const ConvertOptions& options) {
    return options.Stop && options.Stop->load(std::memory_order_relaxed) != 0;
}

}  // namespace

std::vector<std::string> OutputNames(const std::string& source, const ConvertOptions& options) {
    std::vector<std::string> names;
    if (options.S7p) names.push_back(FinalName(source, ConversionType::S7P, options.OutputFolder));
    if (options.S7b) names.push_back(FinalName(source, ConversionType::S7B, options.OutputFolder));
    if (options.Xtf) names.push_back(FinalName(source, ConversionType::XTF, options.OutputFolder));
    if (options.Soundings) names.push_back(SoundingsOutputName(source, options.SoundingsAs, options.OutputFolder));
    return names;
}

FileResult ConvertFile(const std::string& path, const ConvertOptions& options, Console& console) {
    FileResult result;
    const auto say = [&](const std::string& text) {
        result.Clean = false;
        console.Error(path + ": " + text);
    };
    std::vector<Pass> passes = PlanPasses(path, options);
    const auto allUnfinished = [&](size_t fromPass) {
        for (size_t p = fromPass; p < passes.size(); ++p)
            for (const Output& o : passes[p].Outputs) result.Unfinished.push_back(o.Final);
        if (options.Soundings && fromPass == 0)
            result.Unfinished.push_back(SoundingsOutputName(path, options.SoundingsAs, options.OutputFolder));
    };

    int64_t fileSize = 0;
    std::vector<int64_t> recordOffsets;
    {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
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
        std::string name = "record " + std::to_string(index + 1);
        if (size_t(index) < recordOffsets.size()) name += " at offset " + std::to_string(recordOffsets[size_t(index)]);
        return name;
    };
    if (recordOffsets.empty()) {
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
        auto state = std::make_unique<SonarState>();
        std::unique_lock lock(state->Lock);
        LoadFactoryValues(*state);
        // Without a settings file the load rules still run, as at the program's
        // start: they set the depth window the detection searches.
        LoadSettingsText(*state, options.HasSettings ? options.SettingsText : std::string());
        state->settings.RunMode = kFileRunMode;
        state->display.NoDisplay = true;
        if (pass.Soundings || pass.Surface) ApplySurveyChoices(*state, options);
        state->timing.TimePingStages = options.Stats && firstPass;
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
            errno = 0;
            if (!OpenConversionOutputAs(*state, o.Type, o.Staging)) {
                say("cannot create " + o.Final + (errno ? std::string(": ") + std::strerror(errno) : ""));
                opened = false;
                break;
            }
        }
        SoundingsOutput soundings;
        if (opened && pass.Soundings) {
            const std::string name = SoundingsOutputName(path, options.SoundingsAs, options.OutputFolder);
            errno = 0;
            if (!OpenSoundingsOutput(soundings, options.SoundingsAs, name)) {
                say("cannot create " + name + ": " + soundings.Problem);
                opened = false;
            }
            // Soundings alone still need the points detected.
            state->settings.ProfilePointDetection = 1;
        }
        if (!opened) {
            InterruptSoundingsOutput(soundings);
            CloseConversionOutputs(*state);
            ClosePlayback(*state);
            allUnfinished(p);
            failed = true;
            break;
        }

        if (pass.Surface) OpenSurfaceOutput(*state, options.CellMeters);

        XtfWriterState& xtf = state->conversion.Xtf;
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
            const uint64_t xtfBefore = xtf.BytesWritten;
            const PlaybackStep step = RunPlaybackStep(*state, &lock);
            if (step.read == RecordRead::EndOfFile || step.read == RecordRead::NotOpen) break;
            if (step.read == RecordRead::Skipped) continue;
            const int index = records++;
            if (pass.Soundings && step.decoded && !SoundingsOutputPing(soundings, *state)) {
                say("the output " + soundings.FinalName + " could not be written: " + soundings.Problem +
                    "; the conversion stops");
                broken = true;
                break;
            }
            if (!step.decoded) {
                if (firstPass && ++result.Undecoded <= kListedUndecoded)
                    say(recordName(index) + ": the ping could not be decoded; nothing was written for it");
            } else if (firstPass && options.Stats) {
                result.StageTimes.push_back(state->timing.PingStageUs);
            }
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
            if (position > reported) {
                console.AddBytes(uint64_t(position - reported));
                reported = position;
            }
            console.AddPings(1);
        }
        if (fileSize > reported) console.AddBytes(uint64_t(fileSize - reported));
        // A writer that closed itself (a refused or failed write) left its output short.
        for (const Output& o : pass.Outputs) {
            const bool open = o.Type == ConversionType::S7P   ? state->outputs.s7p.Open
                              : o.Type == ConversionType::S7B ? state->outputs.s7b.Open
                                                              : xtf.Open;
            if (!open && !broken && !stopped) {
                say("the output " + o.Final + " could not be written; the conversion stops");
                broken = true;
            }
        }
        if (stopped || broken) {
            InterruptSurfaceOutput(*state);
            InterruptSoundingsOutput(soundings);
            CloseConversionOutputs(*state);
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
            if (options.Xtf && xtfPings == 0) say("no ping was written; the XTF output holds only its header");
        }
        if (pass.Surface) {
            result.Grid = CloseSurfaceOutput(*state);
            result.GridEpsg = state->surface.CrsEpsg;
        }
        std::vector<std::string> finished, unfinished;
        if (pass.Soundings) {
            const std::string reference = SoundingsReferenceText(*state);
            if (CloseSoundingsOutput(soundings, *state)) {
                finished.push_back(soundings.FinalName);
                console.Note(soundings.FinalName + ": " + std::to_string(soundings.Rows) + " soundings; " + reference +
                             "; " + std::to_string(state->survey.PingsWithoutPosition) + " pings without a position");
                LogEvent("conversion", soundings.FinalName + ": " + reference);
            } else {
                say("cannot write " + soundings.FinalName + ": " + soundings.Problem);
                unfinished.push_back(soundings.FinalName);
                failed = true;
            }
        }
        if (!CommitConversionOutputs(*state, &finished, &unfinished)) {
            for (const std::string& name : unfinished) say("cannot put " + name + " in place");
            failed = true;
        }
        ClosePlayback(*state);
        std::vector<std::string> planned;
        for (const Output& o : pass.Outputs) planned.push_back(o.Final);
        if (pass.Soundings) planned.push_back(soundings.FinalName);
        for (const std::string& name : planned)
            if (std::find(finished.begin(), finished.end(), name) != finished.end())
                result.Finished.push_back(name);
            else
                result.Unfinished.push_back(name);
        if (failed) {
            allUnfinished(p + 1);
            break;
        }
    }
    result.Converted = !failed && !result.Interrupted && result.Unfinished.empty();

    if (options.Summary && result.Converted) {
        std::string line = path + ": " + std::to_string(result.Records) + " pings ->";
        for (const std::string& name : OutputNames(path, options)) {
            line += (line.back() == '>' ? " " : ", ");
            line += name;
        }
        console.Result(line);
    }
    return result;
}

}  // namespace varnok::convert
