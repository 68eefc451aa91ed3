#pragma once
// A UDP socket of the tests, bound to a loopback address and an ephemeral
// port. Every address the tests use lies on the loopback interface (all of
// 127.0.0.0/8 does), so nothing ever leaves the machine.

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace varnok::testing_udp {

class LoopbackSocket {
public:
    explicit LoopbackSocket(const char* address = "127.0.0.1") {
        fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        ::inet_pton(AF_INET, address, &a.sin_addr);
        // sin_port stays zero from the value-initialised struct, which asks the kernel for an
        // ephemeral port. A failed socket or bind is recorded here rather than thrown.
        bound_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        // A beam packet arrives as a burst of datagrams.
        const int size = 4 << 20;
        // SO_RCVBUFFORCE may pass the system maximum but needs privilege. When it is refused,
        // SO_RCVBUF is tried, and the kernel silently caps it. 4 << 20 asks for 4 MiB.
        if (::setsockopt(fd_, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size) != 0)
            ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    }
    ~LoopbackSocket() {
        if (fd_ >= 0) ::close(fd_);
    }
    // A copy would close the same descriptor twice.
    LoopbackSocket(const LoopbackSocket&) = delete;
    LoopbackSocket& operator=(const LoopbackSocket&) = delete;

    bool Bound() const { return bound_; }
    uint16_t Port() const { return LocalPort(fd_); }
    // Reads back the size the kernel actually granted, which can differ from the 4 MiB asked for.
    int ReceiveBufferBytes() const {
        int size = 0;
        socklen_t length = sizeof size;
        ::getsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &size, &length);
        return size;
    }

    static uint16_t LocalPort(int fd) {
        sockaddr_in a{};
        socklen_t length = sizeof a;
        // Returns 0 when the port cannot be read, e.g. for an invalid descriptor.
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length) != 0) return 0;
        return ntohs(a.sin_port);
    }

    // Sends to 127.0.0.1:port.
    bool SendTo(uint16_t port, const std::vector<uint8_t>& bytes) const {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
        // Succeeds only when the whole datagram was sent.
        return ::sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) ==
               ssize_t(bytes.size());
    }

    std::optional<std::vector<uint8_t>> Receive(std::chrono::milliseconds timeout = std::chrono::milliseconds(2000),
                                                uint16_t* senderPort = nullptr) const {
        pollfd p{fd_, POLLIN, 0};
        // poll returns 0 on timeout and a negative value on error, and both give nullopt.
        if (::poll(&p, 1, int(timeout.count())) <= 0) return std::nullopt;
        // 70000 bytes exceeds the largest UDP payload, so no datagram is truncated.
        std::vector<uint8_t> buffer(70000);
        sockaddr_in from{};
        socklen_t length = sizeof from;
        const ssize_t n =
            ::recvfrom(fd_, buffer.data(), buffer.size(), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &length);
        if (n < 0) return std::nullopt;
        if (senderPort) *senderPort = ntohs(from.sin_port);
        buffer.resize(size_t(n));
        return buffer;
    }

private:
    int fd_ = -1;
    bool bound_ = false;
};

}  // namespace varnok::testing_udp
