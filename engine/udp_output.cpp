/*
 * Runs one IPv4 datagram socket, kept in `state.outputs.channel`, that sends output packets to a
 * destination and polls for incoming commands without blocking. Opening takes the destination from
 * the settings and binds to the local address the routing table uses towards it, or to loopback.
 * The send calls record the last byte count or negated error, a per-ping flag and a count of whole
 * datagrams. Large packets are cut into parts of at most `kMaxDatagramLength`.
 */
#include "engine/udp_output.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "core/event_log.h"
#include "state/sonar_state.h"

namespace varnok {
namespace {

// A beam packet of 480 beams of 1000 samples leaves in a burst of eight
// datagrams; the default send buffer may not hold them all.
constexpr int kSendBufferBytes = 1 << 20;

sockaddr_in SocketAddress(DatagramPeer peer) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    // `Address` is already in network byte order and goes in unchanged; only the port is
    // converted, which matches how `ReceiveDatagram` fills `Sender`.
    a.sin_addr.s_addr = peer.Address;
    a.sin_port = htons(peer.Port);
    return a;
}

// Sends one datagram; bytes sent or the negated error number.
int64_t SendOne(const SonarState& state, std::span<const uint8_t> datagram) {
    const UdpChannel& c = state.outputs.channel;
    // Errors come back as negated errno values so the caller can keep them in the same field as a
    // byte count.
    if (!c.Socket.IsOpen()) return -EBADF;
    if (!c.DestinationValid) return -EDESTADDRREQ;
    const sockaddr_in to = SocketAddress({c.DestinationAddress, c.DestinationPort});
    ssize_t sent;
    do {
        sent = ::sendto(c.Socket.Get(), datagram.data(), datagram.size(), MSG_NOSIGNAL,
                        reinterpret_cast<const sockaddr*>(&to), sizeof to);
    } while (sent < 0 && errno == EINTR);
    return sent < 0 ? -int64_t(errno) : int64_t(sent);
}

}  // namespace

bool OpenUdpChannel(SonarState& state) {
    UdpChannel& c = state.outputs.channel;
    // Closing first means that a failed reopen leaves the channel closed rather than on the old
    // socket.
    CloseUdpChannel(state);

    const int port = state.settings.RemotePort_Output1;
    uint32_t address = 0;
    // The destination is valid only with a parseable address and a port in 1..65535; the socket is
    // still opened without one, so commands can arrive.
    c.DestinationValid = ParseIPv4Address(state.settings.IPAddress_Output1, address) && port > 0 && port <= 65535;
    c.DestinationAddress = c.DestinationValid ? address : 0;
    c.DestinationPort = c.DestinationValid ? uint16_t(port) : 0;

    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    const int size = kSendBufferBytes;
    ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    // Commands are taken only on the network of the output's receiver, not on
    // every network the computer is on; without a route there, only on loopback.
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = c.DestinationValid ? LocalAddressTowards(c.DestinationAddress) : htonl(INADDR_LOOPBACK);
    // `LocalAddressTowards` returns 0 when no route or probe socket could be had.
    if (local.sin_addr.s_addr == 0) {
        LogEvent("output", "no route to " + state.settings.IPAddress_Output1 +
                               ": the output socket listens on 127.0.0.1 only until it is opened again");
        local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    }
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        ::close(fd);
        return false;
    }
    c.Socket.Reset(fd);
    return true;
}

uint32_t LocalAddressTowards(uint32_t destination) {
    // A connected datagram socket is given the source address the routing
    // table picks; connecting sends nothing.
    const int probe = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (probe < 0) return 0;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = destination;
    to.sin_port = htons(9);
    sockaddr_in local{};
    socklen_t length = sizeof local;
    uint32_t address = 0;
    if (::connect(probe, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0 &&
        ::getsockname(probe, reinterpret_cast<sockaddr*>(&local), &length) == 0)
        address = local.sin_addr.s_addr;
    ::close(probe);
    return address;
}

void CloseUdpChannel(SonarState& state) { state.outputs.channel.Socket.Reset(); }

int UdpChannelFd(const SonarState& state) { return state.outputs.channel.Socket.Get(); }

void SetOutputDestination(SonarState& state, DatagramPeer peer) {
    UdpChannel& c = state.outputs.channel;
    c.DestinationAddress = peer.Address;
    c.DestinationPort = peer.Port;
    // Port 0 marks the destination as not set.
    c.DestinationValid = peer.Port != 0;
}

bool OutputDestination(const SonarState& state, DatagramPeer& peer) {
    const UdpChannel& c = state.outputs.channel;
    peer = {c.DestinationAddress, c.DestinationPort};
    return c.DestinationValid;
}

bool SendDatagram(SonarState& state, std::span<const uint8_t> datagram) {
    UdpChannel& c = state.outputs.channel;
    // `BytesSent` holds either the count sent or a negated errno; only a send of the whole
    // datagram adds to `DatagramsSent`.
    c.BytesSent = SendOne(state, datagram);
    c.SentThisPing = true;
    const bool whole = c.BytesSent == int64_t(datagram.size());
    if (whole) ++c.DatagramsSent;
    return whole;
}

std::vector<size_t> DatagramParts(size_t length) {
    std::vector<size_t> parts;
    // Example: a length of 2.5 × kMaxDatagramLength gives two full parts and a half one; a length
    // of 0 gives none.
    for (size_t left = length; left > 0;) {
        const size_t part = std::min(left, kMaxDatagramLength);
        parts.push_back(part);
        left -= part;
    }
    return parts;
}

bool SendSplitPacket(SonarState& state, std::span<const uint8_t> packet) {
    UdpChannel& c = state.outputs.channel;
    int64_t total = 0;
    bool complete = true;
    // The same parts DatagramParts lists, walked without building the list.
    for (size_t at = 0, part = 0; at < packet.size(); at += part) {
        part = std::min(packet.size() - at, kMaxDatagramLength);
        const int64_t sent = SendOne(state, packet.subspan(at, part));
        if (sent != int64_t(part)) {
            // Stops at the first failed or short part; the parts already sent stay in
            // `DatagramsSent`, and `BytesSent` becomes the negated error, or -EMSGSIZE for a short
            // send.
            total = sent < 0 ? sent : -EMSGSIZE;
            complete = false;
            break;
        }
        ++c.DatagramsSent;
        total += sent;
    }
    c.BytesSent = total;
    c.SentThisPing = true;
    return complete;
}

std::array<uint8_t, 32> EmptyDatagram() {
    // 32 zero bytes except for the three marker bytes at the start.
    std::array<uint8_t, 32> d{};
    d[0] = 'S';
    d[1] = '7';
    d[2] = 'Z';
    return d;
}

void SendEmptyDatagram(SonarState& state) {
    const auto d = EmptyDatagram();
    SendDatagram(state, d);
}

ReceivedDatagram ReceiveDatagram(SonarState& state, std::span<uint8_t> buffer) {
    // Zeroed so that bytes past a short datagram are never left over from an earlier one; `Length`
    // can exceed the buffer when a datagram was truncated.
    std::fill(buffer.begin(), buffer.end(), uint8_t(0));
    ReceivedDatagram r;
    const UdpChannel& c = state.outputs.channel;
    if (!c.Socket.IsOpen()) {
        r.Status = ReceiveStatus::Error;
        return r;
    }
    sockaddr_in from{};
    socklen_t fromLength = sizeof from;
    ssize_t n;
    do {
        // MSG_TRUNC reports the full length of a datagram longer than the buffer.
        n = ::recvfrom(c.Socket.Get(), buffer.data(), buffer.size(), MSG_DONTWAIT | MSG_TRUNC,
                       reinterpret_cast<sockaddr*>(&from), &fromLength);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        r.Status = (errno == EAGAIN || errno == EWOULDBLOCK) ? ReceiveStatus::Nothing : ReceiveStatus::Error;
        return r;
    }
    // Only a full IPv4 sender address is accepted.
    if (fromLength < socklen_t(sizeof from) || from.sin_family != AF_INET) {
        r.Status = ReceiveStatus::Error;
        return r;
    }
    r.Status = ReceiveStatus::Received;
    r.Length = size_t(n);
    r.Sender = {from.sin_addr.s_addr, ntohs(from.sin_port)};
    return r;
}

// `timeoutMs` follows poll: negative waits without limit and 0 returns at once; a closed channel
// (fd below 0) gives false.
bool WaitForDatagram(int fd, int timeoutMs) {
    if (fd < 0) return false;
    pollfd p{fd, POLLIN, 0};
    int n;
    do {
        n = ::poll(&p, 1, timeoutMs);
    } while (n < 0 && errno == EINTR);
    return n > 0 && (p.revents & POLLIN) != 0;
}

}  // namespace varnok
