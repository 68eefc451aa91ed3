#pragma once
// Playback of .QGK files: opening with the magic and format check, reading one
// record with the restore rules, the wrap at the end of the file, repositioning
// from the playback window, copying the played records, and the pacing values
// the driver on the user-interface thread uses.
//
// Reading restores the state and returns what must follow; the driver carries
// that out and runs the ping pipeline when asked to (RecordRead::Play).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace varnok {

struct SonarState;

inline constexpr int kPlaybackReadBuffer = 300000;  // one record must fit
inline constexpr uint32_t kMaxVideoFrameBytes = 32u * 1024 * 1024;  // 4K frames fit; larger ones are skipped
inline constexpr int kHoldPollMs = 50;
inline constexpr int kRealtimeSleepLimitMs = 2000;

inline constexpr const char* kPlaybackDialogTitle = "Open a Sonar File For Playback";
inline constexpr const char* kDataTypeWarning = "Data type is incorrect --> check file format";
inline constexpr const char* kNoFileText = "No File";
inline constexpr const char* kCopyDialogTitle = "Open a Sonar File For Copying To...";
inline constexpr const char* kCopyCaption = "Copy a Sonar File";
inline constexpr const char* kCloseCopyCaption = "Close Copy File";
inline constexpr const char* kPlaybackWindow = "Playback";
inline constexpr const char* kVideoPlaybackWindow = "Video Playback";

// Reads up to `length` bytes at `offset`, resuming after interruptions;
// returns the count read.
size_t ReadAt(int fd, int64_t offset, uint8_t* data, size_t length);

// Menu "&Playback File...": shows the playback window and asks for a file.
void OpenForPlayback(SonarState& state);

// Opens `path` for playback after the extension and magic checks. The file is
// opened under its real name; the lower-cased name is what the title shows.
bool OpenPlaybackFile(SonarState& state, const std::string& path);

// Data source back to the head: closes the playback and the copy file.
void ClosePlayback(SonarState& state);

// Clears what belonged to the previous file (run on every open).
void PlaybackReset(SonarState& state);

enum class RecordRead {
    Play,  // restored; run the pipeline
    Skipped,  // restored, but the pipeline skips it (first record after a wrap)
    EndOfFile,  // short read: rewound to the start
    NotOpen,
};

// What must follow a read before the pipeline runs, carried out by the driver.
struct PlaybackEffects {
    bool ResetDisplay = false;  // a new stretch: profile filters, image, grid and side windows anew
    bool RebuildGrid = false;  // the file's sound velocity changed
    bool RefreshSpeedCourse = false;  // a new file: its first position redraws speed and course
};

struct PlaybackRead {
    RecordRead read = RecordRead::NotOpen;
    PlaybackEffects effects;  // none when NotOpen: they wait for the first read of the open file
};

// Reads the next record (and a video frame before it), restores the state from it.
PlaybackRead ReadOneRecord(SonarState& state);

// The short-read handling: rewind, skip the next record, start a new track line.
// Closing outputs and the command-line/batch follow-ups are the driver's.
void EndOfPlayback(SonarState& state);

// Offset of the first record start at or after `from`: 'Q','G','K' with a 'Q'
// 3072 bytes after the 'Q'.
std::optional<int64_t> FindRecordStart(int fd, int64_t from, int64_t fileSize);

// Moves to `percent` of the file (only 0 < percent < 100 acts) and on to the next
// record start, or to the end when there is none. Returns how many records the
// driver reads at once so a held display shows the new place (0 unless `Hold`).
int RepositionPlayback(SonarState& state, int percent);

// Menu "&Copy Start..." / "&Copy Stop...".
void StartCopy(SonarState& state);
void StopCopy(SonarState& state);

// Menu "&Use Realtime Playback Speed": only while the data source is the file.
void ToggleRealtimePlayback(SonarState& state);

// Milliseconds the driver waits after a record was read (Hold: kHoldPollMs, no read).
int PlaybackPacingMs(const SonarState& state);

// The delay a click on the speed scale sets, from K = 0 (fast) to 100 (slow).
int PlaybackDelayForK(int k);

// Client rectangle of the playback window.
struct ClientRect {
    int Left = 0, Top = 0, Right = 0, Bottom = 0;
};

// Left click on the speed scale; true when it set a new delay.
bool SpeedScaleClick(SonarState& state, const ClientRect& rect, int x, int y);

// Left click on the position scale: the records to read now, or -1 when the
// click did nothing.
int PositionScaleClick(SonarState& state, const ClientRect& rect, int x, int y);

// Percent a click at x on the position scale asks for (rounded, at most 100).
int PositionScalePercent(const ClientRect& rect, int x);

// Where the marks are drawn.
int PositionMarkX(const SonarState& state, const ClientRect& rect);
int SpeedMarkX(const SonarState& state, const ClientRect& rect);

}  // namespace varnok
