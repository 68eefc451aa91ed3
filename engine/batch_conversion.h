#pragma once
// Conversion of recorded .QGK files into the S7P, S7B and XTF outputs by
// playing them back through the ping pipeline with an output file open: the
// batch started from the menu, the FILE /p|/b|/x command line, the output names
// beside the source, and the output settings a conversion puts in force.
//
// Also a walker over a .QGK file that sees the records and the damaged bytes
// the way playback does, without restoring anything, for reports and the inspector.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "state/conversion_state.h"
#include "engine/outputs/ping_output.h"

namespace varnok {

struct SonarState;

inline constexpr int kMaxBatchFiles = 1000;
inline constexpr int kMaxCommandLineLength = 255;
inline constexpr const char* kConversionCompleteText = "Conversion Complete!";
inline constexpr const char* kConvertS7pTitle = "Convert .QGK Sonar File(s) To .S7P Format";
inline constexpr const char* kConvertS7bTitle = "Convert .QGK Sonar File(s) To .S7B Format";
inline constexpr const char* kConvertXtfTitle = "Convert .QGK Sidescan To .XTF Format";

// Dialog title, and caption of the completion message, of a conversion type.
const char* ConversionDialogTitle(ConversionType type);

// Output names beside the source: the source with its file name lower-cased
// (folders keep their case: they are case-sensitive here) and its last three
// characters replaced by "S7P" / "S7B", or its last four by "_sss.XTF".
std::string S7pOutputName(const std::string& source);
std::string S7bOutputName(const std::string& source);
std::string XtfOutputName(const std::string& source);

// What a command-line text asks for, by the name rules alone (no file is touched).
// The option is the first '/' that follows a blank ("/data/line1.qgk /x"): a
// '/' inside a path separates folders.
struct CommandLineRequest {
    bool Ignored = true;  // empty or longer than 255 characters: start as usual
    bool HasOption = false;
    ConversionOutputs Outputs;  // /p: S7P, /b: S7B, /x: S7P and XTF
    std::string FileName;
    bool NameAccepted = false;  // the name ends in ".qgk", in any case
};
CommandLineRequest ParseCommandLine(std::string_view text);

// The program's operands as one command-line text, and the recordings left
// over: a desktop hands every selected file over as an argument of its own,
// but one program plays or converts one recording. An operand ending in
// ".qgk" (any case) ends a recording's words, an option word ("/p", "/b",
// "/x") that follows joins it, so "FILE /p" and an unquoted name with blanks
// stay one text as before.
struct CommandLineOperands {
    std::string Text;                    // the first recording, for ParseCommandLine
    std::vector<std::string> NotOpened;  // the others, each with its option word
};
CommandLineOperands SplitCommandLineOperands(const std::vector<std::string>& operands);

// Menu commands 11, 12 and 13, after the Playback window was shown: asks for
// the files and converts them one after the other.
void StartBatch(SonarState& state, ConversionType type);

// Advances to the next file, or finishes the batch with "Conversion Complete!"
// and closes the outputs.
void NextBatchFile(SonarState& state);

// Opens the playback file name for playback and, until the batch has finished,
// the output of the conversion type beside it. False when the file was refused.
bool OpenBatchFile(SonarState& state);

// Creates the output of `type` beside `source`, restarts the output ping
// counter and puts the output's settings in force:
// S7P and XTF: `ProfilePointDetection` 1, `DataOutputType` 1, beam output off;
// S7B: `ProfilePointDetection` 0, `DataOutputType` 2, beam output on. Without
// `applySettings` the file only opens. False (and no message) when the file
// could not be created. The settings stay in force after the conversion.
bool OpenConversionOutput(SonarState& state, ConversionType type, const std::string& source,
                          bool applySettings = true);

// Outputs of the converter and of the command-line conversion are written
// under a hidden temporary name in their final folder (so the rename stays on
// one file system) and renamed into place only once the whole file was
// converted: an interrupted run leaves no partial file under a final name.
std::string StagingName(const std::string& finalName);
// The final name of a staging name; empty for any other name.
std::string FinalNameOfStaging(const std::string& name);

// Opens exactly `fileName` as the output of `type`; otherwise as OpenConversionOutput.
bool OpenConversionOutputAs(SonarState& state, ConversionType type, const std::string& fileName,
                            bool applySettings = true);
// The same for any row of the outputs table; its needs become the settings.
bool OpenConversionRowAs(SonarState& state, const PingOutput& row, const std::string& fileName,
                         bool applySettings = true);

// The settings a conversion pass puts in force for what its outputs need:
// `ProfilePointDetection` 1 for points, `DataOutputType` 2 and beam output on
// for beams (1 and off without).
void ApplyConversionNeeds(SonarState& state, OutputNeeds needs);

// Whether the beam output can be written in the same pass as the profile
// points with the bytes it has in a pass of its own (detection off).
bool BeamsShareThePointPass(const Settings& settings);

// Closes (and so flushes) the open outputs, renames every staged one into
// place and flushes its folder. Final names now in place go to `finished`,
// the others to `unfinished`; false when any could not be placed.
bool CommitConversionOutputs(SonarState& state, std::vector<std::string>* finished = nullptr,
                             std::vector<std::string>* unfinished = nullptr);

// What is wrong with a recording, in words for a message (with the offset of
// the first damage); empty when it holds records and no damage. `records`
// counts the whole records.
std::string CheckRecording(const std::string& path, int* records = nullptr);

// A batch from the menu or a command-line conversion is running; either keeps
// its outputs across the switch to the file.
bool BatchConversionRunning(const SonarState& state);

// Abandons any conversion output that is open; a staged one is removed.
void CloseConversionOutputs(SonarState& state);

enum class CommandLineResult {
    Ignored,  // no usable text: start as usual
    CloseProgram,  // a fault in the name or the file: the program ends without a message
    Convert,  // the file is the data source; the caller minimises the main window
};

// Run once at start-up with the command-line text.
CommandLineResult HandleCommandLine(SonarState& state, std::string_view text);

// Points the conversion's S7P and S7B hooks at the program's own file writers.
void InstallOutputFileHooks(SonarState& state);

// The conversion part of the end of playback, after ReadOneRecord reported the
// end of the file: closes the outputs, then ends the program after a
// command-line conversion or goes on with the batch.
void ConversionEndOfPlayback(SonarState& state);

// ---------------------------------------------------------------- walking a .QGK file

struct QgkItem {
    enum class Kind {
        Record,  // a whole record at Offset, Length bytes
        VideoFrame,  // a BMP frame ahead of a record
        Damaged,  // bytes that hold no record; playback skips them to the next record start
        Truncated,  // the file ends inside this item; playback stops here
    };
    Kind kind = Kind::Record;
    int64_t Offset = 0;
    int64_t Length = 0;  // bytes this item covers
    std::string Problem;  // Damaged and Truncated: what was wrong
};

struct QgkWalk {
    int Fd = -1;
    int64_t FileSize = 0;
    int64_t Offset = 0;
    bool FrameJustRead = false;  // a record, not another frame, must follow
};

// The item at the walk's offset; false at the end of the file.
bool NextQgkItem(QgkWalk& walk, QgkItem& item);

}  // namespace varnok
