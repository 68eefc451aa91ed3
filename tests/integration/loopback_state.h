#pragma once
// Points a state's head link and data output at loopback, so a live test can
// never reach the factory addresses.

#include <cstdint>

#include "state/sonar_state.h"

namespace varnok::testing_loopback {

// `sonarPort`: the simulator's port; `outputPort`: where the output goes (0
// keeps the default port, still on 127.0.0.1).
inline void UseLoopback(SonarState& state, uint16_t sonarPort, uint16_t outputPort = 0) {
    state.settings.IPAddress_Sonar1 = "127.0.0.1";
    state.link.SonarPort = sonarPort;
    state.settings.IPAddress_Output1 = "127.0.0.1";
    if (outputPort != 0) state.settings.RemotePort_Output1 = outputPort;
}

}  // namespace varnok::testing_loopback
