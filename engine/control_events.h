#pragma once
// Event-log lines of the external control: commands obeyed that changed
// something (sender and what changed) and datagrams refused (sender), the
// latter at most one line a minute per sender so a flood cannot wash the log away.

#include <string>

#include "engine/udp_output.h"

namespace varnok {

struct SonarState;

// What a command may change, taken just before it is applied.
std::string ControlSnapshot(const SonarState& state);

bool LogControlObeyed(SonarState& state, DatagramPeer sender, const std::string& before);
void LogControlRefused(SonarState& state, DatagramPeer sender);

}  // namespace varnok
