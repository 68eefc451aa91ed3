#pragma once
// The ping pipeline: runs once for every ping, live or from a file, and hands the
// decoded return to every consumer in a fixed order.

#include <mutex>

namespace varnok {

struct SonarState;
struct ChannelSamples;

// Called with the state lock held, on the thread that delivered the ping. When
// `lock` is given, the pipeline releases it around its waits (after an invalid
// frame, the pacing of beam output).
void RunPingPipeline(SonarState& state, std::unique_lock<std::mutex>* lock = nullptr);

// The beams of one ping of element samples: a change of the averaging depth,
// detection or method first starts their histories again; the working beams
// are formed, profile detection runs on them when `ProfilePointDetection` is 1,
// then the displayed beams move to the first `BeamCount` rows.
void FormBeams(SonarState& state, const ChannelSamples& input);

}  // namespace varnok
