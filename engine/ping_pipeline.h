#pragma once
// The ping pipeline: runs once for every ping, live or from a file, and hands the
// decoded return to every consumer in a fixed order.

namespace varnok {

struct SonarState;

// Called with the state lock held, on the thread that delivered the ping.
void RunPingPipeline(SonarState& state);

}  // namespace varnok
