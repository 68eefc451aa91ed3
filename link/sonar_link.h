#pragma once
// TCP link to the head: probe, open, close, send one command, receive one packet.
// The caller holds the state lock; it is released around every blocking socket wait.

#include <mutex>

namespace varnok {

struct SonarState;

// Non-blocking connect to the head; 1 when it answers within the time-out.
int ProbeHead(SonarState& state, std::unique_lock<std::mutex>& lock, int timeoutSeconds, int timeoutMilliseconds);

int OpenConnection(SonarState& state, std::unique_lock<std::mutex>& lock);
void CloseConnection(SonarState& state, std::unique_lock<std::mutex>& lock);

// Builds the command and sends its send length; 0 on failure.
int SendCommand(SonarState& state, std::unique_lock<std::mutex>& lock);

// Reads exactly `PacketSize` bytes into `PacketBuffer`. The whole packet must
// arrive within 3 s of `Clock` (a head that trickles bytes times out like one
// that is silent); a stop request ends the wait at once.
int ReceivePacket(SonarState& state, std::unique_lock<std::mutex>& lock);

// Sleeps up to `milliseconds`, without the lock, waking early on a stop
// request. Returns false when stopped.
bool WaitUnlessStopped(SonarState& state, std::unique_lock<std::mutex>& lock, int milliseconds);

}  // namespace varnok
