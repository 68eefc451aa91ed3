/*
 * Runs the per-ping outputs and the Data Output Setup dialog. BeginPingOutputs must run at the
 * start of each ping so rows can tell whether a packet was built or sent this ping. RunPingOutputs
 * calls each table row's Ping hook in order. After all rows have run, it copies OutputPingCounter
 * into PreviousOutputPingCounter, so during the next pass a row can tell whether the counter
 * advanced. The dialog functions copy the settings in, close files at once when their type is
 * deselected, and write the settings back only on Ok.
 */
#include "engine/ping_outputs.h"

#include <algorithm>

#include "state/sonar_model.h"
#include "engine/apply_range_frequency.h"
#include "state/sonar_state.h"
#include "core/timing.h"
#include "formats/s7b_output.h"
#include "formats/s7p_output.h"
#include "engine/udp_output.h"
#include "formats/xtf_writer.h"
#include "engine/outputs/ping_output.h"
#include "engine/outputs/s7p.h"
#include "engine/outputs/s7b.h"
#include "engine/outputs/xtf.h"

namespace varnok {
namespace {

constexpr int kPacedCycleMs = 60;
constexpr int kPacingTargetMs = 70;

}  // namespace

int BeamOutputWaitMs(int detectionMs, int renderMs) {
    const int busy = detectionMs + renderMs;
    // Examples: a busy time of 5 ms gives min(65, 60) = 60, 20 ms gives 50, 59 ms gives 11, and 60
    // ms or more gives 0.
    if (busy >= kPacedCycleMs) return 0;
    return std::min(kPacingTargetMs - busy, kPacedCycleMs);
}

void BeginPingOutputs(SonarState& state) {
    state.outputs.S7pBuilt = false;
    state.outputs.channel.SentThisPing = false;
}

void RunPingOutputs(SonarState& state, std::unique_lock<std::mutex>* lock) {
    PingOutputContext context{lock};
    // Rows that have no Ping hook are skipped.
    for (const PingOutput* row : PingOutputs())
        if (row->Ping) row->Ping(state, context);
    state.pipeline.PreviousOutputPingCounter = state.pipeline.OutputPingCounter;
}

DataOutputSetupDialog OpenDataOutputSetup(const SonarState& state) {
    DataOutputSetupDialog dialog;
    dialog.Selection = state.settings.DataOutputType;
    // Only the value 1 counts as checked.
    dialog.IncludeIntensities = state.settings.ProfilePointIntensityOutput == 1;
    return dialog;
}

void SelectDataOutput(SonarState& state, DataOutputSetupDialog& dialog, int selection) {
    // Values outside None..S7B leave the dialog unchanged.
    if (selection < kDataOutputNone || selection > kDataOutputS7b) return;
    dialog.Selection = selection;
    // Switching away from a type closes its file immediately, before Ok is pressed.
    if (selection != kDataOutputS7p) CloseS7pFile(state);
    if (selection != kDataOutputS7b) CloseS7bFile(state);
}

std::string S7pFileButtonText(const SonarState& state) {
    return state.outputs.s7p.Open ? "Close .S7P File" : "Record To .S7P File...";
}

std::string S7bFileButtonText(const SonarState& state) {
    return state.outputs.s7b.Open ? "Close .S7B File" : "Record To .S7B File...";
}

void PressS7pFileButton(SonarState& state, const DataOutputSetupDialog& dialog) {
    if (dialog.Selection != kDataOutputS7p) return;
    if (state.outputs.s7p.Open)
        CloseS7pFile(state);
    else
        RecordToS7pFile(state);
}

void PressS7bFileButton(SonarState& state, const DataOutputSetupDialog& dialog) {
    if (dialog.Selection != kDataOutputS7b) return;
    if (state.outputs.s7b.Open)
        CloseS7bFile(state);
    else
        RecordToS7bFile(state);
}

void AcceptDataOutputSetup(SonarState& state, const DataOutputSetupDialog& dialog) {
    Settings& s = state.settings;
    const bool changed = s.DataOutputType != dialog.Selection;
    s.DataOutputType = dialog.Selection;
    // Beam output is switched on only for the S7B selection.
    state.output.BeamOutputOn = dialog.Selection == kDataOutputS7b;
    s.ProfilePointIntensityOutput = dialog.IncludeIntensities ? 1 : 0;
    // Reapplied only when the type really changed, using the current frequency.
    if (changed) ForceApplyRangeAndFrequency(state, CurrentFrequencyKHz(state));
}

}  // namespace varnok
