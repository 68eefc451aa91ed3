/*
 * Runs the simulated head as a TCP server that serves one client at a time. Start binds the
 * socket, makes a non-blocking wake pipe and launches Run on a thread; Run accepts clients and
 * hands each one to Serve, which reads commands, starts pings through MakePing and sends the
 * packets, applying the FaultPlan along the way. Every blocking wait also polls the wake pipe, so
 * a byte from Stop or AcceptNow cuts it short. Head state belongs to the server thread, while
 * Traffic is shared under mutex_ and each change is announced on changed_ for WaitFor.
 */
#include "tools/headsim/simulator.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <stdexcept>

#include "core/byte_order.h"
#include "tools/headsim/vessel_scene.h"

namespace varnok::headsim {
namespace {

// A header with packet number 0 may or may not be followed by a settings block
// (overlapped exchange asks for packet 0 again with a bare header). The block
// leaves the client in the same write as its header, so when the head expects a
// bare header it only looks for bytes already on their way; otherwise it waits a
// while before taking the header as bare.
constexpr int kBareHeaderGraceMs = 2;
// When no bare header is expected, a packet-0 header waits up to a second for block bytes before
// it is taken as bare.
constexpr int kBlockWaitMs = 1000;
// Written into the wake pipe by AcceptNow; Stop writes another value.
constexpr uint8_t kAcceptByte = 2;

// Resetting to -1 makes repeated calls harmless: Stop after a failed Start, and then the
// destructor, find -1 and close nothing twice.
void CloseFd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// Reads errno when called, so it must run before any other call that could change errno; that is
// why Start builds its message before calling Stop.
std::string Errno(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

}  // namespace

// lastBlock_ starts with the head's nominal frequency, so a command served before any settings
// block has arrived settles its settings from that block.
Simulator::Simulator(Config config) : config_(std::move(config)) {
    lastHeader_ = CommandHeader{};
    lastBlock_ = CommandBlock{};
    lastBlock_.frequencyHz = config_.head.identity.nominalFrequencyHz;
}

Simulator::~Simulator() { Stop(); }

void Simulator::Log(const std::string& text) const {
    if (config_.log) config_.log(text);
}

// Takes now from the same source Start used, unless the vessel fixed the start. For example, a
// start of 1000.0 and an injected clock reading 1012.5 put the pose 12.5 s into the scenario.
double Simulator::ScenarioSeconds() const {
    const double now = config_.unixSeconds
                           ? config_.unixSeconds()
                           : std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    return now - startUnixSeconds_;
}

// Without a vessel, the configured scene is used as it is. With one, a copy of the head model gets
// the fan seen from the pose at transmit time, which is secondsAhead after now. pingIndex_
// advances on every ping either way, so each ping is synthesized with its own index.
std::shared_ptr<const Ping> Simulator::MakePing(const PingSettings& settings, double secondsAhead) {
    if (!config_.head.vessel) return std::make_shared<const Ping>(SynthesizePing(config_.head, settings, pingIndex_++));
    HeadModel posed = config_.head;
    posed.scene = SceneAt(config_.head, settings, ScenarioSeconds() + secondsAhead);
    return std::make_shared<const Ping>(SynthesizePing(posed, settings, pingIndex_++));
}

// Loops because ppoll can return early on EINTR. The extra nanosecond keeps a sub-nanosecond
// remainder from becoming a zero timeout; for example, 2.5 ms left gives {0, 2500001}. The wake
// byte is not read, so the pipe stays readable and later waits see the stop too. A poll error
// other than EINTR counts as the deadline passing.
bool Simulator::WaitUntil(std::chrono::steady_clock::time_point when) {
    for (;;) {
        const auto left = when - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero()) return false;
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count() + 1;
        timespec ts{time_t(ns / 1000000000), long(ns % 1000000000)};
        pollfd p{wakeRead_, POLLIN, 0};
        const int r = ::ppoll(&p, 1, &ts, nullptr);
        if (r > 0) return true;
        if (r < 0 && errno != EINTR) return false;
    }
}

// A second call while the thread runs returns the port already bound. Every failure after the pipe
// exists calls Stop, which closes whatever is open; the thread has not started yet, so no join
// happens.
uint16_t Simulator::Start() {
    if (thread_.joinable()) return port_;
    if (config_.head.vessel && config_.head.vessel->StartUnixSeconds) {
        startUnixSeconds_ = *config_.head.vessel->StartUnixSeconds;
    } else {
        startUnixSeconds_ = config_.unixSeconds ? config_.unixSeconds()
                                                : std::chrono::duration<double>(
                                                      std::chrono::system_clock::now().time_since_epoch())
                                                      .count();
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(config_.port);
    if (::inet_pton(AF_INET, config_.address.c_str(), &addr.sin_addr) != 1)
        throw std::runtime_error("not an IPv4 address: " + config_.address);

    int pipeFds[2];
    // Non-blocking, so the one-byte writes of Stop and AcceptNow never block the caller.
    if (::pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0) throw std::runtime_error(Errno("pipe"));
    wakeRead_ = pipeFds[0];
    wakeWrite_ = pipeFds[1];

    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listenFd_ < 0) {
        const std::string e = Errno("socket");
        Stop();
        throw std::runtime_error(e);
    }
    const int one = 1;
    ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        const std::string e = Errno(("bind " + config_.address + ":" + std::to_string(config_.port)).c_str());
        Stop();
        throw std::runtime_error(e);
    }
    socklen_t len = sizeof addr;
    ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len);
    // With config port 0 the kernel picks the port, and getsockname reads back the one actually
    // bound.
    port_ = ntohs(addr.sin_port);

    // While refusing, the port is bound but not listening: connects are reset.
    listening_ = false;
    // Set before the thread starts, so an AcceptNow right after Start already sees the refusal.
    refusing_ = config_.faults.refuseSeconds > 0.0;
    if (config_.faults.refuseSeconds <= 0.0) {
        // A backlog of 1 matches serving one client at a time; later clients wait in the queue
        // until Serve returns.
        if (::listen(listenFd_, 1) != 0) {
            const std::string e = Errno("listen");
            Stop();
            throw std::runtime_error(e);
        }
        listening_ = true;
    }
    // The thread is started only after every descriptor exists, because Run reads them without a
    // lock.
    thread_ = std::thread([this] { Run(); });
    return port_;
}

// Writes byte 1 rather than kAcceptByte, so Run still refusing takes it as a stop. The thread is
// joined before the descriptors are closed, so it never polls a closed fd; a second call finds no
// thread and all fds at -1, and does nothing.
void Simulator::Stop() {
    if (wakeWrite_ >= 0) {
        const uint8_t b = 1;
        [[maybe_unused]] ssize_t n = ::write(wakeWrite_, &b, 1);
    }
    if (thread_.joinable()) thread_.join();
    CloseFd(listenFd_);
    CloseFd(wakeRead_);
    CloseFd(wakeWrite_);
}

Traffic Simulator::GetTraffic() const {
    std::lock_guard lock(mutex_);
    return traffic_;
}

// The predicate is checked under the lock against the live traffic_, and rechecked on each
// notify_all; false means the timeout passed while it still did not hold.
bool Simulator::WaitFor(const std::function<bool(const Traffic&)>& done, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return done(traffic_); });
}

// Does not consume the byte; a timeout of 0 makes it a plain check. A poll error also yields
// false.
bool Simulator::WaitWake(int timeoutMs) {
    pollfd p{wakeRead_, POLLIN, 0};
    return ::poll(&p, 1, timeoutMs) > 0;
}

// The exchange lets only the first call during a refusal write the byte; calls while not refusing,
// or repeated calls, do nothing.
void Simulator::AcceptNow() {
    if (!refusing_.exchange(false) || wakeWrite_ < 0) return;
    const uint8_t b = kAcceptByte;
    [[maybe_unused]] ssize_t n = ::write(wakeWrite_, &b, 1);
}

// While refusing, waits up to refuseSeconds (1.5 gives 1500 ms) for the wake pipe; if the time
// runs out, listening starts anyway.
void Simulator::Run() {
    if (!listening_) {
        if (WaitWake(int(config_.faults.refuseSeconds * 1000.0))) {
            // Only AcceptNow's byte ends the refusal early; anything else is Stop.
            uint8_t b = 0;
            // Reading the byte empties the pipe, so the poll loops below do not take AcceptNow's
            // byte as a stop.
            if (::read(wakeRead_, &b, 1) != 1 || b != kAcceptByte) return;
        }
        refusing_ = false;
        if (::listen(listenFd_, 1) != 0) {
            Log(Errno("listen"));
            return;
        }
        listening_ = true;
        Log("accepting connections now");
    }
    // Clients are numbered from 1 across the whole run, not per listen.
    int connection = 0;
    for (;;) {
        pollfd p[2] = {{listenFd_, POLLIN, 0}, {wakeRead_, POLLIN, 0}};
        if (::poll(p, 2, -1) < 0) {
            if (errno == EINTR) continue;
            Log(Errno("poll"));
            return;
        }
        // Any event on the wake pipe, including an error, ends the server loop.
        if (p[1].revents) return;
        if (!(p[0].revents & POLLIN)) continue;
        int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        // A failed accept just goes back to polling.
        if (fd < 0) continue;
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        ++connection;
        {
            std::lock_guard lock(mutex_);
            traffic_.connections = connection;
        }
        changed_.notify_all();
        Log("client " + std::to_string(connection) + " connected");
        // Serve blocks until that client is done, so no other client is accepted in the meantime.
        Serve(fd, connection);
        ::close(fd);
        {
            std::lock_guard lock(mutex_);
            // Counted only after Serve returns, so every command of the connection is already in
            // traffic_ when a waiter sees it.
            ++traffic_.connectionsEnded;
        }
        changed_.notify_all();
        Log("client " + std::to_string(connection) + " gone");
        // If Stop arrived while serving, Serve has returned and this check ends the loop before
        // another client is accepted.
        if (WaitWake(0)) return;
    }
}

// Polls the socket and the wake pipe together so a stop interrupts a blocked read. recv with
// MSG_DONTWAIT turns a spurious wakeup into EAGAIN and another loop. A peer that closes early
// yields Closed, even after a partial read.
Simulator::Io Simulator::ReadExact(int fd, uint8_t* data, size_t size) {
    size_t got = 0;
    while (got < size) {
        pollfd p[2] = {{fd, POLLIN, 0}, {wakeRead_, POLLIN, 0}};
        if (::poll(p, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return Io::Failed;
        }
        // Checked before the socket, so a pending stop wins even when data is waiting.
        if (p[1].revents) return Io::Stopped;
        const ssize_t n = ::recv(fd, data + got, size - got, MSG_DONTWAIT);
        if (n == 0) return Io::Closed;
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
            return Io::Failed;
        }
        got += size_t(n);
    }
    return Io::Ok;
}

// With trickle set and trickleBytes > 0, a 1000-byte packet with trickleBytes 300 goes out as 300,
// 300, 300 and 100 bytes, with trickleDelayMs before every piece but the first. Otherwise it goes
// out as one piece. MSG_NOSIGNAL keeps a vanished client from raising SIGPIPE; the send just
// fails.
Simulator::Io Simulator::SendAll(int fd, const uint8_t* data, size_t size, bool trickle) {
    const size_t piece = trickle && config_.faults.trickleBytes > 0 ? size_t(config_.faults.trickleBytes) : size;
    size_t sent = 0;
    while (sent < size) {
        // A negative delay is clamped to 0, and the pause also watches the wake pipe, so Stop ends
        // a trickle between pieces.
        if (sent > 0 && trickle && config_.faults.trickleBytes > 0 &&
            WaitWake(std::max(0, config_.faults.trickleDelayMs)))
            return Io::Stopped;
        const size_t end = std::min(size, sent + piece);
        while (sent < end) {
            pollfd p[2] = {{fd, POLLOUT, 0}, {wakeRead_, POLLIN, 0}};
            if (::poll(p, 2, -1) < 0) {
                if (errno == EINTR) continue;
                return Io::Failed;
            }
            if (p[1].revents) return Io::Stopped;
            const ssize_t n = ::send(fd, data + sent, end - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n < 0) {
                if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
                return Io::Failed;
            }
            sent += size_t(n);
        }
    }
    return Io::Ok;
}

// nullopt: stop asked. Otherwise whether a settings block follows the header just read.
std::optional<bool> Simulator::BlockFollows(int fd, bool bareHeaderExpected) {
    // Waits only kBareHeaderGraceMs when a bare header is expected and kBlockWaitMs otherwise. The
    // peek leaves the byte in place, so Serve then reads either the block or the next header with
    // ReadExact. A poll error or a timeout makes the header count as bare.
    pollfd p[2] = {{fd, POLLIN, 0}, {wakeRead_, POLLIN, 0}};
    int r;
    do {
        r = ::poll(p, 2, bareHeaderExpected ? kBareHeaderGraceMs : kBlockWaitMs);
    } while (r < 0 && errno == EINTR);
    if (r < 0) return false;
    // Checked before the timeout test, so a stop during the wait is reported even if no data came.
    if (p[1].revents) return std::nullopt;
    if (r == 0) return false;
    uint8_t first = 0;
    const ssize_t n = ::recv(fd, &first, 1, MSG_PEEK | MSG_DONTWAIT);
    // Bytes starting with 'Q' are the next header: a block's low flag byte never is 'Q'.
    return n == 1 && first != 'Q';
}

// Discards whatever the client sends until it closes, an error occurs or Stop is asked. This makes
// a stall: the connection stays open but nothing more is answered.
void Simulator::Drain(int fd) {
    uint8_t sink[4096];
    for (;;) {
        pollfd p[2] = {{fd, POLLIN, 0}, {wakeRead_, POLLIN, 0}};
        if (::poll(p, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (p[1].revents) return;
        const ssize_t n = ::recv(fd, sink, sizeof sink, MSG_DONTWAIT);
        if (n == 0) return;
        if (n < 0 && errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) return;
    }
}

// Handles commands one at a time until the client closes, an error occurs or Stop is asked.
// bareHeaderExpected is cleared after each command and set again only by an overlapped start or a
// wrong-header packet 0, so it covers just the next header.
void Simulator::Serve(int fd, int connection) {
    const FaultPlan& faults = config_.faults;
    std::array<uint8_t, kHeaderSize> headerBytes{};
    std::array<uint8_t, kBlockSize> blockBytes{};
    bool bareHeaderExpected = false;
    // Overlapped exchange: a starting command triggers a ping, and the packets
    // asked for after it are those of the ping triggered one command earlier.
    std::shared_ptr<const Ping> previousOverlapped;
    std::chrono::steady_clock::time_point previousReadyAt{};

    for (;;) {
        // Closed, Stopped and Failed all end serving without a log line; Run closes the socket.
        if (ReadExact(fd, headerBytes.data(), headerBytes.size()) != Io::Ok) return;
        CommandHeader header;
        if (!ParseCommandHeader(headerBytes, header)) {
            {
                std::lock_guard lock(mutex_);
                ++traffic_.badCommands;
            }
            changed_.notify_all();
            Log("not a switch command header; closing the connection");
            return;
        }
        bool hasBlock = false;
        if (header.packetNumber == 0) {
            const std::optional<bool> follows = BlockFollows(fd, bareHeaderExpected);
            // nullopt means Stop was asked while waiting.
            if (!follows) return;
            hasBlock = *follows;
        }
        bareHeaderExpected = false;
        if (hasBlock) {
            if (ReadExact(fd, blockBytes.data(), blockBytes.size()) != Io::Ok) return;
            // lastBlock_ outlives the command and the connection, so later bare commands settle
            // against the newest block received.
            lastBlock_ = ParseCommandBlock(blockBytes);
        }
        lastHeader_ = header;

        CommandRecord record;
        record.connection = connection;
        record.length = hasBlock ? kHeaderSize + kBlockSize : kHeaderSize;
        record.packetNumber = header.packetNumber;
        record.overlapped = hasBlock && lastBlock_.Overlapped();

        bool answer = true;
        // A new ping starts for every block, and also for a bare command when no ping exists yet.
        // servePing_ survives reconnects, so a later client's first bare command is answered from
        // the last ping.
        if (hasBlock || !servePing_) {
            // The transmit goes out as the command arrives, but not before the
            // previous ping's echoes are in (overlapped exchange asks early);
            // the echoes of the whole window are in one two-way travel time later.
            const auto arrived = std::chrono::steady_clock::now();
            const PingSettings settings = SettleSettings(header, lastBlock_, config_.head.identity);
            auto transmit = arrived;
            auto readyAt = arrived;
            // Pings never overlap in the water. For example, if the previous echoes end 0.1 s
            // after this command arrives, transmit moves 0.1 s later; with offset 10 and range
            // 140, readyAt is transmit plus 300 m over kHeadSoundVelocity.
            if (config_.waitTravelTime) {
                transmit = std::max(arrived, echoesEndAt_);
                readyAt = transmit + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                         std::chrono::duration<double>(TwoWayTravelSeconds(settings)));
                echoesEndAt_ = readyAt;
            }
            // secondsAhead is the gap between arrival and transmit, so the pose is taken when the
            // sound leaves.
            auto ping = MakePing(settings, std::chrono::duration<double>(transmit - arrived).count());
            {
                std::lock_guard lock(mutex_);
                ++traffic_.pingsStarted;
            }
            // previousOverlapped is local to this connection. With overlapped starts A, B and C,
            // the bare requests after A are served from A, those after B from A, and those after C
            // from B. The start itself gets no packet.
            if (record.overlapped) {
                servePing_ = previousOverlapped ? previousOverlapped : ping;
                serveReadyAt_ = previousOverlapped ? previousReadyAt : readyAt;
                previousOverlapped = ping;
                previousReadyAt = readyAt;
                answer = false;
                bareHeaderExpected = true;
            } else {
                servePing_ = ping;
                serveReadyAt_ = readyAt;
            }
        }

        int sentSoFar;
        {
            std::lock_guard lock(mutex_);
            sentSoFar = traffic_.packetsSent;
        }
        // sentSoFar counts packets over all connections, and each fired flag makes its fault
        // happen once per run. A stall is checked first, so a close due at the same count waits
        // for a later command. For example, stallAfterPackets 5 leaves the next answerable command
        // after the fifth packet recorded as unanswered.
        const bool stall = answer && faults.stallAfterPackets > 0 && !stallFired_ && sentSoFar >= faults.stallAfterPackets;
        const bool close = answer && !stall && faults.closeAfterPackets > 0 && !closeFired_ &&
                           sentSoFar >= faults.closeAfterPackets;
        // Overlapped starts and the stalled command are recorded as unanswered.
        record.answered = answer && !stall;
        {
            std::lock_guard lock(mutex_);
            traffic_.commands.push_back(record);
            if (stall) ++traffic_.stalls;
            if (close) ++traffic_.closes;
        }
        changed_.notify_all();

        if (stall) {
            stallFired_ = true;
            Log("stalling after " + std::to_string(sentSoFar) + " packets");
            Drain(fd);
            return;
        }
        if (!answer) continue;
        // If Stop arrives before the ping is ready, nothing is sent.
        if (WaitUntil(serveReadyAt_)) return;

        // The packet number and size both come from the header just read.
        std::vector<uint8_t> packet = BuildPacket(*servePing_, header.packetNumber, header.packetSize);
        if (close) {
            closeFired_ = true;
            Log("closing mid-ping after " + std::to_string(sentSoFar) + " packets");
            // Sends half the packet, rounded down (1001 bytes gives 500), without trickling and
            // ignoring the result; returning makes Run close the socket mid-packet.
            SendAll(fd, packet.data(), packet.size() / 2, false);
            return;
        }
        // index is the 1-based run-wide number of the packet about to go out; packetsSent only
        // grows, so each of the two checks below can match at most once.
        const int index = sentSoFar + 1;
        bool wrong = false;
        bool outOfSequence = false;
        if (index == faults.wrongHeaderAtPacket) {
            // Only the fourth byte changes; the rest of the packet stays as built.
            packet[3] = 'X';
            wrong = true;
            // The program asks for a dropped packet again the same way.
            if (!hasBlock && header.packetNumber == 0) bareHeaderExpected = true;
        }
        if (index == faults.outOfSequenceAtPacket) {
            // Little-endian packet number at byte offset 8; the uint16_t cast wraps, so a request
            // for 65535 is sent as 0.
            bytes::PutU16LE(packet, 8, uint16_t(header.packetNumber + 1));
            outOfSequence = true;
        }
        // Counted before it leaves, so a client holding the packet sees it counted.
        {
            std::lock_guard lock(mutex_);
            ++traffic_.packetsSent;
            // The number is read back from the packet, so an out-of-sequence packet is logged with
            // the number it actually carries.
            traffic_.packetNumbersSent.push_back(bytes::GetU16LE(packet, 8));
            if (wrong) ++traffic_.wrongHeaders;
            if (outOfSequence) ++traffic_.outOfSequence;
        }
        changed_.notify_all();
        // Only normal packets are trickled; the close fault sends its half in one piece.
        if (SendAll(fd, packet.data(), packet.size(), true) != Io::Ok) return;
    }
}

}  // namespace varnok::headsim
