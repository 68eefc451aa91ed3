#pragma once
// The UDP output channel: one datagram socket that sends the S7P, S7B and S7Z
// datagrams to the output destination and receives the external-control
// commands. The socket is not bound; it takes its local port with its first
// send, and a peer that wants to command the program answers to that port.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "core/ipv4_address.h"

namespace varnok {

struct SonarState;

// A beam packet goes out in datagrams of at most this many bytes.
inline constexpr size_t kMaxDatagramLength = 64000;

// Closes any previous socket, creates a new one and sets the destination from
// `IPAddress_Output1` and `RemotePort_Output1`. Returns false when no socket
// could be created; the destination is set either way.
// The socket is bound to the local address that reaches the destination
// (loopback for loopback), so commands arrive on that network only.
bool OpenUdpChannel(SonarState& state);

// The local address the routing table uses towards `destination` (both in
// network order), or 0 when there is no route.
uint32_t LocalAddressTowards(uint32_t destination);
void CloseUdpChannel(SonarState& state);

// The socket's descriptor for a read notification (the UI installs a socket
// notifier on it; headless tools poll it); -1 while closed.
int UdpChannelFd(const SonarState& state);

// Output goes to `peer` from now on (external control: the last sender).
void SetOutputDestination(SonarState& state, DatagramPeer peer);
// The current destination, or nothing when the output address is not usable.
bool OutputDestination(const SonarState& state, DatagramPeer& peer);

// One datagram to the destination. The result (bytes or the negated error
// number) becomes the bytes-sent value and the sent-this-ping flag is set.
// Returns whether every byte went out; only then is the datagram counted in
// `DatagramsSent`.
bool SendDatagram(SonarState& state, std::span<const uint8_t> datagram);

// Lengths of the consecutive datagrams that carry `length` bytes.
std::vector<size_t> DatagramParts(size_t length);

// Sends `packet` in consecutive datagrams of at most 64 000 bytes, stopping at
// the first failure. The bytes-sent value becomes the total sent, or the
// negated error number of the failed send. Each datagram that went out whole
// is counted.
bool SendSplitPacket(SonarState& state, std::span<const uint8_t> packet);

// 32 bytes, zero except 'S', '7', 'Z'.
std::array<uint8_t, 32> EmptyDatagram();
void SendEmptyDatagram(SonarState& state);

enum class ReceiveStatus { Nothing, Error, Received };
struct ReceivedDatagram {
    ReceiveStatus Status = ReceiveStatus::Nothing;
    size_t Length = 0;  // the datagram's full length; may exceed the buffer
    DatagramPeer Sender;
};

// Reads one waiting datagram without blocking into `buffer`, which is cleared
// first; bytes beyond the buffer are discarded.
ReceivedDatagram ReceiveDatagram(SonarState& state, std::span<uint8_t> buffer);

// Waits up to `timeoutMs` for the descriptor to become readable.
bool WaitForDatagram(int fd, int timeoutMs);

}  // namespace varnok
