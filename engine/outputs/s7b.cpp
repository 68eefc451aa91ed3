#include "engine/outputs/s7b.h"

#include <vector>

#include "state/sonar_state.h"
#include "engine/outputs/output_files.h"
#include "engine/recorder.h"
#include "engine/udp_output.h"
#include "formats/s7b_output.h"

namespace varnok {

void SendS7b(SonarState& state) {
    std::vector<uint8_t>& packet = state.outputs.S7bPacket;
    BuildS7bPacket(state, packet);
    SendSplitPacket(state, packet);
}

bool WriteS7bToFile(SonarState& state) {
    OutputFile& file = state.outputs.s7b;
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
    if (name.empty()) return false;
    CloseS7bFile(state);
    return OpenS7bFile(state, LowerCaseFileName(WithDefaultExtension(name, ".S7B")));
}

}  // namespace varnok
