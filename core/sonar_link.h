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

// Waits up to 3 s for data, then reads exactly `PacketSize` bytes into `PacketBuffer`.
int ReceivePacket(SonarState& state, std::unique_lock<std::mutex>& lock);

}  // namespace varnok
