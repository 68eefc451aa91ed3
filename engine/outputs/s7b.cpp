/*
 * Builds S7B beam packets into the output state's shared buffer and provides the S7B row of the
 * output table. Live recording uses OpenS7bFile and WriteS7bToFile on the state's .S7B file, while
 * a conversion goes through the state's S7 hooks. S7bPing decides each ping whether beam output
 * runs. It then advances the output ping counter unless the point path already did, writes, waits
 * with the lock released, and sends.
 */
#include "engine/outputs/s7b.h"

#include <vector>

#include "state/sonar_state.h"
#include "core/timing.h"
#include "engine/free_space.h"
#include "engine/outputs/output_files.h"
#include "engine/outputs/ping_output.h"
#include "engine/ping_outputs.h"
#include "engine/recorder.h"
#include "engine/udp_output.h"
#include "formats/s7b_output.h"

namespace varnok {

// Rebuilds the packet on every call, even if the file write just built it.
void SendS7b(SonarState& state) {
    std::vector<uint8_t>& packet = state.outputs.S7bPacket;
    BuildS7bPacket(state, packet);
    SendSplitPacket(state, packet);
}

bool WriteS7bToFile(SonarState& state) {
    OutputFile& file = state.outputs.s7b;
    // Returns false without building anything when no file is open.
    if (!file.Open) return false;
    std::vector<uint8_t>& packet = state.outputs.S7bPacket;
    BuildS7bPacket(state, packet);
    return WriteToOutputFile(state, file, packet);
}

bool OpenS7bFile(SonarState& state, const std::string& name) {
    return OpenOutputFile(state, state.outputs.s7b, name, ".s7b", kS7bExtensionCaption, kS7bExtensionWarning);
}

void CloseS7bFile(SonarState& state) { CloseOutputFile(state, state.outputs.s7b); }

bool RecordToS7bFile(SonarState& state) {
    if (!state.host.SaveFile) return false;
    const std::string name = state.host.SaveFile(kS7bDialogTitle, kS7bFilter, "");
    // A cancelled dialog returns empty and leaves the current file open.
    if (name.empty()) return false;
    // The current file is closed first, so if the new one cannot be opened, no .S7B file remains
    // open.
    CloseS7bFile(state);
    // The lower-cased name still passes the extension check, because that check ignores case.
    return OpenS7bFile(state, LowerCaseFileName(WithDefaultExtension(name, ".S7B")));
}


namespace {

// The beam path, paced: the counter advances unless the point path did, the
// packet is written, and sent after the wait that spaces the beam datagrams.
void S7bPing(SonarState& state, PingOutputContext& context) {
    const Settings& s = state.settings;
    PipelineState& p = state.pipeline;
    if (s.DisplayType == kBeamTestMode) return;
    // The silent mode advances the counter and waits, but neither writes nor sends.
    const bool beams = s.DataOutputType == kDataOutputS7b || s.DataOutputType == kDataOutputBeamsSilent;
    if (!state.output.BeamOutputOn || !beams) return;
    // Example: with the previous count at 10, 10 becomes 11. If S7pPing already made it 11, it
    // stays 11, so both paths share one ping number.
    if (p.OutputPingCounter == p.PreviousOutputPingCounter) ++p.OutputPingCounter;
    if (s.DataOutputType == kDataOutputS7b && state.outputs.s7b.Open) WriteS7bToFile(state);
    // The millisecond wait is passed multiplied by 1000, while the lock is released so other work
    // can proceed.
    const int wait = BeamOutputWaitMs(state.timing.DetectionMs, state.timing.RenderMs);
    if (wait > 0) DelayUnlocked(state, context.Lock, int64_t(wait) * 1000);
    if (s.DataOutputType == kDataOutputS7b) SendS7b(state);
}

bool OpenS7bForConversion(SonarState& state, const std::string& path) {
    const S7OutputFiles& s7 = state.conversion.S7;
    // Fails if no hook is installed or the drive lacks space. The hook is called only after both
    // checks pass.
    return s7.OpenS7b && CheckAvailableDiskSpace(state, path, 0) && s7.OpenS7b(state, path);
}

void CloseS7bForConversion(SonarState& state) {
    const S7OutputFiles& s7 = state.conversion.S7;
    if (s7.CloseS7b) s7.CloseS7b(state);
}

}  // namespace

// NameCut 3 with "S7B" turns "run.qgk" into "run.S7B". Close and Interrupt share one hook.
extern const PingOutput kS7bOutput = {
    .Name = "S7B",
    .ConverterOption = "s7b",
    .ConverterHelp = "beams: FILE.S7B",
    .NameCut = 3,
    .NameEnding = "S7B",
    .Needs = {.Beams = true},
    .Open = OpenS7bForConversion,
    .Ping = S7bPing,
    .Close = CloseS7bForConversion,
    .Interrupt = CloseS7bForConversion,
    .IsOpen = [](const SonarState& state) { return state.outputs.s7b.Open; },
    .Path = [](const SonarState& state) { return state.outputs.s7b.Name; },
};

}  // namespace varnok
