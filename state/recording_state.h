#pragma once
// State of the recorder, the playback engine and the copy function, and the
// camera values the record writer needs.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

#include "core/file_closer.h"

namespace varnok {

inline constexpr const char* kProgramTitle = "Varnok Multibeam Sonar";
inline constexpr const char* kQgkFilter = "Varnok Multibeam Sonar Files (*.QGK)";
inline constexpr const char* kRecordStartMenuText = "&Record Start...\t  Ctrl+S";
inline constexpr const char* kRecordStopMenuText = "&Record Stop...\t  Ctrl+E";
inline constexpr const char* kCopyStartMenuText = "&Copy Start...";
inline constexpr const char* kCopyStopMenuText = "&Copy Stop...";

// An owned POSIX file descriptor; closed when replaced or destroyed.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) Reset(std::exchange(other.fd_, -1));
        return *this;
    }
    ~UniqueFd() { Reset(); }

    int Get() const { return fd_; }
    bool IsOpen() const { return fd_ >= 0; }
    int Release() { return std::exchange(fd_, -1); }
    void Reset(int fd = -1) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }

private:
    int fd_ = -1;
};

// Camera values the record writer and the playback frame display share.
struct VideoCapture {
    int VideoConnected = 0;
    int VideoFrameWidth = 0;
    int VideoFrameHeight = 0;
    // The current camera frame as a complete BMP image; empty when none could be obtained.
    std::function<std::vector<uint8_t>()> GrabVideoFrame;
    int VideoPlaybackRequested = 0;
    int VideoPlaybackShown = 0;
    std::vector<uint8_t> PlaybackFrame;  // last frame read from a playback file
    bool PlaybackFrameAvailable = false;  // the record just read was preceded by a frame
};

struct RecorderState {
    std::string RecordingFileName;
    UniqueFd RecordingFile;
    bool RecordingOn = false;
    uint64_t BytesWritten = 0;
    bool WriteFailed = false;  // the last record was lost: "Disk Full"
    // The recording the operator started, across the files it is split into:
    // its start (timing clock seconds, -1 when none) and the bytes written since.
    double SessionStartedAt = -1.0;
    uint64_t SessionBytes = 0;
    int SplitCounter = 0;
    std::string StartDirectory;  // taken once when the settings are loaded
    uint32_t PreviousRecordLength = 0;  // 0 until the first record since program start
    std::vector<uint8_t> RecordBuffer;  // the record being written, reused every ping
    int VideoFrameCounter = 0;
    int VideoFrameInterval = 1;
    int64_t ShownKilobytes = 0;  // last kilobyte count put in the title
    std::string TitleText;      // that title, its buffer kept from ping to ping
    int LoggingDots = 0;
    std::string RecordMenuText = kRecordStartMenuText;

    // Files stopped or split are synced and closed here, off the ping path.
    std::unique_ptr<FileCloser> Closer = std::make_unique<FileCloser>();
    FileCloser::Sync SyncFile;  // empty: fsync; tests slow it or watch its thread
    // The file must stay the one at its name; looked at every half second.
    double FileCheckedAt = -1.0;  // timing clock seconds, -1 before the first look
    // A disk-full stop: free space is looked at every 10 s and the recording
    // goes on in a new file once it is back above the reserve.
    bool ResumeWhenSpace = false;
    double SpaceCheckedAt = 0.0;
    bool AnyPingInFile = false;
    uint32_t FirstPingInFile = 0, LastPingInFile = 0;
};

// Values restored from each record, kept apart from the live settings.
struct FileValues {
    int AveragingDepth = 3;
    int DisplayGain = 1;
    float RangeMeters = 0.0f;
    float DepthOffset = 0.0f;
    float XOffset = 0.0f;
    float YOffset = 0.0f;
    float TiltAngle = 0.0f;
    int LNASwitch = 2;
    int PGASwitch = 1;
    int FormatCode = 2;
    int RecordVersion = 2;
};

struct PlaybackState {
    std::string PlaybackFileName;
    UniqueFd PlaybackFile;
    bool PlaybackFileOpen = false;
    int64_t Position = 0;  // offset of the next record
    int64_t FileSize = 0;
    bool SkipNext = true;  // set at program start and at every wrap
    int EndOfFileCount = 0;  // wraps so far

    bool UserTiltOverride = false;  // the operator set a tilt during this playback
    bool UserSoundVelocityOverride = false;
    float LastAppliedSoundVelocity = 0.0f;  // the grid is rebuilt when the file's value changes
    FileValues file;
    int PacketSize = 0;  // from the recorded return
    bool ReducedPacketSize = false;  // packet size 2892

    // Requests the pipeline acts on and clears.
    bool TrackPlotterNewLine = false;
    // Opened, wrapped or moved: the next record read begins a new stretch of
    // the file (a new file's first stretch too), which that read reports.
    bool NewStretch = false;
    bool NewFile = false;

    // Copying the played records into another file.
    std::string CopyFileName;
    UniqueFd CopyFile;
    bool Copying = false;
    uint64_t BytesCopied = 0;
    int64_t ShownCopyKilobytes = -1;
    std::string CopyMenuText = kCopyStartMenuText;

    // The record being read, kept between records so its capacity is reused.
    std::vector<uint8_t> RecordBuffer;
};

struct RecordingState {
    RecorderState recorder;
    PlaybackState playback;
    VideoCapture video;
    // Refusals of the free-space check for the file being written.
    int FreeSpaceRefusals = 0;
    // Replaces the free-space test when set (tests make it refuse).
    std::function<bool(const std::string& path, uint64_t bytes)> FreeSpaceTest;
};

}  // namespace varnok
