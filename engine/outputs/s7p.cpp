#include "engine/outputs/s7p.h"

#include <span>

#include "state/sonar_state.h"
#include "core/timing.h"
#include "engine/outputs/output_files.h"
#include "engine/recorder.h"
#include "engine/udp_output.h"
#include "formats/s7p_output.h"

namespace varnok {

void SendS7p(SonarState& state) {
    StopStopwatch(state, Stopwatch::Cycle);
    StopStopwatch(state, Stopwatch::Output);
    UpdateOutputLatency(state);
    BuildS7pPacket(state);
    const OutputState& out = state.outputs;
    SendDatagram(state, std::span<const uint8_t>(out.S7pPacket.data(), size_t(out.S7pLength)));
}

bool WriteS7pToFile(SonarState& state) {
    OutputState& out = state.outputs;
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
    if (name.empty()) return false;
    CloseS7pFile(state);
    return OpenS7pFile(state, LowerCaseFileName(WithDefaultExtension(name, ".S7P")));
}

}  // namespace varnok
