/*
 * Talks to the head over one TCP socket. A throwaway non-blocking connect tests whether the head
 * answers. OpenConnection stores a blocking, connected socket in the link state, SendCommand and
 * ReceivePacket move one command and one packet over it, and CloseConnection ends it. Each
 * function is entered with the state lock held through `lock`, copies what it needs, and drops the
 * lock only around connect, poll, send, recv or sleep, so other threads can use the state
 * meanwhile. The Receiving flag set by ReceivePacket lets CloseConnection wait before closing a
 * socket that a receive still uses.
 */
#include "core/sonar_link.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <thread>

#include "core/return_decoding.h"
#include "core/sonar_state.h"
#include "core/switch_command.h"

namespace varnok {
namespace {

// Longest gap without new bytes before a receive gives up; each arrival of bytes restarts it, so a
// whole packet may take longer than this in total.
constexpr double kReceiveWaitSeconds = 3.0;
// The wait for data is measured with the state's clock, looked at this often.
constexpr int kReceiveSliceMs = 50;
// Upper bound on how long CloseConnection waits for a concurrent receive to clear Receiving; after
// that the socket is closed anyway.
constexpr int kCloseWaitSeconds = 5;

// False when the configured text is no IPv4 address (inet_pton returns 1 only on success); callers
// then make no connection attempt at all.
bool HeadAddress(const SonarState& state, sockaddr_in& address) {
    address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(uint16_t(state.link.SonarPort));
    return inet_pton(AF_INET, state.settings.IPAddress_Sonar1.c_str(), &address.sin_addr) == 1;
}

// Increments an error counter modulo kErrorCounterWrap, so it stays below kErrorCounterWrap and
// restarts at 0 instead of growing without bound.
int CountError(int count) { return (count + 1) % kErrorCounterWrap; }

}  // namespace

// Returns 0 without touching the network when the address is unusable. Because the socket is
// non-blocking, connect returns at once with EINPROGRESS, and poll bounds the wait to
// timeoutSeconds*1000+timeoutMilliseconds ms, so 1 s and 500 ms wait 1500 ms. The probe socket is
// closed in every case and never becomes the link.
int ProbeHead(SonarState& state, std::unique_lock<std::mutex>& lock, int timeoutSeconds, int timeoutMilliseconds) {
    sockaddr_in address;
    if (!HeadAddress(state, address)) return 0;
    // The lock is released before any socket call and taken again on every return path, so the
    // caller always gets it back held.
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
        pollfd p{fd, POLLOUT, 0};
        // A poll that times out (0) or fails leaves `answered` at 0.
        if (poll(&p, 1, timeoutSeconds * 1000 + timeoutMilliseconds) == 1) {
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

// Blocking connect with no time-out of its own. On success the socket becomes link.SonarSocket,
// which CloseConnection closes later; on any failure the new socket is closed and 0 returned, and
// only a socket() failure shows a warning.
int OpenConnection(SonarState& state, std::unique_lock<std::mutex>& lock) {
    LinkState& link = state.link;
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        ShowWarning(state.host, "OpenTCPConnection()", "socket() failed!");
        return 0;
    }
    int on = 1;
    // Disables Nagle's algorithm so each short command leaves at once instead of being held back
    // to be merged with later data.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    sockaddr_in address;
    bool connected = false;
    if (HeadAddress(state, address)) {
        lock.unlock();
        connected = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        lock.lock();
    }
    if (!connected) {
        close(fd);
        return 0;
    }
    link.SonarSocket = fd;
    link.Connected = 1;
    link.ReceiveTimedOut = 0;
    // The new connection starts with cleared sample data rather than data left from a previous
    // one.
    ResetSampleData(state);
    RequestRepaint(state.host, RepaintArea::StatusIndicators);  // "No Connection" goes away
    return 1;
}

void CloseConnection(SonarState& state, std::unique_lock<std::mutex>& lock) {
    LinkState& link = state.link;
    // Cleared even when there is no connection, so a stop always ends ping activity.
    link.PingActivity = false;
    if (!link.Connected) return;
    ResetSampleData(state);
    // A receive on another thread gets up to five whole seconds to finish.
    const auto start = std::chrono::steady_clock::now();
    // The lock is dropped during each 10 ms sleep so the receiving thread can take it to clear
    // Receiving.
    while (link.Receiving && std::chrono::steady_clock::now() - start < std::chrono::seconds(kCloseWaitSeconds)) {
        lock.unlock();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        lock.lock();
    }
    // When close fails, the function returns with Connected still 1 and the socket number kept.
    if (close(link.SonarSocket) != 0) {
        ShowWarning(state.host, "CloseTCPConnection()", "closesocket() failed!");
        return;
    }
    link.SonarSocket = -1;
    link.Connected = 0;
    RequestRepaint(state.host, RepaintArea::StatusIndicators);
}

// Returns 1 only after all CommandSendLength bytes are out, looping because send may write fewer
// bytes than asked. MSG_NOSIGNAL turns a peer that has gone away into a negative return instead of
// SIGPIPE; EINTR simply retries.
int SendCommand(SonarState& state, std::unique_lock<std::mutex>& lock) {
    BuildCommand(state);
    const int length = CommandSendLength(state);
    // The command is sent from a copy so the state can be unlocked meanwhile.
    const auto command = state.command.SwitchCommandBuffer;
    // The socket number is read under the lock, before it is released.
    const int fd = state.link.SonarSocket;
    lock.unlock();
    int sent = 0;
    bool failed = false;
    while (sent < length) {
        const ssize_t n = send(fd, command.data() + sent, size_t(length - sent), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            failed = true;
            break;
        }
        sent += int(n);
    }
    lock.lock();
    if (failed) {
        // A failed send counts an error and clears sample data but leaves the connection open;
        // closing is up to the caller.
        state.link.SendErrors = CountError(state.link.SendErrors);
        ResetSampleData(state);
        return 0;
    }
    return 1;
}

// Returns 1 only when exactly PacketSize bytes were read into PacketBuffer; a time-out, a failed
// poll and a failed read each return 0 with different effects on the link state.
int ReceivePacket(SonarState& state, std::unique_lock<std::mutex>& lock) {
    LinkState& link = state.link;
    const int fd = link.SonarSocket;
    const int packetSize = state.exchange.PacketSize;
    uint8_t* buffer = state.exchange.PacketBuffer.data();
    link.ReceiveTimedOut = 0;

    enum class Outcome { Complete, TimedOut, WaitFailed, ReadFailed } outcome = Outcome::Complete;
    link.Receiving = 1;
    // The clock is copied so it can be called while the state is unlocked.
    const std::function<double()> clock = state.timing.Clock;
    lock.unlock();
    // Every wait for more bytes is bounded, so a head that stops mid-packet
    // times out instead of blocking the thread forever. Stopping acquisition
    // ends the wait too.
    int received = 0;
    double waitStart = clock();
    while (received < packetSize) {
        pollfd p{fd, POLLIN, 0};
        // Polls in 50 ms slices so the time-out and AcquisitionRunning are checked often; stopping
        // acquisition ends the wait within about one slice.
        const int ready = poll(&p, 1, kReceiveSliceMs);
        if (ready < 0 && errno == EINTR) continue;
        if (ready == 0) {
            // Keeps waiting only while less than 3 s have passed since the last bytes and
            // acquisition still runs; otherwise the receive ends as a time-out.
            if (clock() - waitStart < kReceiveWaitSeconds && link.AcquisitionRunning) continue;
            outcome = Outcome::TimedOut;
            break;
        }
        if (ready < 0) {
            outcome = Outcome::WaitFailed;
            break;
        }
        const ssize_t n = recv(fd, buffer + received, size_t(packetSize - received), 0);
        if (n < 0 && errno == EINTR) continue;
        // A return of 0 means the head closed the connection, which counts as a read failure like
        // an error.
        if (n <= 0) {
            outcome = Outcome::ReadFailed;
            break;
        }
        received += int(n);
        // Each arrival of bytes restarts the 3 s wait.
        waitStart = clock();
    }
    lock.lock();
    link.Receiving = 0;

    switch (outcome) {
        case Outcome::Complete: return 1;
        // A time-out only sets the flag: no error is counted and the sample data is kept.
        case Outcome::TimedOut: link.ReceiveTimedOut = 1; return 0;
        case Outcome::WaitFailed: ShowWarning(state.host, "CheckSocketStatus()", "SOCKET ERROR"); return 0;
        case Outcome::ReadFailed:
            link.ReceiveErrors = CountError(link.ReceiveErrors);
            ResetSampleData(state);
            return 0;
    }
    return 0;
}

}  // namespace varnok
