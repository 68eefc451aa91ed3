#pragma once
// The outputs of a ping, as one table. Every output (the .QGK recording, S7P,
// S7B, the empty S7Z datagram, XTF, ...) is one file in engine/outputs/ that
// defines one `PingOutput` row; engine/outputs/ping_outputs_table.cpp lists the
// rows in the order they run in a ping. The ping pipeline walks the table after
// drawing (RunPingOutputs), the converter and the FILE /p|/b|/x command line
// open, close and name their outputs through it, and varnok-convert offers one
// option per row that has a `ConverterOption`.
//
// Adding an output: write engine/outputs/NAME.cpp defining
//     extern const PingOutput kNameOutput = {...};
// and add `&kNameOutput` (with its extern declaration) to the table. Nothing
// else needs to know about it. A row keeps the state it needs between open and
// close in `RowState<T>(state, row)`, which lives in the sonar state (several
// conversions run at once, each on its own state), so no row keeps globals.
//
// Every entry point runs with the state lock held, on the thread that runs the
// ping pipeline (acquisition, playback or the converter).

#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>

#include "state/sonar_state.h"

namespace varnok {

// Handed to `Ping`: a paced output may wait with the lock released.
struct PingOutputContext {
    std::unique_lock<std::mutex>* Lock = nullptr;
};

// What a conversion pass must compute for an output. The converter runs every
// requested output in one pass over the recording with the union of these.
struct OutputNeeds {
    bool Points = false;  // profile points: `ProfilePointDetection` 1 (S7P, XTF, soundings, surface)
    bool Beams = false;  // the beam rows of every ping: beam output on (S7B)
};

struct PingOutput {
    // "S7P": for messages and lookups.
    const char* Name = "";
    // Option of varnok-convert without the dashes ("s7p"), with its help text;
    // null for an output the converter does not write (recording, S7Z).
    const char* ConverterOption = nullptr;
    const char* ConverterHelp = nullptr;
    // The output name beside a source: the source with its file name
    // lower-cased and its last `NameCut` characters replaced by `NameEnding`
    // ("S7P" for 3, "_sss.XTF" for 4).
    int NameCut = 0;
    const char* NameEnding = nullptr;
    OutputNeeds Needs{};

    // Creates the output at `path` (as it stands); false, with no message
    // beyond the output's own, when it could not be created. Null: always on.
    bool (*Open)(SonarState& state, const std::string& path) = nullptr;
    // One decoded ping, after the image was drawn. Runs for every row, open or
    // not: a row whose output is closed returns at once.
    void (*Ping)(SonarState& state, PingOutputContext& context) = nullptr;
    // Finishes the output (writes what it holds back, flushes) and closes it.
    void (*Close)(SonarState& state) = nullptr;
    // Abandons the output without finishing it (the conversion was stopped or
    // failed): releases it, writes nothing more. The caller removes the file.
    void (*Interrupt)(SonarState& state) = nullptr;
    // Whether the output is open, and the path it writes to.
    bool (*IsOpen)(const SonarState& state) = nullptr;
    std::string (*Path)(const SonarState& state) = nullptr;
};

// The rows in ping order.
std::span<const PingOutput* const> PingOutputs();

// The row named `name` (case-insensitive), or null.
const PingOutput* FindPingOutput(std::string_view name);

// The row of a menu or command-line conversion type.
const PingOutput& OutputFor(ConversionType type);

// The output name of `row` beside `source` (see `NameCut`).
std::string OutputNameBeside(const PingOutput& row, const std::string& source);

// Per-row state kept in the sonar state from open to close: created empty on
// first use, dropped with `DropRowState`.
std::shared_ptr<void>& RowStateSlot(SonarState& state, const PingOutput& row);
const std::shared_ptr<void>& RowStateSlot(const SonarState& state, const PingOutput& row);
template <class T>
T& RowState(SonarState& state, const PingOutput& row) {
    std::shared_ptr<void>& slot = RowStateSlot(state, row);
    if (!slot) slot = std::make_shared<T>();
    return *static_cast<T*>(slot.get());
}
template <class T>
T* FindRowState(SonarState& state, const PingOutput& row) {
    return static_cast<T*>(RowStateSlot(state, row).get());
}
template <class T>
const T* FindRowState(const SonarState& state, const PingOutput& row) {
    return static_cast<const T*>(RowStateSlot(state, row).get());
}
void DropRowState(SonarState& state, const PingOutput& row);

}  // namespace varnok
