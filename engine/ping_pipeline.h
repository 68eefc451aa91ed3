#pragma once
// The ping pipeline: runs once for every ping, live or from a file, and hands the
// decoded return to every consumer in a fixed order.

#include <mutex>

namespace varnok {

struct SonarState;

// Called with the state lock held, on the thread that delivered the ping. When
// `lock` is given, the pipeline releases it around its waits (after an invalid
// frame, the pacing of beam output).
void RunPingPipeline(SonarState& state, std::unique_lock<std::mutex>* lock = nullptr);

}  // namespace varnok
