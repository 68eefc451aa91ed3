/*
 * Manages the XTF sidescan file of a conversion, with all of its state kept in
 * state.conversion.Xtf. Opening creates or truncates the file, resets the counters and marks the
 * file header as pending. The header is not written until the first ping arrives. Each ping goes
 * through the kXtfOutput table entry: XtfPing calls WriteXtfPing, which builds the ping into a
 * reused buffer, checks free space, writes the header if it is still pending, then the ping, and
 * updates the kilobyte status line. Closing syncs the file to disk, releases it and requests a
 * repaint if it was open.
 */
#include "engine/outputs/xtf.h"

#include <algorithm>
#include <span>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "state/sonar_state.h"
#include "engine/free_space.h"
#include "engine/outputs/output_files.h"
#include "engine/outputs/ping_output.h"
#include "engine/recorder.h"
#include "formats/xtf_writer.h"
#include "engine/file_append.h"

namespace varnok {
namespace {

// Negative DataPoints become 0, and values above kMaxDataPoints are capped at it.
int TraceLength(const SonarState& state) { return std::clamp(state.settings.DataPoints, 0, kMaxDataPoints); }

void RefreshStatusText(SonarState& state) {
    XtfWriterState& x = state.conversion.Xtf;
    // Integer division means the status line changes only on whole kilobytes: 2047 bytes shows 1,
    // and 2048 shows 2.
    const int64_t kilobytes = int64_t(x.BytesWritten / 1024);
    if (kilobytes == x.ShownKilobytes) return;
    x.ShownKilobytes = kilobytes;
    FormatFileStatusLine(x.StatusText, x.FileName, kilobytes, nullptr);
    RequestRepaint(state.host, RepaintArea::Panel);
}

// Compares device and inode, so any other path to the same file also counts as a match. If either
// stat fails, for example because the name does not exist yet, the paths count as different files.
bool SameFile(int fd, const std::string& path) {
    struct stat a {}, b {};
    if (::fstat(fd, &a) != 0 || ::stat(path.c_str(), &b) != 0) return false;
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Appends `data` whole or not at all; the bytes the file grew by.
uint64_t AppendWhole(int fd, std::span<const uint8_t> data) {
    // The current end of the file is where the data goes, and it is the length WriteWholeOrRestore
    // is given to return to.
    const off_t end = ::lseek(fd, 0, SEEK_END);
    if (end < 0) return 0;
    return WriteWholeOrRestore(fd, data, end) ? data.size() : 0;
}

}  // namespace

bool OpenXtfFile(SonarState& state, const std::string& name) {
    // Any earlier file is closed first, so a failed open leaves no XTF file open.
    CloseXtfFile(state);
    XtfWriterState& x = state.conversion.Xtf;
    // Only the header's size is checked here; each ping's size is checked when it is written.
    if (name.empty() || !CheckAvailableDiskSpace(state, name, kXtfFileHeaderSize)) return false;
    // Creating the output over the file being played would empty it.
    const PlaybackState& p = state.recording.playback;
    if (p.PlaybackFile.IsOpen() && SameFile(p.PlaybackFile.Get(), name)) return false;
    // O_TRUNC empties an existing file of the same name.
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    x.File.Reset(fd);
    x.Path = name;
    x.FileName = LowerCaseFileName(name);
    x.Open = true;
    x.HeaderPending = true;
    x.BytesWritten = 0;
    // Set to -1 so the first refresh shows the status even at 0 KB.
    x.ShownKilobytes = -1;
    x.StatusText.clear();
    // Resetting the refusal count makes the disk-full warning appear once for each opened file.
    state.recording.FreeSpaceRefusals = 0;
    state.pipeline.OutputPingCounter = 0;
    state.pipeline.PreviousOutputPingCounter = 0;
    return true;
}

void WriteXtfPing(SonarState& state, uint32_t pingNumber) {
    XtfWriterState& x = state.conversion.Xtf;
    if (!x.Open || !x.File.IsOpen()) return;
    std::vector<uint8_t>& ping = x.PingBuffer;
    BuildXtfPing(state, pingNumber, ping);
    // While the header is pending, its size is counted as well. For example, a 1000-byte ping
    // needs 1000 + kXtfFileHeaderSize bytes.
    const uint64_t needed = ping.size() + (x.HeaderPending ? kXtfFileHeaderSize : 0);
    if (!CheckAvailableDiskSpace(state, x.Path, needed)) {
        if (state.recording.FreeSpaceRefusals == 0)
            ShowWarning(state.host, kDiskFullCaption, kDiskFullWhileWritingText);
        ++state.recording.FreeSpaceRefusals;
        CloseXtfFile(state);
        return;
    }
    const int fd = x.File.Get();
    if (x.HeaderPending) {
        const auto header = BuildXtfFileHeader(TraceLength(state));
        const uint64_t written = AppendWhole(fd, header);
        // Without its header the file could not be read; try again with the next ping.
        if (written == 0) return;
        // Assigned rather than added, because the header is always the first bytes of the file.
        x.BytesWritten = written;
        x.HeaderPending = false;
    }
    // A failed ping append adds 0, and the file stays at its earlier length.
    x.BytesWritten += AppendWhole(fd, ping);
    RefreshStatusText(state);
}

void CloseXtfFile(SonarState& state) {
    XtfWriterState& x = state.conversion.Xtf;
    const bool wasOpen = x.Open;
    // Flushes to disk only when a descriptor is held.
    if (x.File.IsOpen()) ::fsync(x.File.Get());
    x.File.Reset();
    x.Open = false;
    x.HeaderPending = false;
    x.StatusText.clear();
    x.ShownKilobytes = -1;
    // Closing an output that is already closed requests no repaint.
    if (wasOpen) RequestRepaint(state.host, RepaintArea::Panel);
}


namespace {

// After the point and beam paths, with the output ping counter they advanced.
void XtfPing(SonarState& state, PingOutputContext&) {
    if (state.settings.DisplayType == kBeamTestMode || !state.conversion.Xtf.Open) return;
    WriteXtfPing(state, state.pipeline.OutputPingCounter);
}

}  // namespace

// Both Close and Interrupt end the file with the same function.
extern const PingOutput kXtfOutput = {
    .Name = "XTF",
    .ConverterOption = "xtf",
    .ConverterHelp = "sidescan as XTF: FILE_sss.XTF",
    .NameCut = 4,
    .NameEnding = "_sss.XTF",
    .Needs = {.Points = true},
    .Open = OpenXtfFile,
    .Ping = XtfPing,
    .Close = CloseXtfFile,
    .Interrupt = CloseXtfFile,
    .IsOpen = [](const SonarState& state) { return state.conversion.Xtf.Open; },
    .Path = [](const SonarState& state) { return state.conversion.Xtf.Path; },
};

}  // namespace varnok
