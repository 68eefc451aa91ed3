#pragma once
// The acquisition thread: keeps the link to the head alive and runs the
// request/response exchange, one packet per command, and the live pipeline.

#include <mutex>
#include <string>

namespace varnok {

struct SonarState;

// Settles the packet geometry and starts the thread. Call without holding the state lock.
void StartAcquisition(SonarState& state);

// Stops the thread and waits for it to end. Call without holding the state lock.
void StopAcquisition(SonarState& state);

// How long live operation may go without a ping before the image says so.
inline constexpr double kSilentHeadSeconds = 2.0;
// A head that does not answer connection attempts is logged once, then again
// after this many seconds of the timing clock while it stays silent.
inline constexpr double kNoAnswerLogSeconds = 60.0;

// "No answer from the sonar head at ADDRESS:PORT since HH:MM:SS — retrying"
// while live pings are asked for and none came for more than
// kSilentHeadSeconds; "" otherwise. The caller holds the state lock.
std::string SilentHeadBanner(const SonarState& state);

// One exchange step (one packet); 0 on failure. The caller holds the lock.
int NormalExchangeStep(SonarState& state, std::unique_lock<std::mutex>& lock);
int OverlappedExchangeStep(SonarState& state, std::unique_lock<std::mutex>& lock);

}  // namespace varnok
