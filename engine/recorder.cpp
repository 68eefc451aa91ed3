/*
 * Records pings to QGK files. A recording starts from a save dialog or from an automatic
 * Date-Number or Date-Time name in the start directory. BeginRecording lower-cases the file name
 * and creates the file exclusively, so an existing file is never overwritten. WriteRecord appends
 * each record, with an optional grabbed frame, counts its bytes and calls CheckFileSize.
 * CheckFileSize splits the file with an Internal StopRecording followed by BeginRecording. All of
 * these share state.recording.recorder: the open file, RecordingOn, the byte and split counters,
 * and the title and menu texts.
 */
#include "engine/recorder.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/byte_order.h"
#include "core/event_log.h"
#include "core/user_paths.h"
#include "state/sonar_state.h"
#include "engine/free_space.h"
#include "engine/surface_output.h"
#include "formats/qgk_record.h"

namespace varnok {
namespace {

// ASCII-only lowering, independent of the C locale; every other byte, including UTF-8 sequences,
// passes through unchanged.
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

std::string LowerText(std::string text) {
    for (char& c : text) c = Lower(c);
    return text;
}

// Does nothing when the host supplies no title callback.
void SetTitle(const SonarState& state, const std::string& title) {
    if (state.host.SetWindowTitle) state.host.SetWindowTitle(title);
}

// Index just past the last slash, or 0 for a bare name: "/data/a.qgk" gives 6.
size_t FileNameStart(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? 0 : slash + 1;
}

// An empty start directory leaves the name relative to the current directory. A slash is added
// only when missing, so "/data" and "/data/" give the same path.
std::string InStartDirectory(const SonarState& state, const std::string& name) {
    const std::string& dir = state.recording.recorder.StartDirectory;
    if (dir.empty()) return name;
    return dir.back() == '/' ? dir + name : dir + "/" + name;
}

// The newest ping's time stamp; before the first ping, the time now.
TimeStamp NewestTimeStamp(const SonarState& state) {
    const TimeStamp& newest = state.timing.TimeStamps[0];
    // The lengths are what the fixed slices below need: the date's last slice reads positions 7 to
    // 10, and the time's reads 6 and 7. A shorter stamp means no ping has been stamped yet.
    if (newest.DateText.size() >= 11 && newest.TimeText.size() >= 8) return newest;
    return MakeTimeStamp(state.timing.UtcNow ? state.timing.UtcNow() : SystemUtcNow());
}

// Part of a text; empty where the text is too short.
std::string Slice(const std::string& text, size_t at, size_t length) {
    // Checking the start first keeps substr from throwing when `at` lies past the end; substr
    // itself shortens a length that runs past the end.
    return at < text.size() ? text.substr(at, length) : std::string{};
}

// "14-DEC-2026" -> "14DEC2026".
std::string DatePrefix(const TimeStamp& stamp) {
    const std::string& d = stamp.DateText;
    // Takes positions 0-1, 3-5 and 7-10, dropping the two hyphens.
    return Slice(d, 0, 2) + Slice(d, 3, 3) + Slice(d, 7, 4);
}

// Moves a file to a name that must not exist yet; an earlier recording under
// the new name is never replaced.
bool MoveWithoutReplacing(const std::string& from, const std::string& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    // EEXIST and every other real error end here with the file still under its old name. Only
    // "no-replace rename unsupported" falls through to the link.
    if (errno != EINVAL && errno != ENOSYS) return false;
    // File systems without the no-replace rename: a hard link refuses an existing name too.
    if (::link(from.c_str(), to.c_str()) != 0) return false;
    ::unlink(from.c_str());
    return true;
}

void CloseRecordingFile(RecorderState& r) {
    // Syncs before the handle is released, so a stopped or split file is complete on disk.
    if (r.RecordingFile.IsOpen()) ::fsync(r.RecordingFile.Get());
    r.RecordingFile.Reset();
}

// A grabbed frame is appended only when it is a BMP whose size field matches
// its length, so readers can step over it.
bool IsWholeBmp(const std::vector<uint8_t>& frame) {
    if (frame.size() < size_t(kBmpHeaderLength) || frame[0] != 'B' || frame[1] != 'M') return false;
    // The size field is the little-endian 32-bit value at offset 2 of the BMP file header.
    return bytes::GetU32LE(frame, 2) == frame.size();
}

// "14dec2026-0007.qgk": the number of a Date-Number name, or -1.
int DateNumberOf(const std::string& path) {
    const std::string name = path.substr(FileNameStart(path));
    // 18 characters: 9 for the date part (not checked here), the hyphen, 4 digits and ".qgk" in
    // any case.
    if (name.size() != 18 || name[9] != '-' || LowerText(name.substr(14)) != ".qgk") return -1;
    int number = 0;
    for (size_t i = 10; i < 14; ++i) {
        if (name[i] < '0' || name[i] > '9') return -1;
        number = number * 10 + (name[i] - '0');
    }
    return number;
}

// The name to try after `name` was taken: Date-Number names take the next
// number while there is one; any other name gets "-2", "-3" ... before the
// extension (`attempt` counts from 2).
std::string NextCandidate(const SonarState& state, const std::string& name, const std::string& requested,
                          int attempt) {
    // Only for automatic Date-Number naming. A name at 9999 falls through to the "-N" scheme
    // below, so the number never grows to five digits.
    if (state.settings.AutoFilename == 1 && state.settings.AutoFilenameType == 0) {
        const int number = DateNumberOf(name);
        if (number >= 0 && number < 9999) {
            char digits[8];
            std::snprintf(digits, sizeof digits, "%04d", number + 1);
            // Replaces the four digits and keeps the extension as typed: "...-0007.qgk" becomes
            // "...-0008.qgk".
            return name.substr(0, name.size() - 8) + digits + name.substr(name.size() - 4);
        }
    }
    // Always built from the first requested name, so suffixes do not pile up: "survey.qgk" gives
    // "survey-2.qgk", then "survey-3.qgk". BeginRecording has already checked the extension, so
    // `requested` has at least four characters.
    const std::string base = requested.substr(0, requested.size() - 4);
    return base + "-" + std::to_string(attempt) + requested.substr(requested.size() - 4);
}

// Creates a file that did not exist before; an existing recording is never
// truncated. Returns the descriptor and leaves the name used in `name`.
int CreateNewFile(const SonarState& state, std::string& name) {
    const std::string requested = name;
    for (int attempt = 2; attempt < 10000; ++attempt) {
        // O_EXCL makes the existence check and the creation one step, so a file appearing in
        // between is never truncated.
        const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        // Success, or any error other than EEXIST (such as a missing folder or no permission),
        // ends the search with open's errno intact.
        if (fd >= 0 || errno != EEXIST) return fd;
        name = NextCandidate(state, name, requested, attempt);
    }
    // After 9998 taken names the caller still sees a meaningful error text.
    errno = EEXIST;
    return -1;
}

void LogRecording(const std::string& text) { LogEvent("recording", text); }

// 1234567 gives "1,234,567 bytes".
std::string SizeText(uint64_t bytes) { return GroupThousands(bytes) + " bytes"; }

const char* StopCauseText(StopCause cause) {
    switch (cause) {
        case StopCause::User: return "by the operator";
        case StopCause::DataSourceSwitch: return "by a switch of the data source";
        case StopCause::ProgramExit: return "at program exit";
        // StopRecording logs no line for Internal stops, so this text is never printed.
        case StopCause::Internal: return "";
    }
    // Reached only for a value outside the four enumerators.
    return "";
}

}  // namespace

void TakeStartDirectory(SonarState& state) {
    std::vector<char> buffer(4096);
    // When getcwd fails, for example with a longer path, StartDirectory keeps its previous value.
    if (::getcwd(buffer.data(), buffer.size())) state.recording.recorder.StartDirectory = buffer.data();
}

std::string LowerCaseFileName(const std::string& path) {
    const size_t start = FileNameStart(path);
    return path.substr(0, start) + LowerText(path.substr(start));
}

bool HasQgkExtension(const std::string& name) {
    // The length guard keeps substr from throwing on names shorter than the extension.
    return name.size() >= 4 && LowerText(name.substr(name.size() - 4)) == ".qgk";
}

std::string DateNumberFileName(const SonarState& state) {
    const std::string prefix = DatePrefix(NewestTimeStamp(state));
    const std::string lowerPrefix = LowerText(prefix);
    const std::string& dir = state.recording.recorder.StartDirectory;
    unsigned long largest = 0;
    // An empty start directory scans ".", the same folder InStartDirectory's relative names land
    // in.
    if (DIR* d = ::opendir(dir.empty() ? "." : dir.c_str())) {
        while (const dirent* e = ::readdir(d)) {
            const std::string name = LowerText(e->d_name);
            // ddmmmyyyy-nnnn.qgk, where nnnn may be any four characters.
            if (name.size() != 18 || name.compare(0, 9, lowerPrefix) != 0 || name[9] != '-' ||
                name.compare(14, 4, ".qgk") != 0)
                continue;
            unsigned long number = 0;
            // Digits are read until the first non-digit: "-12ab" counts as 12 and "-abcd" as 0.
            // The result is only used as a maximum.
            for (size_t i = 10; i < 14 && name[i] >= '0' && name[i] <= '9'; ++i) number = number * 10 + (name[i] - '0');
            largest = std::max(largest, number);
        }
        ::closedir(d);
    }
    // Existing 0003 and 0007 give 0008; no match or an unreadable folder gives 0001. At 9999 the
    // cap returns a taken name, and CreateNewFile then moves on to "-2".
    const unsigned long next = std::min(largest + 1, 9999ul);
    char number[16];
    std::snprintf(number, sizeof number, "%04lu", next);
    return InStartDirectory(state, prefix + "-" + number + ".QGK");
}

std::string DateTimeFileName(const SonarState& state) {
    const TimeStamp stamp = NewestTimeStamp(state);
    const std::string& t = stamp.TimeText;
    // "hh:mm:ss" gives "hhmmss". Two calls within the same second give the same name.
    return InStartDirectory(state, DatePrefix(stamp) + "-" + Slice(t, 0, 2) + Slice(t, 3, 2) + Slice(t, 6, 2) + ".QGK");
}

std::string AutomaticFileName(const SonarState& state) {
    // Type 1 is Date-Time; any other value is Date-Number.
    return state.settings.AutoFilenameType == 1 ? DateTimeFileName(state) : DateNumberFileName(state);
}

bool BeginRecording(SonarState& state, const std::string& requested) {
    RecorderState& r = state.recording.recorder;
    // Lower-casing comes first, so the extension check, the space check and the created file all
    // use the same name.
    std::string name = LowerCaseFileName(requested);
    if (!HasQgkExtension(name)) {
        LogRecording("refused " + name + ": the name does not end in .QGK");
        ShowWarning(state.host, kRecordDialogTitle, kExtensionWarning);
        return false;
    }
    if (!CheckAvailableDiskSpace(state, name, 0)) {
        LogRecording("disk full: " + name + " not started");
        ShowWarning(state.host, kDiskFullCaption, kDiskFullAtOpenText);
        return false;
    }
    // May change `name` to the next free candidate; from here on, the name shown, logged and
    // stored is the one actually created.
    const int fd = CreateNewFile(state, name);
    if (fd < 0) {
        const int error = errno;
        LogRecording("refused " + name + ": " + std::strerror(error));
        r.RecordingOn = false;
        ShowWarning(state.host, kRecordDialogTitle,
                    "Cannot create the recording file " + name + ": " + std::strerror(error));
        return false;
    }
    LogRecording("started " + name);
    LiveRecordingStarted(state, name);
    r.RecordingFile.Reset(fd);
    r.RecordingFileName = name;
    r.RecordingOn = true;
    r.BytesWritten = 0;
    // StartRecording sets -1 for a new recording. Splits keep the session's start time and
    // SessionBytes, so session totals run across the split files.
    if (r.SessionStartedAt < 0.0) {
        r.SessionStartedAt = state.timing.Clock();
        r.SessionBytes = 0;
    }
    // With zero bytes written, UpdateRecordingTitle finds no change and leaves alone the title set
    // below.
    r.ShownKilobytes = 0;
    r.WriteFailed = false;
    // Re-arms the one-time disk-full warning in WriteRecord.
    state.recording.FreeSpaceRefusals = 0;
    SetTitle(state, std::string(kProgramTitle) + " - Recording to " + name);
    r.RecordMenuText = kRecordStopMenuText;
    return true;
}

void StartRecording(SonarState& state) {
    // Only in the head run mode and never while already recording, so an open file is not
    // replaced.
    if (state.settings.RunMode != kHeadRunMode || state.recording.recorder.RecordingOn) return;
    state.recording.recorder.SessionStartedAt = -1.0;  // a new recording, not a split
    std::string name;
    if (state.settings.AutoFilename == 1) {
        // A default folder of a fresh installation is made on the first recording.
        std::string problem;
        // A failure is only logged; the naming goes on, and BeginRecording then warns when the
        // file cannot be created.
        if (!EnsureFolder(state.recording.recorder.StartDirectory, &problem)) LogRecording("refused: " + problem);
        name = AutomaticFileName(state);
    } else {
        // Without a dialog callback, or when the dialog returns an empty name (cancelled), nothing
        // starts.
        if (!state.host.SaveFile) return;
        name = state.host.SaveFile(kRecordDialogTitle, kQgkFilter, "");
        if (name.empty()) return;
    }
    BeginRecording(state, name);
}

void NewRecordingFile(SonarState& state) {
    if (state.settings.RunMode != kHeadRunMode) return;
    // StartRecording refuses while recording, so the old file must be closed first. The User cause
    // also ends any split numbering.
    if (state.recording.recorder.RecordingOn) StopRecording(state, StopCause::User);
    StartRecording(state);
}

void StopRecording(SonarState& state, StopCause cause) {
    RecorderState& r = state.recording.recorder;
    // Cleared before the early return, so an external stop always ends a split series. Internal
    // stops keep the counter for CheckFileSize.
    if (cause != StopCause::Internal) r.SplitCounter = 0;
    // Returns only when both the flag and the file are off; either one alone still gets cleaned
    // up.
    if (!r.RecordingOn && !r.RecordingFile.IsOpen()) return;
    // Splits and disk-full stops say so themselves.
    if (cause != StopCause::Internal)
        LogRecording("stopped " + r.RecordingFileName + " " + StopCauseText(cause) + ", " + SizeText(r.BytesWritten));
    CloseRecordingFile(r);
    LiveRecordingStopped(state);
    r.RecordingOn = false;
    SetTitle(state, kProgramTitle);
    r.RecordMenuText = kRecordStartMenuText;
}

void WriteRecord(SonarState& state, uint32_t pingNumber) {
    RecorderState& r = state.recording.recorder;
    if (!r.RecordingOn || !r.RecordingFile.IsOpen()) return;
    const VideoCapture& video = state.recording.video;

    RecordContext context;
    context.PingNumber = pingNumber;
    context.PreviousRecordLength = r.PreviousRecordLength;
    context.VideoFrame = DecideVideoFrame(state);
    if (context.VideoFrame)
        context.VideoFrameLength =
            uint32_t(std::max(video.VideoFrameWidth, 0)) * uint32_t(std::max(video.VideoFrameHeight, 0)) * 3u +
            uint32_t(kBmpHeaderLength);
    std::vector<uint8_t>& record = r.RecordBuffer;
    BuildRecordInto(state, context, record);

    // The space check uses the expected frame length, since the frame is grabbed only after the
    // check passes.
    const uint64_t needed = record.size() + (context.VideoFrame ? context.VideoFrameLength : 0);
    if (CheckAvailableDiskSpace(state, r.RecordingFileName, needed)) {
        std::vector<uint8_t> frame;
        if (context.VideoFrame && video.GrabVideoFrame) {
            frame = video.GrabVideoFrame();
            // A frame whose size field disagrees with its length is dropped, and the record is
            // still written without it.
            if (!IsWholeBmp(frame)) frame.clear();
        }
        const AppendResult written = AppendRecordToFile(r.RecordingFile.Get(), record, frame);
        // Saved at once, before the logging calls below can change errno.
        const int writeError = errno;
        r.BytesWritten += written.RecordBytes + written.FrameBytes;
        r.SessionBytes += written.RecordBytes + written.FrameBytes;
        // Only a lost record counts as a failure; a frame that failed alone does not.
        const bool failed = written.RecordBytes == 0;
        // Logs on the change alone: once when writes start failing and once when one succeeds
        // again, not for every lost record.
        if (failed && !r.WriteFailed)
            LogRecording("disk full: write to " + r.RecordingFileName + " failed at " + SizeText(r.BytesWritten) +
                         " (" + std::strerror(writeError) + "); records are lost until a write succeeds");
        else if (!failed && r.WriteFailed)
            LogRecording("writing " + r.RecordingFileName + " again at " + SizeText(r.BytesWritten));
        r.WriteFailed = failed;
        CheckFileSize(state);
    } else {
        // Only the first refusal since BeginRecording warns; later refusals just count.
        if (state.recording.FreeSpaceRefusals == 0) {
            LogRecording("disk full: " + r.RecordingFileName + " stopped at " + SizeText(r.BytesWritten));
            ShowWarning(state.host, kDiskFullCaption, kDiskFullWhileWritingText);
        }
        ++state.recording.FreeSpaceRefusals;
        // The Internal cause keeps the split counter and skips StopRecording's own log line, since
        // this path has already logged.
        if (r.RecordingOn) StopRecording(state, StopCause::Internal);
    }
    // Stored even when nothing was written, and passed into the next record's context.
    r.PreviousRecordLength = uint32_t(record.size());
}

void CheckFileSize(SonarState& state) {
    RecorderState& r = state.recording.recorder;
    if (!r.RecordingOn) return;
    // The setting is in units of 1,024,000 bytes: 100 gives a limit of 102,400,000 bytes.
    const uint64_t limit = uint64_t(std::max(state.settings.MaximumFilesize, 0)) * kMegabyte;
    if (r.BytesWritten < limit) return;

    if (state.settings.AutoFilename == 1) {
        // Lower-cased so that it compares equal to the stored name, which BeginRecording
        // lower-cased.
        const std::string next = LowerCaseFileName(AutomaticFileName(state));
        // Within the same second (Date-Time) or at number 9999 (Date-Number) the
        // new name is the file just filled; creating it would truncate that
        // recording, so it grows on until a new name comes up.
        if (next == r.RecordingFileName) return;
        LogRecording("split " + r.RecordingFileName + " at " + SizeText(r.BytesWritten) + ", going on in " + next);
        StopRecording(state, StopCause::Internal);
        BeginRecording(state, next);
        return;
    }

    // Copies made before StopRecording and BeginRecording run; BeginRecording replaces both
    // fields.
    const std::string current = r.RecordingFileName;
    const uint64_t filled = r.BytesWritten;
    const size_t nameStart = FileNameStart(current);
    std::string next;
    char suffix[32];
    if (r.SplitCounter == 0) {
        // survey.qgk is moved to survey-001.QGK and the recording goes on in survey-002.qgk.
        const std::string base = current.substr(0, current.size() - 4);
        LiveRecordingRenamed(state, base + "-001.QGK");
        // Closed before the move, so the file is synced under its old name and then renamed.
        StopRecording(state, StopCause::Internal);
        MoveWithoutReplacing(current, base + "-001.QGK");
        r.SplitCounter = 2;
        std::snprintf(suffix, sizeof suffix, "-%03d.QGK", r.SplitCounter);
        next = base + suffix;
    } else {
        ++r.SplitCounter;
        // Drop "-nnn.qgk"; the hyphen is searched so numbers above 999 still split cleanly.
        const size_t hyphen = current.find_last_of('-');
        // Example: "survey-002.qgk" has its last hyphen at 6, so the cut gives "survey" and then
        // "survey-003.QGK". A hyphen found only in the folder part falls back to removing the last
        // 8 characters.
        const size_t cut = (hyphen != std::string::npos && hyphen >= nameStart) ? hyphen
                           : current.size() >= 8                             ? current.size() - 8
                                                                             : 0;
        std::snprintf(suffix, sizeof suffix, "-%03d.QGK", r.SplitCounter);
        next = current.substr(0, cut) + suffix;
        StopRecording(state, StopCause::Internal);
    }
    LogRecording("split " + current + " at " + SizeText(filled) + ", going on in " + next +
                 (r.SplitCounter == 2 ? " (the first part is now " + next.substr(0, next.size() - 8) + "-001.QGK)" : ""));
    BeginRecording(state, next);
}

std::string GroupThousands(uint64_t value) {
    std::string digits = std::to_string(value);
    std::string out;
    const size_t n = digits.size();
    for (size_t i = 0; i < n; ++i) {
        out += digits[i];
        const size_t left = n - 1 - i;
        // A comma goes after a digit when the count of digits to its right is a positive multiple
        // of 3. For 1234567 that is after "1" (6 left) and after "4" (3 left), giving "1,234,567".
        if (left > 0 && left % 3 == 0) out += ',';
    }
    return out;
}

void UpdateRecordingTitle(SonarState& state) {
    RecorderState& r = state.recording.recorder;
    if (!r.RecordingOn) return;
    // Kilobytes here are 1024 bytes. The title is rebuilt only when this count changes.
    const int64_t kilobytes = int64_t(r.BytesWritten / 1024);
    if (kilobytes == r.ShownKilobytes) return;
    r.ShownKilobytes = kilobytes;
    // Built in a kept buffer: the title changes with nearly every recorded ping.
    std::string& title = r.TitleText;
    title.assign(kProgramTitle).append(" - Recording to ").append(r.RecordingFileName).append(" - ");
    title.append(GroupThousands(uint64_t(kilobytes))).append(" kB");
    SetTitle(state, title);
}

LoggingStatus RefreshLoggingStatus(SonarState& state) {
    // Playback shows a fixed text with no dots and does not advance the dot counter.
    if (state.settings.RunMode == kFileRunMode) return {"File Playback", LoggingColour::Dark};
    RecorderState& r = state.recording.recorder;
    LoggingStatus status;
    if (!r.RecordingOn) {
        status = {"Not Logging ", LoggingColour::Red};
    } else if (r.WriteFailed) {
        status = {"Disk Full ", LoggingColour::Red};
    } else {
        status = {"Logging ", LoggingColour::Green};
    }
    // The clamp keeps the counter within 0 to 7 dots; the counter then steps by one each call and
    // wraps to 0 after 7, a cycle of 8 refreshes.
    status.Text.append(size_t(std::clamp(r.LoggingDots, 0, 7)), '.');
    r.LoggingDots = (r.LoggingDots + 1) % 8;
    return status;
}

void ToggleAutoFilename(SonarState& state) {
    // 1 becomes 0; any other value becomes 1.
    state.settings.AutoFilename = state.settings.AutoFilename == 1 ? 0 : 1;
}

void SetAutoFilenameType(SonarState& state, int type) {
    // Any type other than 1 becomes 0, the Date-Number naming.
    state.settings.AutoFilenameType = type == 1 ? 1 : 0;
}

std::string MaximumFilesizeDialog::Text() const { return std::to_string(Value); }
// Clamped at the top: 1000 stays 1000, and 900 goes to 1000.
void MaximumFilesizeDialog::ArrowUp() { Value = std::min(Value + kMaximumFilesizeStep, kMaximumFilesizeMax); }
void MaximumFilesizeDialog::ArrowDown() { Value = std::max(Value - kMaximumFilesizeStep, kMaximumFilesizeMin); }
void MaximumFilesizeDialog::Default() { Value = kMaximumFilesizeDefault; }

MaximumFilesizeDialog OpenMaximumFilesizeDialog(const SonarState& state) {
    MaximumFilesizeDialog dialog;
    // Starts from the stored setting, which may lie outside the range; Ok then refuses it.
    dialog.Value = state.settings.MaximumFilesize;
    return dialog;
}

bool AcceptMaximumFilesize(SonarState& state, MaximumFilesizeDialog& dialog) {
    if (dialog.Value < kMaximumFilesizeMin || dialog.Value > kMaximumFilesizeMax) {
        ShowWarning(state.host, kMaximumFilesizeCaption, kMaximumFilesizeWarning);
        // The refused value is replaced, so the dialog shows the stored setting again.
        dialog.Value = state.settings.MaximumFilesize;
        return false;
    }
    state.settings.MaximumFilesize = dialog.Value;
    return true;
}

}  // namespace varnok
