#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "engine/acquisition.h"
#include "state/sonar_model.h"
#include "engine/apply_range_frequency.h"
#include "state/sonar_state.h"
#include "link/switch_command.h"
#include "loopback_state.h"
#include "tools/headsim/simulator.h"

namespace varnok {
namespace {

using namespace std::chrono_literals;

// Waits for a condition; fails after a generous bound only when it never holds.
bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = 10s) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

constexpr double kClockStart = 100.0;

// The engine's monotonic clock, moved by the test; counts its reads.
struct ManualClock {
    std::atomic<double> now{kClockStart};
    std::atomic<long> reads{0};
    double Read() {
        ++reads;
        return now.load();
    }
    // Waits until the clock has been read `count` more times.
    bool WaitForReads(long count) {
        const long seen = reads.load();
        return WaitUntil([this, seen, count] { return reads.load() >= seen + count; });
    }
};

// The engine's UTC clock, whose second the test sets; counts its reads.
struct ManualUtc {
    std::atomic<int> second{0};
    std::atomic<long> reads{0};
    UtcTime Read() {
        ++reads;
        UtcTime t{2026, 12, 14, 10, 0, 0, 0};
        t.Second = second.load();
        return t;
    }
    bool WaitForReads(long count) {
        const long seen = reads.load();
        return WaitUntil([this, seen, count] { return reads.load() >= seen + count; });
    }
};

// A live state pointed at a simulator on a free loopback port.
struct LinkFixture {
    explicit LinkFixture(headsim::FaultPlan faults = {}, int overlapped = 0, int reduced = 0) {
        headsim::Config config;
        config.address = "127.0.0.1";
        config.port = 0;
        config.faults = faults;
        simulator = std::make_unique<headsim::Simulator>(config);
        const uint16_t port = simulator->Start();

        state = std::make_unique<SonarState>();
        state->host = host.MakeHost();
        LoadFactoryValues(*state);
        testing_loopback::UseLoopback(*state, port);
        state->settings.OverlappedIO = overlapped;
        state->settings.ReducedEthernetThroughputEnable = reduced;
        ForceApplyRangeAndFrequency(*state, float(state->settings.Frequency));
    }
    ~LinkFixture() {
        StopAcquisition(*state);
        simulator->Stop();
    }

    // Polls a condition on the state under its lock.
    bool WaitForState(const std::function<bool(const SonarState&)>& done, std::chrono::milliseconds timeout) {
        const auto end = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < end) {
            {
                std::lock_guard<std::mutex> guard(state->Lock);
                if (done(*state)) return true;
            }
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }

    bool WaitForPings(long count, std::chrono::milliseconds timeout = 10s) {
        return WaitForState([count](const SonarState& s) { return s.link.PingsCompleted >= count; }, timeout);
    }

    RecordingHost host;
    std::unique_ptr<headsim::Simulator> simulator;
    std::unique_ptr<SonarState> state;
};

TEST(Link, NormalExchangeCompletesPingsOfTheExpectedRecordLength) {
    LinkFixture f;
    StartAcquisition(*f.state);
    ASSERT_TRUE(f.WaitForPings(3));
    std::lock_guard<std::mutex> guard(f.state->Lock);
    // Command and block, packet 0, then three packets each behind its header.
    EXPECT_EQ(f.state->exchange.PingRecordLength, 1152 + 8676 + 3 * (128 + 8676));
    EXPECT_EQ(f.state->exchange.PingRecordLength, 36240);
    EXPECT_EQ(f.state->exchange.PacketSequenceErrors, 0);
    EXPECT_EQ(f.state->link.Connected, 1);
    EXPECT_TRUE(f.host.messages.empty());
}

TEST(Link, OverlappedExchangeCompletesPingsAndSendsTheNextCommandFirst) {
    LinkFixture f({}, 1);
    StartAcquisition(*f.state);
    ASSERT_TRUE(f.WaitForPings(3));
    {
        std::lock_guard<std::mutex> guard(f.state->Lock);
        // Packet 0 is requested by a header of its own after the full command.
        EXPECT_EQ(f.state->exchange.PingRecordLength, 1152 + 4 * (128 + 8676));
    }
    const auto traffic = f.simulator->GetTraffic();
    ASSERT_GE(traffic.commands.size(), 10u);
    int fullCommands = 0;
    for (const auto& c : traffic.commands) {
        if (c.length != 1152) continue;
        ++fullCommands;
        EXPECT_EQ(c.packetNumber, 0);
        EXPECT_TRUE(c.overlapped);
    }
    EXPECT_GE(fullCommands, 3);
}

TEST(Link, ReducedThroughputPingsDecode) {
    LinkFixture f({}, 0, 1);
    StartAcquisition(*f.state);
    ASSERT_TRUE(f.WaitForPings(2));
    std::lock_guard<std::mutex> guard(f.state->Lock);
    EXPECT_EQ(f.state->exchange.PacketSize, 2892);
    EXPECT_EQ(f.state->exchange.LastPacketIndex, 12);
    EXPECT_EQ(f.state->exchange.PingRecordLength, 1152 + 2892 + 12 * (128 + 2892));
    EXPECT_GE(f.state->link.PingsDecoded, 2);
}

TEST(Link, OutOfSequencePacketRestartsThePingWithAFullCommand) {
    headsim::FaultPlan faults;
    faults.outOfSequenceAtPacket = 3;  // the third packet carries a wrong number
    LinkFixture f(faults);
    StartAcquisition(*f.state);
    ASSERT_TRUE(f.WaitForPings(2));
    {
        std::lock_guard<std::mutex> guard(f.state->Lock);
        EXPECT_EQ(f.state->exchange.PacketSequenceErrors, 1);
    }
    const auto traffic = f.simulator->GetTraffic();
    ASSERT_GE(traffic.commands.size(), 4u);
    EXPECT_EQ(traffic.commands[2].packetNumber, 2);  // answered with number 3
    EXPECT_EQ(traffic.commands[3].length, 1152);
    EXPECT_EQ(traffic.commands[3].packetNumber, 0);
    EXPECT_EQ(traffic.connections, 2);  // the probe, then the link itself
}

TEST(Link, WrongHeaderPacketIsDroppedAndRequestedAgain) {
    headsim::FaultPlan faults;
    faults.wrongHeaderAtPacket = 2;
    LinkFixture f(faults);
    StartAcquisition(*f.state);
    ASSERT_TRUE(f.WaitForPings(2));
    const auto traffic = f.simulator->GetTraffic();
    ASSERT_GE(traffic.commands.size(), 3u);
    EXPECT_EQ(traffic.commands[1].packetNumber, 1);
    EXPECT_EQ(traffic.commands[2].packetNumber, 1);
    EXPECT_EQ(traffic.commands[2].length, 128);
    std::lock_guard<std::mutex> guard(f.state->Lock);
    EXPECT_EQ(f.state->exchange.PacketSequenceErrors, 0);
    EXPECT_EQ(f.state->exchange.PingRecordLength, 36240);
}

TEST(Link, StalledHeadIsDroppedAfterThreeSecondsAndReconnected) {
    headsim::FaultPlan faults;
    faults.stallAfterPackets = 6;
    LinkFixture f(faults);
    auto clock = std::make_shared<ManualClock>();
    f.state->timing.Clock = [clock] { return clock->Read(); };
    StartAcquisition(*f.state);
    ASSERT_TRUE(f.simulator->WaitFor([](const headsim::Traffic& t) { return t.stalls == 1; }, 10s));
    // Once the thread waits for the packet that never comes, only that wait reads the clock.
    ASSERT_TRUE(WaitUntil([&f] { return f.state->link.Receiving.load() == 1; }));

    clock->now = kClockStart + 2.9;
    ASSERT_TRUE(clock->WaitForReads(3));
    EXPECT_EQ(f.simulator->GetTraffic().connections, 2);  // the probe and the link: still the first link
    EXPECT_EQ(f.state->link.Connected.load(), 1);

    clock->now = kClockStart + 3.0;
    // Each connect is a probe followed by the link itself.
    ASSERT_TRUE(f.simulator->WaitFor([](const headsim::Traffic& t) { return t.connections >= 4; }, 10s));
    const long before = f.state->link.PingsCompleted;
    EXPECT_TRUE(f.WaitForPings(before + 2));
}

TEST(Link, HoldStopsAllTrafficAndReleaseResumes) {
    LinkFixture f;
    StartAcquisition(*f.state);
    ASSERT_TRUE(f.WaitForPings(2));
    f.state->Hold = 1;
    std::this_thread::sleep_for(300ms);
    const size_t held = f.simulator->GetTraffic().commands.size();
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(f.simulator->GetTraffic().commands.size(), held);
    f.state->Hold = 0;
    EXPECT_TRUE(f.simulator->WaitFor([held](const headsim::Traffic& t) { return t.commands.size() > held + 4; }, 3s));
}

TEST(Link, UnreachableHeadIsProbedOncePerSecond) {
    headsim::FaultPlan faults;
    faults.refuseSeconds = 3600.0;  // until the test lets the head accept
    LinkFixture f(faults);
    auto utc = std::make_shared<ManualUtc>();
    f.state->timing.UtcNow = [utc] { return utc->Read(); };
    StartAcquisition(*f.state);
    auto phase = [&f] {
        std::lock_guard<std::mutex> guard(f.state->Lock);
        return f.state->link.NoConnectionPhase;
    };
    ASSERT_TRUE(f.WaitForState([](const SonarState& s) { return s.link.NoConnectionPhase >= 1; }, 20s));
    // However often the thread looks at the clock within one second, it makes one attempt.
    ASSERT_TRUE(utc->WaitForReads(5));
    EXPECT_EQ(phase(), 1);
    for (int second = 1; second <= 3; ++second) {
        utc->second = second;
        ASSERT_TRUE(f.WaitForState([second](const SonarState& s) { return s.link.NoConnectionPhase >= 1 + second; }, 20s));
        ASSERT_TRUE(utc->WaitForReads(5));
        EXPECT_EQ(phase(), 1 + second);
    }
    EXPECT_EQ(f.state->link.Connected.load(), 0);
    f.simulator->AcceptNow();
    // An attempt that comes before the head listens again is followed by one
    // in each later second, so the seconds go on until a ping arrives.
    bool pinged = false;
    for (int second = 4; second < 20 && !pinged; ++second) {
        utc->second = second;
        ASSERT_TRUE(f.WaitForState(
            [second](const SonarState& s) { return s.link.NoConnectionPhase >= 1 + second || s.link.Connected; }, 20s));
        pinged = f.WaitForPings(1, 2s);
    }
    EXPECT_TRUE(pinged);
}

}  // namespace
}  // namespace varnok
