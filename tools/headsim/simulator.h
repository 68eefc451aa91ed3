#pragma once
// The simulated sonar head as a TCP server: one client at a time, one packet
// for every switch command that asks for one, with optional injected faults.
//
// Framing: a command is a 128-byte header, followed by the 1024-byte settings
// block when it starts a ping. Only packet-0 headers can carry a block, but in
// overlapped exchange packet 0 is also asked for with a bare header right after
// the starting command, so the header alone cannot tell; the head looks at what
// follows (see BlockFollows). A starting command with the overlapped flag
// triggers a ping and is not answered; the bare requests after it are answered
// with the ping triggered one starting command earlier on this connection (the
// first time, with its own). Every other command is answered with one packet.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tools/headsim/ping.h"

namespace varnok::headsim {

// Every fault fires once per simulator run. Packet counts run over all
// connections; the first packet sent is packet 1.
struct FaultPlan {
    int stallAfterPackets = 0;      // > 0: after this many packets the connection goes silent
    int closeAfterPackets = 0;      // > 0: after this many packets, half of the next one, then close
    int wrongHeaderAtPacket = 0;    // > 0: this packet says 'Q','M','K','X'
    int outOfSequenceAtPacket = 0;  // > 0: this packet carries the requested number + 1
    int trickleBytes = 0;           // > 0: every packet goes out in pieces of this many bytes
    int trickleDelayMs = 10;        // pause between the pieces
    double refuseSeconds = 0.0;     // connections are refused this long after Start
};

struct Config {
    std::string address = "127.0.0.1";
    uint16_t port = 4040;  // 0: any free port
    HeadModel head;
    FaultPlan faults;
    // Answer packet 0 of a ping no sooner than the two-way travel time of its
    // window after the command that started it, as a real head. Off by
    // default here so the tests' pings stay fast; varnok-headsim turns it on.
    bool waitTravelTime = false;
    // Unix time in seconds for the vessel's pose; empty: the computer clock.
    std::function<double()> unixSeconds;
    std::function<void(const std::string&)> log;  // diagnostics; silent when empty
};

struct CommandRecord {
    int connection = 0;  // 1 for the first client
    int length = 0;      // 128 or 1152
    uint16_t packetNumber = 0;
    bool overlapped = false;  // block flag bit 0, for 1152-byte commands
    bool answered = false;
};

struct Traffic {
    std::vector<CommandRecord> commands;
    std::vector<uint16_t> packetNumbersSent;  // as written into each packet, in order
    int packetsSent = 0;  // counted as each packet starts to go out
    int connections = 0;
    int connectionsEnded = 0;  // served connections that are over: their commands are all counted
    int pingsStarted = 0;
    int badCommands = 0;  // data that was not a command header; the connection was closed
    int stalls = 0;
    int closes = 0;
    int wrongHeaders = 0;
    int outOfSequence = 0;
};

class Simulator {
public:
    explicit Simulator(Config config);
    ~Simulator();
    Simulator(const Simulator&) = delete;
    Simulator& operator=(const Simulator&) = delete;

    // Binds and starts serving; returns the bound port. Throws std::runtime_error
    // when the address cannot be used.
    uint16_t Start();
    void Stop();
    // Ends a refusal (`refuseSeconds`) at once: connections are taken from now on.
    void AcceptNow();
    uint16_t Port() const { return port_; }

    Traffic GetTraffic() const;
    // Waits until `done` holds for the traffic or the time is up; returns whether it held.
    bool WaitFor(const std::function<bool(const Traffic&)>& done, std::chrono::milliseconds timeout) const;

private:
    enum class Io { Ok, Closed, Stopped, Failed };

    void Run();
    void Serve(int fd, int connection);
    Io ReadExact(int fd, uint8_t* data, size_t size);
    Io SendAll(int fd, const uint8_t* data, size_t size, bool trickle);
    std::optional<bool> BlockFollows(int fd, bool headerOnlyExpected);
    bool WaitWake(int timeoutMs);  // true when Stop was asked
    // Waits until `when`; true when Stop was asked meanwhile.
    bool WaitUntil(std::chrono::steady_clock::time_point when);
    // Seconds since the scenario's start position, for the vessel's pose.
    double ScenarioSeconds() const;
    std::shared_ptr<const Ping> MakePing(const PingSettings& settings, double secondsAhead);
    void Drain(int fd);
    void Log(const std::string& text) const;

    Config config_;
    uint16_t port_ = 0;
    int listenFd_ = -1;
    int wakeRead_ = -1;
    int wakeWrite_ = -1;
    bool listening_ = false;
    std::atomic<bool> refusing_{false};
    std::thread thread_;

    // Head state; only the server thread touches it.
    CommandHeader lastHeader_;
    CommandBlock lastBlock_;
    uint64_t pingIndex_ = 0;
    std::shared_ptr<const Ping> servePing_;
    std::chrono::steady_clock::time_point serveReadyAt_{};
    // End of the newest ping's listening time: one ping in the water at a time.
    std::chrono::steady_clock::time_point echoesEndAt_{};
    double startUnixSeconds_ = 0.0;
    bool stallFired_ = false;
    bool closeFired_ = false;

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    Traffic traffic_;
};

}  // namespace varnok::headsim
