/*
 * Builds S7P profile-point packets and delivers them to the open .S7P file, the network, or a
 * conversion hook, and provides the S7P row of the output table. S7pPing runs only for pings with
 * profile point detection. It advances the output ping counter that S7bPing then checks, writes to
 * any open file, and sends when S7P is the selected output. The Output stopwatch started there is
 * stopped in SendS7p, so the latency covers the whole point path.
 */
#include "engine/outputs/s7p.h"

#include <span>

#include "state/sonar_state.h"
#include "core/timing.h"
#include "engine/free_space.h"
#include "engine/outputs/output_files.h"
#include "engine/outputs/ping_output.h"
#include "engine/ping_outputs.h"
#include "engine/recorder.h"
#include "engine/udp_output.h"
#include "formats/s7p_output.h"

namespace varnok {

// The stopwatches stop before the packet is built, so the latency ends at the send.
void SendS7p(SonarState& state) {
    StopStopwatch(state, Stopwatch::Cycle);
    StopStopwatch(state, Stopwatch::Output);
    UpdateOutputLatency(state);
    BuildS7pPacket(state);
    const OutputState& out = state.outputs;
    // S7pLength bounds the datagram, so any spare capacity in the buffer is not sent.
    SendDatagram(state, std::span<const uint8_t>(out.S7pPacket.data(), size_t(out.S7pLength)));
}

bool WriteS7pToFile(SonarState& state) {
    OutputState& out = state.outputs;
    // Returns false without building anything when no file is open.
    if (!out.s7p.Open) return false;
    BuildS7pPacket(state);
    return WriteToOutputFile(state, out.s7p, std::span<const uint8_t>(out.S7pPacket.data(), size_t(out.S7pLength)));
}

bool OpenS7pFile(SonarState& state, const std::string& name) {
    return OpenOutputFile(state, state.outputs.s7p, name, ".s7p", kS7pExtensionCaption, kS7pExtensionWarning);
}

void CloseS7pFile(SonarState& state) { CloseOutputFile(state, state.outputs.s7p); }

bool RecordToS7pFile(SonarState& state) {
    if (!state.host.SaveFile) return false;
    const std::string name = state.host.SaveFile(kS7pDialogTitle, kS7pFilter, "");
    // A cancelled dialog returns empty and leaves the current file open.
    if (name.empty()) return false;
    // The current file is closed first, so a failed open leaves no .S7P file open.
    CloseS7pFile(state);
    return OpenS7pFile(state, LowerCaseFileName(WithDefaultExtension(name, ".S7P")));
}


namespace {

// The point path: the output ping counter advances with every ping that has
// profile points, written to the open file and sent when S7P is the output.
void S7pPing(SonarState& state, PingOutputContext&) {
    const Settings& s = state.settings;
    // Only a ProfilePointDetection of exactly 1 produces points.
    if (s.DisplayType == kBeamTestMode || s.ProfilePointDetection != 1) return;
    StartStopwatch(state, Stopwatch::Output);
    // Advances on every such ping, even with no file and no send. S7bPing relies on this to avoid
    // counting the ping twice.
    ++state.pipeline.OutputPingCounter;
    // The file is written whenever it is open, whatever DataOutputType says.
    if (state.outputs.s7p.Open) WriteS7pToFile(state);
    if (s.DataOutputType == kDataOutputS7p) SendS7p(state);
}

// A conversion creates the file through its hook.
bool OpenS7pForConversion(SonarState& state, const std::string& path) {
    const S7OutputFiles& s7 = state.conversion.S7;
    // Fails if no hook is installed or the drive lacks space. The hook is called only after both
    // checks pass.
    return s7.OpenS7p && CheckAvailableDiskSpace(state, path, 0) && s7.OpenS7p(state, path);
}

void CloseS7pForConversion(SonarState& state) {
    const S7OutputFiles& s7 = state.conversion.S7;
    if (s7.CloseS7p) s7.CloseS7p(state);
}

}  // namespace

// NameCut 3 with "S7P" turns "run.qgk" into "run.S7P". Close and Interrupt share one hook.
extern const PingOutput kS7pOutput = {
    .Name = "S7P",
    .ConverterOption = "s7p",
    .ConverterHelp = "profile points: FILE.S7P",
    .NameCut = 3,
    .NameEnding = "S7P",
    .Needs = {.Points = true},
    .Open = OpenS7pForConversion,
    .Ping = S7pPing,
    .Close = CloseS7pForConversion,
    .Interrupt = CloseS7pForConversion,
    .IsOpen = [](const SonarState& state) { return state.outputs.s7p.Open; },
    .Path = [](const SonarState& state) { return state.outputs.s7p.Name; },
};

}  // namespace varnok
