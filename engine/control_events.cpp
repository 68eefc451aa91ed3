#include "engine/control_events.h"

#include <sstream>
#include <vector>

#include "core/event_log.h"
#include "core/settings_file.h"
#include "state/sonar_state.h"

namespace varnok {
namespace {

constexpr double kRefusalLineSeconds = 60.0;

std::string PeerText(DatagramPeer peer) { return FormatIPv4Address(peer.Address) + ":" + std::to_string(peer.Port); }

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

}  // namespace

std::string ControlSnapshot(const SonarState& state) {
    return FormatSettingsText(state) + "Recording=" + (state.recording.recorder.RecordingOn ? "1" : "0") + "\n";
}

bool LogControlObeyed(SonarState& state, DatagramPeer sender, const std::string& before) {
    // The settings file's text lists every key in a fixed order, so the changed
    // keys are the lines that differ.
    const std::vector<std::string> was = Lines(before);
    const std::vector<std::string> now = Lines(ControlSnapshot(state));
    std::string changes;
    bool settingChanged = false;
    for (size_t i = 0; i < now.size(); ++i) {
        if (i < was.size() && was[i] == now[i]) continue;
        if (now[i].empty() || now[i][0] == '[') continue;
        if (!changes.empty()) changes += ", ";
        changes += now[i];
        // The last line is the recording, which is no setting.
        if (i + 1 < now.size()) settingChanged = true;
    }
    // A command repeating the settings (many senders send one per ping) is no event.
    if (!changes.empty()) LogEvent("control", "obeyed command from " + PeerText(sender) + ": " + changes);
    return settingChanged;
}

void LogControlRefused(SonarState& state, DatagramPeer sender) {
    ControlLogState& c = state.controlLog;
    const double now = state.timing.Clock();
    // One line per interval whoever sends: senders that rotate their address
    // must not flood the log.
    if (c.AnyRefusalLogged && now - c.LastRefusedLineAt < kRefusalLineSeconds) {
        ++c.RefusedSinceLine;
        return;
    }
    std::string text = "refused datagram from " + PeerText(sender) + ": not an allowed sender";
    if (c.RefusedSinceLine > 0)
        text += " (" + std::to_string(c.RefusedSinceLine) + " more refused since the last line)";
    c.AnyRefusalLogged = true;
    c.LastRefusedAddress = sender.Address;
    c.LastRefusedLineAt = now;
    c.RefusedSinceLine = 0;
    LogEvent("control", text);
}

}  // namespace varnok
