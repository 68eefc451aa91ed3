/*
 * Converts recorded .QGK files by playing them back with conversion outputs open, either as a menu
 * batch or as one command-line request, and checks recordings without playing them. Outputs opened
 * in command-line mode get a staging name; at the end of playback CommitConversionOutputs closes
 * them and renames staged ones into place, while CloseConversionOutputs abandons them and deletes
 * staged files. The batch state's Files, NextIndex and FileCount are shared by StartBatch,
 * NextBatchFile and OpenBatchFile, and ConversionEndOfPlayback either ends the program or moves to
 * the next file. NextQgkItem walks a file one item per call, carrying FrameJustRead between calls.
 */
#include "core/open_for_reading.h"
#include "engine/batch_conversion.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>

#include <atomic>
#include <cstring>
#include <set>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/byte_order.h"
#include "core/event_log.h"
#include "state/sonar_state.h"
#include "engine/free_space.h"
#include "engine/playback.h"
#include "formats/qgk_record.h"
#include "engine/recorder.h"
#include "formats/s7p_output.h"
#include "formats/s7b_output.h"
#include "formats/xtf_writer.h"
#include "engine/ping_outputs.h"
#include "engine/outputs/s7p.h"
#include "engine/outputs/s7b.h"
#include "engine/outputs/xtf.h"

namespace varnok {
namespace {

void CloseProgram(const SonarState& state) {
    if (state.host.CloseProgram) state.host.CloseProgram();
}

// True only when the file opens and its first three bytes read back as Q, G, K; a failed or short
// read gives false.
bool StartsWithQgk(const std::string& path) {
    const int fd = OpenForReading(path);
    if (fd < 0) return false;
    std::array<uint8_t, 3> lead{};
    const bool ok = ReadAt(fd, 0, lead.data(), lead.size()) == lead.size() && lead[0] == 'Q' && lead[1] == 'G' &&
                    lead[2] == 'K';
    ::close(fd);
    return ok;
}

constexpr const char* kStagingPrefix = ".partial-";

// Examples: "a/b.qgk" gives "a", "/b.qgk" gives "/", and "b.qgk" gives ".".
std::string FolderOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// A rename is durable only once its folder is flushed.
bool SyncFolder(const std::string& folder) {
    // O_DIRECTORY makes the open fail for anything that is not a folder.
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

// Numbers successive staging names made in this process; together with the process id it keeps
// them apart.
std::atomic<unsigned> stagingCounter{0};

// The rows a conversion writes: those the converter offers.
// An output named beside its source is one a conversion writes.
bool ConversionRow(const PingOutput& row) { return row.NameEnding != nullptr; }

// Names of the conversion outputs open now.
std::vector<std::string> OpenOutputNames(const SonarState& state) {
    std::vector<std::string> names;
    for (const PingOutput* row : PingOutputs())
        if (ConversionRow(*row) && row->IsOpen(state)) names.push_back(row->Path(state));
    return names;
}

// Finished outputs are closed; with `finish` false they are abandoned.
void CloseOutputs(SonarState& state, bool finish = true) {
    for (const PingOutput* row : PingOutputs()) {
        if (!ConversionRow(*row)) continue;
        // Finishing uses the row's Close and abandoning its Interrupt; a null one is skipped, but
        // the row state is dropped either way.
        void (*close)(SonarState&) = finish ? row->Close : row->Interrupt;
        if (close) close(state);
        DropRowState(state, *row);
    }
}

}  // namespace

// Example: "/data/x.s7p" in process 4242 on the first call gives "/data/.partial-4242-1-x.s7p";
// fetch_add returns the old count, hence the +1.
std::string StagingName(const std::string& finalName) {
    const size_t slash = finalName.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "" : finalName.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? finalName : finalName.substr(slash + 1);
    return folder + kStagingPrefix + std::to_string(::getpid()) + "-" +
           std::to_string(stagingCounter.fetch_add(1) + 1) + "-" + base;
}

// Past the prefix it skips two dashes, those after the process id and the counter, so
// "/data/.partial-4242-1-x.s7p" gives "/data/x.s7p" and dashes inside the base name survive. A
// name without the prefix, or with fewer than two dashes after it, gives empty.
std::string FinalNameOfStaging(const std::string& name) {
    const size_t slash = name.find_last_of('/');
    const size_t start = slash == std::string::npos ? 0 : slash + 1;
    if (name.compare(start, std::strlen(kStagingPrefix), kStagingPrefix) != 0) return {};
    // ".partial-PID-N-NAME"
    size_t at = start + std::strlen(kStagingPrefix);
    for (int dash = 0; dash < 2; ++dash) {
        at = name.find('-', at);
        if (at == std::string::npos) return {};
        ++at;
    }
    return name.substr(0, start) + name.substr(at);
}

bool CommitConversionOutputs(SonarState& state, std::vector<std::string>* finished,
                             std::vector<std::string>* unfinished) {
    // Names are taken before closing, because only outputs still open are listed.
    const std::vector<std::string> names = OpenOutputNames(state);
    CloseOutputs(state);
    bool ok = true;
    std::set<std::string> folders;
    for (const std::string& name : names) {
        const std::string target = FinalNameOfStaging(name);
        // A name that is not staged is already final and counts as finished as it is.
        if (target.empty()) {
            if (finished) finished->push_back(name);
        } else if (::rename(name.c_str(), target.c_str()) == 0) {
            folders.insert(FolderOf(target));
            if (finished) finished->push_back(target);
        } else {
            ::unlink(name.c_str());
            ok = false;
            if (unfinished) unfinished->push_back(target);
        }
    }
    // Each folder that received a rename is flushed once; SyncFolder runs first, so a failure does
    // not skip the remaining folders.
    for (const std::string& folder : folders) ok = SyncFolder(folder) && ok;
    return ok;
}

// Empty means the file opens, is a non-empty regular file, starts with QGK, holds at least one
// record and shows no damage.
std::string CheckRecording(const std::string& path, int* records) {
    if (records) *records = 0;
    const int fd = OpenForReading(path);
    if (fd < 0) return std::string("cannot open: ") + std::strerror(errno);
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return "not a regular file";
    }
    if (st.st_size == 0) {
        ::close(fd);
        return "the file is empty";
    }
    std::array<uint8_t, 3> lead{};
    if (ReadAt(fd, 0, lead.data(), lead.size()) < lead.size() || lead[0] != 'Q' || lead[1] != 'G' ||
        lead[2] != 'K') {
        ::close(fd);
        return "not a .QGK recording: it does not begin with \"QGK\"";
    }
    std::string problem;
    int count = 0;
    QgkWalk walk{fd, int64_t(st.st_size)};
    QgkItem item;
    // Records are counted to the end; only the first damaged or truncated item is reported.
    while (NextQgkItem(walk, item)) {
        if (item.kind == QgkItem::Kind::Record) ++count;
        if (problem.empty() && (item.kind == QgkItem::Kind::Damaged || item.kind == QgkItem::Kind::Truncated))
            problem = "damaged at offset " + std::to_string(item.Offset) + ": " + item.Problem;
    }
    ::close(fd);
    if (records) *records = count;
    if (count == 0 && problem.empty()) problem = "holds no record";
    return problem;
}

const char* ConversionDialogTitle(ConversionType type) {
    switch (type) {
        case ConversionType::S7P: return kConvertS7pTitle;
        case ConversionType::S7B: return kConvertS7bTitle;
        case ConversionType::XTF: return kConvertXtfTitle;
    }
    // Reached only with a value outside the three enumerators.
    return kConvertS7pTitle;
}

std::string S7pOutputName(const std::string& source) { return OutputNameBeside(OutputFor(ConversionType::S7P), source); }
std::string S7bOutputName(const std::string& source) { return OutputNameBeside(OutputFor(ConversionType::S7B), source); }
std::string XtfOutputName(const std::string& source) { return OutputNameBeside(OutputFor(ConversionType::XTF), source); }

// Example "/data/line1.qgk /x": the slash at index 16 follows a blank, so it is the option and
// gives S7P and XTF; the leading slash is never checked because the scan starts at index 1. The
// last dot is at 11, and dot+4 keeps "/data/line1.qgk".
CommandLineRequest ParseCommandLine(std::string_view text) {
    CommandLineRequest r;
    // Ignored stays true for empty or over-long text; every other text clears it.
    if (text.empty() || text.size() > size_t(kMaxCommandLineLength)) return r;
    r.Ignored = false;

    // Folders are separated by '/' here, so only a '/' that starts a word marks the option.
    size_t slash = std::string_view::npos;
    // Starting at 1 keeps text[i - 1] in range.
    for (size_t i = 1; i < text.size(); ++i) {
        if (text[i] == '/' && text[i - 1] == ' ') {
            slash = i;
            break;
        }
    }
    r.HasOption = slash != std::string_view::npos;
    if (r.HasOption && slash + 1 < text.size()) {
        switch (text[slash + 1]) {
            case 'p': case 'P': r.Outputs.S7p = true; break;
            case 'b': case 'B': r.Outputs.S7b = true; break;
            case 'x': case 'X': r.Outputs.S7p = r.Outputs.Xtf = true; break;
            default: break;
        }
    }

    // The last '.', searched from the end down to the second character.
    size_t dot = std::string_view::npos;
    // The size_t loop stops before index 0, so a dot in the first character is not found; text is
    // non-empty here, so size - 1 does not wrap.
    for (size_t i = text.size() - 1; i >= 1; --i) {
        if (text[i] == '.') {
            dot = i;
            break;
        }
    }
    if (r.HasOption && dot != std::string_view::npos) {
        // With an option, three characters after the last dot are kept and the blank and option
        // word are cut off.
        r.FileName = std::string(text.substr(0, dot + 4));
    } else if (r.HasOption) {
        // With an option but no dot, trailing blanks are trimmed and ".qgk" added: "line1 /p"
        // becomes "line1.qgk".
        std::string_view before = text.substr(0, slash);
        while (!before.empty() && before.back() == ' ') before.remove_suffix(1);
        r.FileName = std::string(before) + ".qgk";
    } else if (dot == std::string_view::npos) {
        r.FileName = std::string(text) + ".qgk";
    } else {
        r.FileName = std::string(text);
    }
    // Any case, as varnok-convert and the operator guide take it.
    r.NameAccepted = r.FileName.size() >= 4 && r.FileName[r.FileName.size() - 4] == '.' &&
                     std::tolower(static_cast<unsigned char>(r.FileName[r.FileName.size() - 3])) == 'q' &&
                     std::tolower(static_cast<unsigned char>(r.FileName[r.FileName.size() - 2])) == 'g' &&
                     std::tolower(static_cast<unsigned char>(r.FileName[r.FileName.size() - 1])) == 'k';
    return r;
}

// Example {"my", "line.qgk", "/p", "other.QGK"}: "my" opens a group, "line.qgk" ends its name,
// "/p" joins it, "other.QGK" opens a second group. The result is Text "my line.qgk /p" and
// NotOpened {"other.QGK"}.
CommandLineOperands SplitCommandLineOperands(const std::vector<std::string>& operands) {
    auto endsInQgk = [](const std::string& w) {
        return w.size() >= 4 && w[w.size() - 4] == '.' && std::tolower(static_cast<unsigned char>(w[w.size() - 3])) == 'q' &&
               std::tolower(static_cast<unsigned char>(w[w.size() - 2])) == 'g' &&
               std::tolower(static_cast<unsigned char>(w[w.size() - 1])) == 'k';
    };
    // A slash with at most one character after it; its letter is not checked here.
    auto isOptionWord = [](const std::string& w) { return !w.empty() && w.size() <= 2 && w[0] == '/'; };
    struct Group {
        std::string text;
        bool named = false;      // its name has ended
        bool hasOption = false;  // and its option word came
    };
    std::vector<Group> groups;
    for (const std::string& w : operands) {
        // An option word closes the group even when no ".qgk" word came before it, and a group
        // takes at most one option word.
        if (!groups.empty() && !groups.back().hasOption && isOptionWord(w)) {
            groups.back().text += " " + w;
            groups.back().named = groups.back().hasOption = true;
            continue;
        }
        // Words keep joining the open group until a ".qgk" word or an option word closes it.
        if (groups.empty() || groups.back().named) groups.emplace_back();
        Group& g = groups.back();
        if (!g.text.empty()) g.text += ' ';
        g.text += w;
        g.named = endsInQgk(w);
    }
    CommandLineOperands result;
    for (size_t i = 0; i < groups.size(); ++i) {
        if (i == 0) result.Text = groups[i].text;
        else result.NotOpened.push_back(groups[i].text);
    }
    return result;
}

bool OpenConversionOutput(SonarState& state, ConversionType type, const std::string& source, bool applySettings) {
    std::string name = OutputNameBeside(OutputFor(type), source);
    // Only a command-line conversion writes under a staging name; a menu batch writes the final
    // name directly.
    if (state.conversion.Batch.CommandLineMode) name = StagingName(name);
    return OpenConversionOutputAs(state, type, name, applySettings);
}

bool OpenConversionOutputAs(SonarState& state, ConversionType type, const std::string& name, bool applySettings) {
    return OpenConversionRowAs(state, OutputFor(type), name, applySettings);
}

bool OpenConversionRowAs(SonarState& state, const PingOutput& row, const std::string& name, bool applySettings) {
    // A full drive is said as such (errno ENOSPC for the caller too).
    const bool full = !CheckAvailableDiskSpace(state, name, 0);
    // The log names the output as it will be called, not its temporary name.
    const std::string shown = FinalNameOfStaging(name).empty() ? name : FinalNameOfStaging(name);
    // A full drive or a row without an Open function is refused before any file is created.
    if (full || !row.Open || !row.Open(state, name)) {
        LogEvent("conversion", "cannot open " + shown + (full ? ": not enough free space on its drive" : ""));
        if (full) errno = ENOSPC;
        return false;
    }
    LogEvent("conversion", "writing " + shown);
    // The output ping counters restart for each new output.
    state.pipeline.OutputPingCounter = 0;
    state.pipeline.PreviousOutputPingCounter = 0;
    // The output's needs become the settings only when asked.
    if (applySettings) ApplyConversionNeeds(state, row.Needs);
    return true;
}

void ApplyConversionNeeds(SonarState& state, OutputNeeds needs) {
    state.settings.ProfilePointDetection = needs.Points ? 1 : 0;
    state.settings.DataOutputType = needs.Beams ? kDataOutputS7b : kDataOutputS7p;
    state.output.BeamOutputOn = needs.Beams;
}

bool BeamsShareThePointPass(const Settings& settings) {
    // The artificial bottom writes its marks into the beam image the beam
    // output reads; without it detection leaves the beams as they were formed.
    return settings.ProfilePointType != 1;
}

bool BatchConversionRunning(const SonarState& state) {
    // FileCount is above zero only while a menu batch runs; CommandLineMode marks the command-line
    // case.
    return state.conversion.Batch.FileCount > 0 || state.conversion.Batch.CommandLineMode;
}

void CloseConversionOutputs(SonarState& state) {
    const std::vector<std::string> names = OpenOutputNames(state);
    CloseOutputs(state, false);
    for (const std::string& name : names)
        if (!FinalNameOfStaging(name).empty()) ::unlink(name.c_str());
}

void StartBatch(SonarState& state, ConversionType type) {
    BatchState& b = state.conversion.Batch;
    b.Type = type;
    VideoCapture& video = state.recording.video;
    if (video.VideoPlaybackShown) {
        if (state.host.ShowWindow) state.host.ShowWindow(kVideoPlaybackWindow, false);
        // The video playback window is hidden, whether or not any files are chosen next.
        video.VideoPlaybackShown = 0;
    }
    if (!state.host.OpenFiles) return;
    std::vector<std::string> files = state.host.OpenFiles(ConversionDialogTitle(type), kQgkFilter);
    std::erase_if(files, [](const std::string& f) { return f.empty(); });
    if (files.empty()) return;
    // Beyond 1000 files the rest of the list is dropped.
    if (files.size() > size_t(kMaxBatchFiles)) files.resize(size_t(kMaxBatchFiles));

    b.Files = std::move(files);
    b.FileCount = int(b.Files.size());
    b.BatchFinished = false;
    // One file is set directly; with more, NextBatchFile takes Files[0] and leaves NextIndex at 1.
    if (b.FileCount == 1) {
        state.recording.playback.PlaybackFileName = b.Files.front();
    } else {
        b.NextIndex = 0;
        NextBatchFile(state);
    }
    OpenBatchFile(state);
}

void NextBatchFile(SonarState& state) {
    BatchState& b = state.conversion.Batch;
    // With three files the calls after the first give Files[1], Files[2], then NextIndex 3 ends
    // the batch. With one file the first call ends it.
    if (b.FileCount == 1 || b.NextIndex >= b.FileCount || b.NextIndex >= int(b.Files.size())) {
        b.FileCount = 0;
        b.NextIndex = 0;
        b.BatchFinished = true;
        ShowWarning(state.host, ConversionDialogTitle(b.Type), kConversionCompleteText);
        // Any open output is abandoned rather than committed.
        CloseConversionOutputs(state);
        return;
    }
    state.recording.playback.PlaybackFileName = b.Files[size_t(b.NextIndex)];
    ++b.NextIndex;
}

bool OpenBatchFile(SonarState& state) {
    const std::string path = state.recording.playback.PlaybackFileName;
    // Extension and magic checks, their warnings and the title are the playback open's.
    if (!OpenPlaybackFile(state, path)) return false;
    // Any output left from the previous file is abandoned before the next opens.
    CloseConversionOutputs(state);
    // After the batch has finished the file is opened for playback only, with no output beside it.
    if (!state.conversion.Batch.BatchFinished) OpenConversionOutput(state, state.conversion.Batch.Type, path);
    RequestRepaint(state.host, RepaintArea::Everything);
    return true;
}

CommandLineResult HandleCommandLine(SonarState& state, std::string_view text) {
    BatchState& b = state.conversion.Batch;
    // Mode and outputs are reset first, so an ignored or refused text leaves no conversion state
    // behind.
    b.CommandLineMode = false;
    b.CommandLineOutputs = ConversionOutputs{};
    const CommandLineRequest request = ParseCommandLine(text);
    if (request.Ignored) return CommandLineResult::Ignored;
    // A name without a .qgk ending, or a file that does not begin with QGK, ends the program.
    if (!request.NameAccepted || !StartsWithQgk(request.FileName)) {
        CloseProgram(state);
        return CommandLineResult::CloseProgram;
    }
    b.CommandLineMode = true;
    b.CommandLineOutputs = request.Outputs;
    state.recording.playback.PlaybackFileName = request.FileName;
    if (request.Outputs.S7p) OpenConversionOutput(state, ConversionType::S7P, request.FileName);
    if (request.Outputs.S7b) OpenConversionOutput(state, ConversionType::S7B, request.FileName);
    // Together with S7P the XTF file only opens; the settings are those of S7P.
    if (request.Outputs.Xtf)
        OpenConversionOutput(state, ConversionType::XTF, request.FileName, !request.Outputs.S7p);
    state.settings.RunMode = kFileRunMode;
    // A conversion leaves the operator's settings as they are (no RunMode=1
    // for the next start); a playback from the command line keeps them.
    if (request.Outputs.S7p || request.Outputs.S7b || request.Outputs.Xtf) state.settingsFile.LeaveAlone = true;
    return CommandLineResult::Convert;
}

void ConversionEndOfPlayback(SonarState& state) {
    LogEvent("conversion", "finished " + state.recording.playback.PlaybackFileName);
    // The whole file was played: its outputs are complete and go into place.
    CommitConversionOutputs(state);
    RequestRepaint(state.host, RepaintArea::Everything);
    BatchState& b = state.conversion.Batch;
    if (b.CommandLineMode) {
        CloseProgram(state);
        return;
    }
    // FileCount of at least one means a menu batch is in progress.
    if (b.FileCount >= 1) {
        NextBatchFile(state);
        OpenBatchFile(state);
    }
}

// Classifies the bytes at Offset as a frame, a record, damage or a truncated tail, and moves
// Offset past them. After a frame, FrameJustRead makes the next call expect a record, so a second
// BM in a row is checked as a record header.
bool NextQgkItem(QgkWalk& walk, QgkItem& item) {
    const int64_t at = walk.Offset;
    if (walk.Fd < 0 || at >= walk.FileSize) return false;
    item = QgkItem{};
    item.Offset = at;
    const int64_t left = walk.FileSize - at;

    // Jumps to the end of the file, so the next call returns false.
    auto truncated = [&](std::string problem) {
        item.kind = QgkItem::Kind::Truncated;
        item.Length = left;
        item.Problem = std::move(problem);
        walk.Offset = walk.FileSize;
        walk.FrameJustRead = false;
        return true;
    };
    // Playback goes on at the next record start behind `from`, or stops.
    auto damaged = [&](int64_t from, std::string problem) {
        const auto next = FindRecordStart(walk.Fd, from, walk.FileSize);
        item.kind = QgkItem::Kind::Damaged;
        item.Length = (next ? *next : walk.FileSize) - at;
        item.Problem = std::move(problem);
        walk.Offset = next ? *next : walk.FileSize;
        walk.FrameJustRead = false;
        return true;
    };

    if (!walk.FrameJustRead) {
        std::array<uint8_t, kBmpHeaderLength> bmp{};
        // Two bytes suffice to tell a BMP frame from a record header.
        const size_t lead = ReadAt(walk.Fd, at, bmp.data(), 2);
        if (lead == 2 && bmp[0] == 'B' && bmp[1] == 'M') {
            if (ReadAt(walk.Fd, at, bmp.data(), bmp.size()) < bmp.size())
                return truncated("video frame header cut off at the end of the file");
            // The BMP file header holds its total size little-endian at byte 2.
            const uint32_t size = bytes::GetU32LE(bmp, 2);
            if (size < uint32_t(kBmpHeaderLength) || size > kMaxVideoFrameBytes)
                return damaged(at + 2, "video frame claims an impossible size of " + std::to_string(size) + " bytes");
            if (int64_t(size) > left)
                return truncated("video frame cut off: " + std::to_string(left) + " of " + std::to_string(size) +
                                 " bytes");
            item.kind = QgkItem::Kind::VideoFrame;
            item.Length = size;
            walk.Offset = at + size;
            walk.FrameJustRead = true;
            return true;
        }
    }
    walk.FrameJustRead = false;

    std::array<uint8_t, kHeaderBlockLength> header{};
    // Fewer bytes left than a header, or a short read, means the file ends inside the header.
    if (left < kHeaderBlockLength || ReadAt(walk.Fd, at, header.data(), header.size()) < header.size())
        return truncated("record header cut off: " + std::to_string(left) + " of 2048 bytes");
    const RecordHeader h = ParseRecordHeader(header);
    if (!h.HasMagic()) return damaged(at + 1, "no record starts here");
    // Summed in 64 bits, so large length fields cannot wrap the total.
    const uint64_t total = uint64_t(kHeaderBlockLength) + kReservedBlockLength + h.ReturnLength + h.SpareLength +
                           h.MotionLength;
    // A total above the playback buffer counts as damage, not truncation: the walk searches on
    // from the next byte.
    if (total > uint64_t(kPlaybackReadBuffer))
        return damaged(at + 1, "record claims " + std::to_string(total) + " bytes, more than a record can hold");
    if (int64_t(total) > left)
        return truncated("record cut off: " + std::to_string(left) + " of " + std::to_string(total) + " bytes");
    item.kind = QgkItem::Kind::Record;
    item.Length = int64_t(total);
    walk.Offset = at + int64_t(total);
    return true;
}

void InstallOutputFileHooks(SonarState& state) {
    S7OutputFiles& s7 = state.conversion.S7;
    // The lambdas forward to the program's own S7P and S7B writers, so the conversion reaches them
    // through these hooks.
    s7.OpenS7p = [](SonarState& s, const std::string& name) { return OpenS7pFile(s, name); };
    s7.OpenS7b = [](SonarState& s, const std::string& name) { return OpenS7bFile(s, name); };
    s7.CloseS7p = [](SonarState& s) { CloseS7pFile(s); };
    s7.CloseS7b = [](SonarState& s) { CloseS7bFile(s); };
}

}  // namespace varnok
