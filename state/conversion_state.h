#pragma once
// What a conversion of recordings keeps: the batch of files, the command-line
// run and the XTF output file.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "state/recording_state.h"

namespace varnok {

struct SonarState;

enum class ConversionType { S7P = 0, S7B = 1, XTF = 2 };

struct ConversionOutputs {
    bool S7p = false;
    bool S7b = false;
    bool Xtf = false;
};

// The XTF output file of a conversion.
struct XtfWriterState {
    std::string Path;  // as created
    std::string FileName;  // lower-cased file name, shown in the status line
    UniqueFd File;
    bool Open = false;
    bool HeaderPending = false;  // the file header goes out with the first ping
    uint64_t BytesWritten = 0;
    int64_t ShownKilobytes = -1;
    // "Recording to NAME - N kB" while the file is open, empty otherwise; the
    // user interface draws it in the band above the main image.
    std::string StatusText;
    // The ping being written, kept so each ping reuses its storage.
    std::vector<uint8_t> PingBuffer;
};

// The S7P and S7B files belong to their own writers; a conversion opens and
// closes them through these. While a hook is unset that output is not created.
struct S7OutputFiles {
    std::function<bool(SonarState&, const std::string& name)> OpenS7p;
    std::function<bool(SonarState&, const std::string& name)> OpenS7b;
    std::function<void(SonarState&)> CloseS7p;
    std::function<void(SonarState&)> CloseS7b;
};

struct BatchState {
    ConversionType Type = ConversionType::S7P;
    std::vector<std::string> Files;  // full paths in dialog order, at most 1000
    int FileCount = 0;  // 0: no batch running
    int NextIndex = 0;
    bool BatchFinished = false;
    bool CommandLineMode = false;  // started with a valid file to convert
    ConversionOutputs CommandLineOutputs;
};

struct ConversionState {
    BatchState Batch;
    XtfWriterState Xtf;
    S7OutputFiles S7;
};

}  // namespace varnok
