// The empty S7Z datagram: every ping sends exactly one datagram, so a ping
// for which no other output sent one sends this.

#include "state/sonar_state.h"
#include "engine/outputs/ping_output.h"
#include "engine/udp_output.h"

namespace varnok {
namespace {

void S7zPing(SonarState& state, PingOutputContext&) {
    if (!state.outputs.channel.SentThisPing) SendEmptyDatagram(state);
}

}  // namespace

extern const PingOutput kS7zOutput = {
    .Name = "S7Z",
    .Ping = S7zPing,
    .IsOpen = [](const SonarState&) { return true; },
    .Path = [](const SonarState&) { return std::string(); },
};

}  // namespace varnok
