#pragma once
// The recorder: starts and stops recording, names files by dialog or
// automatically, writes one record per live ping, splits files at the maximum
// size and reports its state in the window title and the logging indicator.

#include <cstdint>
#include <string>

namespace varnok {

struct SonarState;

inline constexpr const char* kRecordDialogTitle = "Open a Sonar File For Recording";
inline constexpr const char* kExtensionWarning = "File extension must be .QGK";
inline constexpr uint64_t kMegabyte = 1024000;  // the unit of MaximumFilesize
inline constexpr int kMaximumFilesizeMin = 100;
inline constexpr int kMaximumFilesizeMax = 1000;
inline constexpr int kMaximumFilesizeStep = 100;
inline constexpr int kMaximumFilesizeDefault = 1000;
inline constexpr const char* kMaximumFilesizeCaption = "Maximum Filesize";
inline constexpr const char* kMaximumFilesizeWarning = "Maximum Filesize is out of range!\nUse 100 to 1000 MBytes.";

// Who ends a recording. The operator and a change of data source end a split
// series; an internal stop (split, refused write) does not.
enum class StopCause { User, DataSourceSwitch, ProgramExit, Internal };

// Remembers the current directory as the folder of automatic names.
void TakeStartDirectory(SonarState& state);

// The path with its file name (the last component) lower-cased. Folders keep
// their case: on this system they are case-sensitive.
std::string LowerCaseFileName(const std::string& path);

// Whether the name ends in .qgk in any letter case.
bool HasQgkExtension(const std::string& name);

// Automatic names in the start directory, from the newest ping's time stamp,
// before lower-casing: "14DEC2026-0007.QGK" (Date-Number), "14DEC2026-235959.QGK" (Date-Time).
std::string DateNumberFileName(const SonarState& state);
std::string DateTimeFileName(const SonarState& state);
std::string AutomaticFileName(const SonarState& state);

// Menu, Ctrl+S and external control: only live and while not recording.
void StartRecording(SonarState& state);
// Ctrl+N: closes the current file (if any) and starts a new one; only live.
void NewRecordingFile(SonarState& state);
void StopRecording(SonarState& state, StopCause cause);
// Stopped and split files are synced and closed on a thread of their own;
// this returns once all of them are on disk (the program's exit waits here).
void FinishClosingRecordings(SonarState& state);
// After a disk-full stop: called with every ping while not recording; every
// 10 s it looks at the free space and starts a new file once it is back.
void ResumeRecordingWhenSpace(SonarState& state);

// Creates `name` (lower-cased) and starts writing to it without a dialog.
// An existing file is never replaced: a taken name goes on to the next free
// one (Date-Number: the next number; otherwise "-2", "-3" ... before the
// extension). Returns false when the extension, the free space or the
// creation fails; a failed creation is warned with the path and the error.
bool BeginRecording(SonarState& state, const std::string& name);

// Builds the ping's record, writes it (with a video frame when one is due),
// counts the bytes and splits the file when it is full. `pingNumber` is the
// output ping counter.
void WriteRecord(SonarState& state, uint32_t pingNumber);

// Splits the file once the bytes written reach MaximumFilesize megabytes.
void CheckFileSize(SonarState& state);

// Title "... - Recording to NAME - 12,345 kB" when the kilobyte count changed.
void UpdateRecordingTitle(SonarState& state);

// 12345 -> "12,345".
std::string GroupThousands(uint64_t value);

enum class LoggingColour { Red, Green, Dark };
struct LoggingStatus {
    std::string Text;
    LoggingColour Colour = LoggingColour::Red;
};
// The logging indicator for this refresh; the dots advance by one per call.
LoggingStatus RefreshLoggingStatus(SonarState& state);

void ToggleAutoFilename(SonarState& state);
void SetAutoFilenameType(SonarState& state, int type);

// The "Maximum Filesize" dialog: only the arrows change the value.
struct MaximumFilesizeDialog {
    int Value = kMaximumFilesizeDefault;
    std::string Text() const;
    void ArrowUp();
    void ArrowDown();
    void Default();
};
MaximumFilesizeDialog OpenMaximumFilesizeDialog(const SonarState& state);
// "Ok": stores the value and returns true, or warns, shows the stored value
// again and returns false (the dialog stays open).
bool AcceptMaximumFilesize(SonarState& state, MaximumFilesizeDialog& dialog);

}  // namespace varnok
