#include "link/sonar_link.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <functional>
#include <cmath>
#include <thread>

#include "link/return_decoding.h"
#include "state/sonar_state.h"
#include "link/switch_command.h"
#include "state/timing_state.h"

namespace varnok {
namespace {

// A whole packet, not each byte, must arrive within this time: the largest
// packet is a few kilobytes, which a working head sends in milliseconds, so a
// head that trickles bytes is dropped like one that is silent.
constexpr double kPacketDeadlineSeconds = 3.0;
// The deadline is checked against `Clock` at least this often.
constexpr int kDeadlineSliceMs = 100;
constexpr int kCloseWaitSeconds = 5;

enum class Wait { Ready, TimedOut, Stopped, Failed };

// Waits for `events` on `fd` (none when fd < 0) or for the stop event.
Wait PollFor(int fd, short events, int stopFd, int timeoutMs) {
    pollfd p[2] = {{fd, events, 0}, {stopFd, POLLIN, 0}};
    const int n = poll(p, 2, timeoutMs);
    if (n < 0) return errno == EINTR ? Wait::TimedOut : Wait::Failed;
    if (stopFd >= 0 && (p[1].revents & POLLIN)) return Wait::Stopped;
    return n == 0 ? Wait::TimedOut : Wait::Ready;
}

std::function<double()> LinkClock(const SonarState& state) {
    return state.timing.Clock ? state.timing.Clock : std::function<double()>(SteadyClockSeconds);
}

bool HeadAddress(const SonarState& state, sockaddr_in& address) {
    address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(uint16_t(state.link.SonarPort));
    return inet_pton(AF_INET, state.settings.IPAddress_Sonar1.c_str(), &address.sin_addr) == 1;
}

int CountError(int count) { return (count + 1) % kErrorCounterWrap; }

}  // namespace

int ProbeHead(SonarState& state, std::unique_lock<std::mutex>& lock, int timeoutSeconds, int timeoutMilliseconds) {
    sockaddr_in address;
    if (!HeadAddress(state, address)) return 0;
    lock.unlock();
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        lock.lock();
        return 0;
    }
    int answered = 0;
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        answered = 1;
    } else if (errno == EINPROGRESS) {
        if (PollFor(fd, POLLOUT, state.link.StopEvent, timeoutSeconds * 1000 + timeoutMilliseconds) == Wait::Ready) {
            // Writable with an error is a refused connection, not an answer.
            int error = 0;
            socklen_t length = sizeof error;
            answered = getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
        }
    }
    close(fd);
    lock.lock();
    return answered;
}

int OpenConnection(SonarState& state, std::unique_lock<std::mutex>& lock) {
    LinkState& link = state.link;
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        ShowWarning(state.host, "OpenTCPConnection()", "socket() failed!");
        return 0;
    }
    int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    sockaddr_in address;
    bool connected = false;
    if (HeadAddress(state, address)) {
        const int stopFd = link.StopEvent;
        lock.unlock();
        // Connected without blocking so that a stop request is seen meanwhile.
        const int flags = fcntl(fd, F_GETFL);
        fcntl(fd, F_SETFL, flags | O_NONBLOCK);
        if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
            connected = true;
        } else if (errno == EINPROGRESS) {
            Wait wait;
            while ((wait = PollFor(fd, POLLOUT, stopFd, -1)) == Wait::TimedOut) {
            }
            int error = 0;
            socklen_t length = sizeof error;
            connected = wait == Wait::Ready && getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
        }
        fcntl(fd, F_SETFL, flags);
        lock.lock();
    }
    if (!connected) {
        close(fd);
        return 0;
    }
    link.SonarSocket = fd;
    link.Connected = 1;
    link.ReceiveTimedOut = 0;
    ResetSampleData(state);
    RequestRepaint(state.host, RepaintArea::StatusIndicators);  // "No Connection" goes away
    return 1;
}

void CloseConnection(SonarState& state, std::unique_lock<std::mutex>& lock) {
    LinkState& link = state.link;
    link.PingActivity = false;
    if (!link.Connected) return;
    ResetSampleData(state);
    // A receive on another thread gets up to five whole seconds to finish.
    const auto start = std::chrono::steady_clock::now();
    while (link.Receiving && std::chrono::steady_clock::now() - start < std::chrono::seconds(kCloseWaitSeconds)) {
        lock.unlock();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        lock.lock();
    }
    if (close(link.SonarSocket) != 0) {
        ShowWarning(state.host, "CloseTCPConnection()", "closesocket() failed!");
        return;
    }
    link.SonarSocket = -1;
    link.Connected = 0;
    RequestRepaint(state.host, RepaintArea::StatusIndicators);
}

int SendCommand(SonarState& state, std::unique_lock<std::mutex>& lock) {
    BuildCommand(state);
    const int length = CommandSendLength(state);
    // The command is sent from a copy so the state can be unlocked meanwhile.
    const auto command = state.command.SwitchCommandBuffer;
    const int fd = state.link.SonarSocket;
    const int stopFd = state.link.StopEvent;
    // The clock is read while the state is unlocked, so a copy is taken now.
    const std::function<double()> clock = LinkClock(state);
    const double deadline = clock() + kPacketDeadlineSeconds;
    lock.unlock();
    int sent = 0;
    bool failed = false;
    bool stopped = false;
    while (sent < length) {
        const ssize_t n = send(fd, command.data() + sent, size_t(length - sent), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // A head that stops reading fills the socket buffer: same deadline as a packet.
            const double left = deadline - clock();
            const Wait wait = left <= 0 ? Wait::Failed : PollFor(fd, POLLOUT, stopFd, kDeadlineSliceMs);
            if (wait == Wait::Stopped) stopped = true;
            if (wait == Wait::Stopped || wait == Wait::Failed) {
                failed = true;
                break;
            }
            continue;
        }
        if (n <= 0) {
            failed = true;
            break;
        }
        sent += int(n);
    }
    lock.lock();
    if (stopped) return 0;
    if (failed) {
        state.link.SendErrors = CountError(state.link.SendErrors);
        ResetSampleData(state);
        return 0;
    }
    return 1;
}

int ReceivePacket(SonarState& state, std::unique_lock<std::mutex>& lock) {
    LinkState& link = state.link;
    const int fd = link.SonarSocket;
    const int packetSize = state.exchange.PacketSize;
    uint8_t* buffer = state.exchange.PacketBuffer.data();
    link.ReceiveTimedOut = 0;

    enum class Outcome { Complete, TimedOut, WaitFailed, ReadFailed, Stopped } outcome = Outcome::Complete;
    const int stopFd = link.StopEvent;
    const std::function<double()> clock = LinkClock(state);
    const double deadline = clock() + kPacketDeadlineSeconds;
    link.Receiving = 1;
    lock.unlock();
    // One deadline for the whole packet, so neither a silent head nor one
    // that trickles bytes holds the thread.
    int received = 0;
    while (received < packetSize) {
        const double left = deadline - clock();
        if (left <= 0) {
            outcome = Outcome::TimedOut;
            break;
        }
        const int slice = std::min(kDeadlineSliceMs, int(std::ceil(left * 1000.0)));
        const Wait wait = PollFor(fd, POLLIN, stopFd, slice);
        if (wait == Wait::TimedOut) continue;
        if (wait == Wait::Stopped) {
            outcome = Outcome::Stopped;
            break;
        }
        if (wait == Wait::Failed) {
            outcome = Outcome::WaitFailed;
            break;
        }
        const ssize_t n = recv(fd, buffer + received, size_t(packetSize - received), MSG_DONTWAIT);
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
        if (n <= 0) {
            outcome = Outcome::ReadFailed;
            break;
        }
        received += int(n);
    }
    lock.lock();
    link.Receiving = 0;

    switch (outcome) {
        case Outcome::Complete: return 1;
        case Outcome::Stopped: return 0;
        case Outcome::TimedOut: link.ReceiveTimedOut = 1; return 0;
        case Outcome::WaitFailed: ShowWarning(state.host, "CheckSocketStatus()", "SOCKET ERROR"); return 0;
        case Outcome::ReadFailed:
            link.ReceiveErrors = CountError(link.ReceiveErrors);
            ResetSampleData(state);
            return 0;
    }
    return 0;
}

bool WaitUnlessStopped(SonarState& state, std::unique_lock<std::mutex>& lock, int milliseconds) {
    const int stopFd = state.link.StopEvent;
    lock.unlock();
    Wait wait = Wait::TimedOut;
    const double end = SteadyClockSeconds() + milliseconds / 1000.0;
    // A signal may cut the poll short; sleep out the rest.
    for (double left = milliseconds / 1000.0; left > 0 && wait == Wait::TimedOut; left = end - SteadyClockSeconds())
        wait = PollFor(-1, 0, stopFd, int(std::ceil(left * 1000.0)));
    lock.lock();
    return wait != Wait::Stopped;
}

}  // namespace varnok
