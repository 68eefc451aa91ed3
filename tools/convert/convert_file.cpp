#include "tools/convert/convert_file.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/settings_file.h"
#include "core/output_state.h"
#include "core/sonar_model.h"
#include "core/sonar_state.h"
#include "engine/batch_conversion.h"
#include "engine/playback_step.h"
#include "recording/playback.h"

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

}  // namespace

FileResult ConvertFile(const std::string& path, const ConvertOptions& options, Console& console) {
    FileResult result;
    const auto say = [&](const std::string& text) {
        result.Clean = false;
        console.Error(path + ": " + text);
    };

    int64_t fileSize = 0;
    std::vector<int64_t> recordOffsets;
    {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            say(std::string("cannot open: ") + std::strerror(errno));
            return result;
        }
        struct stat st {};
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            say("not a regular file");
            ::close(fd);
            return result;
        }
        fileSize = int64_t(st.st_size);
        recordOffsets = ScanSource(fd, fileSize, say);
        ::close(fd);
    }
    const auto recordName = [&](int index) {
        std::string name = "record " + std::to_string(index + 1);
        if (size_t(index) < recordOffsets.size()) name += " at offset " + std::to_string(recordOffsets[size_t(index)]);
        return name;
    };

    auto state = std::make_unique<SonarState>();
    std::unique_lock lock(state->Lock);
    LoadFactoryValues(*state);
    if (options.HasSettings) LoadSettingsText(*state, options.SettingsText);
    state->settings.RunMode = kFileRunMode;
    state->display.NoDisplay = true;
    state->host = HeadlessHost(say);

    // The playback open gives its own reason when it refuses the file.
    if (!OpenPlaybackFile(*state, path)) {
        console.AddBytes(uint64_t(fileSize));
        return result;
    }
    XtfWriterState& xtf = state->conversion.Xtf;
    if (options.Xtf) {
        result.XtfName = XtfOutputName(path);
        if (!OpenConversionOutput(*state, ConversionType::XTF, path)) {
            say("cannot create " + result.XtfName);
            ClosePlayback(*state);
            console.AddBytes(uint64_t(fileSize));
            return result;
        }
    }

    if (options.S7p || options.S7b) {
        InstallOutputFileHooks(*state);
        const ConversionType type = options.S7b ? ConversionType::S7B : ConversionType::S7P;
        result.S7Name = options.S7b ? S7bOutputName(path) : S7pOutputName(path);
        if (!OpenConversionOutput(*state, type, path)) {
            say("cannot create " + result.S7Name);
            CloseConversionOutputs(*state);
            ClosePlayback(*state);
            console.AddBytes(uint64_t(fileSize));
            return result;
        }
        // The writer settles the final name (lower-case extension).
        result.S7Name = options.S7b ? state->outputs.s7b.Name : state->outputs.s7p.Name;
    }

    int64_t reported = 0;
    for (;;) {
        const bool xtfWasOpen = xtf.Open;
        const uint64_t xtfBefore = xtf.BytesWritten;
        const PlaybackStep step = RunPlaybackStep(*state, &lock);
        if (step.read == RecordRead::EndOfFile || step.read == RecordRead::NotOpen) break;
        if (step.read == RecordRead::Skipped) continue;
        const int index = result.Records++;
        if (!step.decoded) {
            if (++result.Undecoded <= kListedUndecoded)
                say(recordName(index) + ": the ping could not be decoded; nothing was written for it");
        } else if (xtfWasOpen && xtf.Open) {
            if (xtf.BytesWritten != xtfBefore)
                ++result.XtfPings;
            else if (state->settings.DisplayType != kBeamTestMode)
                say(recordName(index) + ": the XTF ping could not be written");
        }
        if (xtfWasOpen && !xtf.Open) {
            say("the XTF file was closed after " + std::to_string(result.XtfPings) + " pings; the conversion stops");
            break;
        }
        const int64_t position = state->recording.playback.Position;
        if (position > reported) {
            console.AddBytes(uint64_t(position - reported));
            reported = position;
        }
        console.AddPings(1);
    }
    if (result.Undecoded > kListedUndecoded)
        say(std::to_string(result.Undecoded - kListedUndecoded) + " more pings could not be decoded");
    if (fileSize > reported) console.AddBytes(uint64_t(fileSize - reported));

    result.XtfBytes = xtf.BytesWritten;
    CloseConversionOutputs(*state);
    ClosePlayback(*state);
    result.Converted = true;
    if (options.Xtf && result.XtfPings == 0) say("no ping was written; " + result.XtfName + " is empty");

    if (options.Summary) {
        std::string line = path + ": " + std::to_string(result.Records) + " records";
        if (options.Xtf)
            line += ", " + std::to_string(result.XtfPings) + " XTF pings -> " + result.XtfName + " (" +
                    std::to_string(result.XtfBytes) + " bytes)";
        if (!result.S7Name.empty()) line += ", -> " + result.S7Name;
        console.Result(line);
    }
    return result;
}

}  // namespace varnok::convert
