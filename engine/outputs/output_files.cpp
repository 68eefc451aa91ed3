/*
 * Creates, writes and closes the .S7P and .S7B output files, and keeps the panel's status line in
 * step with their size. OpenOutputFile checks the extension, then the free space, before creating
 * the file and resetting its counters. WriteToOutputFile checks the space again for each record
 * and writes the whole record through WriteAll. It then starts writeback to the disk every 8 MiB
 * and reformats the status line only when the kilobyte count changes. A refused or failed write
 * goes through RefuseWrite, which closes the file.
 */
#include "engine/outputs/output_files.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string_view>

#include <fcntl.h>
#include <unistd.h>

#include "state/sonar_state.h"
#include "engine/free_space.h"

namespace varnok {
namespace {

// Pixel width of the status band that the text must fit in.
constexpr int kStatusBandTextWidth = 497;
// Once shortening brings the text to this many characters, it stops, even if the text is still too
// wide.
constexpr size_t kStatusLineShortEnough = 50;
constexpr int kEstimatedCharacterWidth = 7;  // medium font, when the UI measures nothing

// ASCII only and independent of the locale, so extension checks behave the same everywhere.
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

// Case-insensitive suffix match: "RUN.S7P" matches ".s7p". A name shorter than the extension never
// matches.
bool HasExtension(const std::string& name, const std::string& extension) {
    if (name.size() < extension.size()) return false;
    for (size_t i = 0; i < extension.size(); ++i)
        if (Lower(name[name.size() - extension.size() + i]) != Lower(extension[i])) return false;
    return true;
}

// Example: "Recording to a.s7p - 0 kB" has 25 characters, giving 175, well inside the band.
int EstimatedTextWidth(const std::string& text) { return int(text.size()) * kEstimatedCharacterWidth; }

void RefreshFileStatusLine(SonarState& state, OutputFile& file) {
    // Integer division: 1023 bytes shows 0 kB and 2048 shows 2. Open sets ShownKilobytes to -1, so
    // the first write always formats the line, even at 0 kB.
    const int64_t kilobytes = int64_t(file.BytesWritten / 1024);
    if (kilobytes == file.ShownKilobytes) return;
    file.ShownKilobytes = kilobytes;
    // The installed measure is passed on as it is: a copy could need the heap.
    const auto& measure = state.outputs.MeasureStatusText;
    if (measure)
        FormatFileStatusLine(state.outputs.FileStatusLine, file.Name, kilobytes, measure);
    else
        FormatFileStatusLine(state.outputs.FileStatusLine, file.Name, kilobytes, EstimatedTextWidth);
    RequestRepaint(state.host, RepaintArea::Panel);
}

void RefuseWrite(SonarState& state, OutputFile& file) {
    // The refusal count is shared by the output files and reset by each open, so only the first
    // refusal since then warns. Later ones are just counted.
    if (state.recording.FreeSpaceRefusals == 0) ShowWarning(state.host, kDiskFullCaption, kDiskFullWhileWritingText);
    ++state.recording.FreeSpaceRefusals;
    // Closing fsyncs what was written and clears the status line.
    CloseOutputFile(state, file);
}

// Writes every byte or fails; a failed write is cut back so the file stays a
// whole number of records.
bool WriteAll(int fd, std::span<const uint8_t> bytes, uint64_t recordStart) {
    // write may accept only part of the buffer, so the loop continues from `done` until every byte
    // is out.
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        // A zero or failed write cuts the file back to where this record began. It seeks back
        // there, but only if the truncation succeeded, so the next record starts on a record
        // boundary.
        if (n <= 0) {
            if (::ftruncate(fd, off_t(recordStart)) == 0) ::lseek(fd, off_t(recordStart), SEEK_SET);
            return false;
        }
        done += size_t(n);
    }
    return true;
}

// Hands what was written since the last call to the disk once it is a few
// megabytes, without waiting: the data is safe sooner, and closing a large file
// does not wait for all of it at once.
void StartWriteback(OutputFile& file) {
    constexpr uint64_t kWritebackBytes = 8u << 20;
    // WritebackStarted never exceeds BytesWritten, so the unsigned difference is the unsynced
    // span. Below 8 388 608 bytes, nothing is started.
    if (file.BytesWritten - file.WritebackStarted < kWritebackBytes) return;
    ::sync_file_range(file.File.Get(), off_t(file.WritebackStarted), off_t(file.BytesWritten - file.WritebackStarted),
                      SYNC_FILE_RANGE_WRITE);
    file.WritebackStarted = file.BytesWritten;
}

}  // namespace

// Only the last path component is inspected. "/d/run.1/file" gets the extension, while "file.s7p"
// and "dir/" come back unchanged. An empty name returns empty.
std::string WithDefaultExtension(const std::string& name, const std::string& extension) {
    const size_t slash = name.find_last_of('/');
    const size_t start = slash == std::string::npos ? 0 : slash + 1;
    if (start >= name.size()) return name;
    return name.find('.', start) == std::string::npos ? name + extension : name;
}

bool OpenOutputFile(SonarState& state, OutputFile& file, const std::string& name, const std::string& extension,
                    const char* extensionCaption, const char* extensionWarning) {
    // The extension is checked before the disk query, so a misnamed file is refused without a
    // free-space check.
    if (!HasExtension(name, extension)) {
        ShowWarning(state.host, extensionCaption, extensionWarning);
        return false;
    }
    if (!CheckAvailableDiskSpace(state, name, 0)) {
        ShowWarning(state.host, kDiskFullCaption, kDiskFullAtOpenText);
        return false;
    }
    // An existing file of that name is truncated. On failure, no warning is shown and `file` is
    // left as it was.
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    file.File.Reset(fd);
    file.Open = true;
    file.Name = name;
    file.BytesWritten = 0;
    file.WritebackStarted = 0;
    // -1 matches no kilobyte count, which forces the first status refresh.
    file.ShownKilobytes = -1;
    state.recording.FreeSpaceRefusals = 0;
    // Ping numbering restarts with each opened file.
    state.pipeline.OutputPingCounter = 0;
    state.pipeline.PreviousOutputPingCounter = 0;
    return true;
}

bool WriteToOutputFile(SonarState& state, OutputFile& file, std::span<const uint8_t> bytes) {
    if (!file.Open || !file.File.IsOpen()) return false;
    // The space check includes the size of this record.
    if (!CheckAvailableDiskSpace(state, file.Name, bytes.size())) {
        RefuseWrite(state, file);
        return false;
    }
    // BytesWritten is still the record's start offset, used if the write has to be cut back.
    if (!WriteAll(file.File.Get(), bytes, file.BytesWritten)) {
        RefuseWrite(state, file);
        return false;
    }
    file.BytesWritten += bytes.size();
    StartWriteback(file);
    RefreshFileStatusLine(state, file);
    return true;
}

void CloseOutputFile(SonarState& state, OutputFile& file) {
    // Returns only when both the flag and the descriptor are already closed.
    if (!file.Open && !file.File.IsOpen()) return;
    if (file.File.IsOpen()) ::fsync(file.File.Get());
    file.File.Reset();
    file.Open = false;
    file.ShownKilobytes = -1;
    // The status line is shared, so closing either file clears it.
    state.outputs.FileStatusLine.clear();
    RequestRepaint(state.host, RepaintArea::Panel);
}

void FormatFileStatusLine(std::string& text, const std::string& name, int64_t kilobytes,
                          const std::function<int(const std::string&)>& textWidth) {
    char digits[32];
    // A negative snprintf result is clamped so the view is empty rather than invalid.
    const int n = std::snprintf(digits, sizeof digits, " - %lld kB", static_cast<long long>(kilobytes));
    const std::string_view size(digits, size_t(std::max(n, 0)));
    // Room for the longest count once, so a growing count does not need the heap.
    text.reserve(name.size() + sizeof "Recording to " + sizeof digits);
    text.assign("Recording to ").append(name).append(size);
    // With no measure, or when the text fits, the full name is kept.
    if (!textWidth || textWidth(text) <= kStatusBandTextWidth) return;

    // An absolute path keeps its leading slash before the dots.
    const bool absolute = !name.empty() && name[0] == '/';
    const std::string_view lead = absolute ? "/..." : "...";
    // Each pass drops one more leading folder. "/a/b/c.s7p" becomes "/.../b/c.s7p", then
    // "/.../c.s7p". When no slash remains, the last shortened text stays. A name with no slash
    // keeps the full text.
    for (size_t from = absolute ? 1 : 0;;) {
        const size_t slash = name.find('/', from);
        if (slash == std::string::npos) break;
        text.assign("Recording to ").append(lead).append(name, slash).append(size);
        // Stops at the first form that fits or is at most 50 characters.
        if (textWidth(text) <= kStatusBandTextWidth || text.size() <= kStatusLineShortEnough) break;
        from = slash + 1;
    }
}

// The same text as FormatFileStatusLine, in a new string.
std::string FileStatusLineText(const std::string& name, int64_t kilobytes,
                               const std::function<int(const std::string&)>& textWidth) {
    std::string text;
    FormatFileStatusLine(text, name, kilobytes, textWidth);
    return text;
}

}  // namespace varnok
