#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <map>
#include <optional>
#include <set>
#include <memory>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "core/byte_order.h"
#include "state/sonar_model.h"
#include "state/sonar_state.h"
#include "core/timing.h"
#include "engine/acquisition.h"
#include "engine/apply_range_frequency.h"
#include "loopback_state.h"
#include "formats/qgk_record.h"
#include "engine/recorder.h"
#include "tests/support/qgk_test_support.h"
#include "tools/headsim/command.h"
#include "tools/headsim/ping.h"
#include "tools/headsim/simulator.h"

namespace varnok {
namespace {

using namespace std::chrono_literals;

// A UTC clock that moves 7 ms on every read, from 14 Dec 2026 10:00:00.
UtcTime FakeUtc(long reads) {
    const long ms = reads * 7;
    UtcTime t{2026, 12, 14, 10, 0, 0, 0};
    t.Millisecond = int(ms % 1000);
    t.Second = int(ms / 1000 % 60);
    t.Minute = int(ms / 60000 % 60);
    t.Hour = 10 + int(ms / 3600000);
    return t;
}

std::string Digits(const std::array<char, 18>& d) { return std::string(d.begin(), d.end()); }

struct TimeCase {
    const char* name;
    int overlapped;
    int avgFilter;        // averaging and the lagging filter push the record's
    int profileFilter;    // time stamp further back than the pings made so far
};

class LiveRecordTime : public ::testing::TestWithParam<TimeCase> {};

// Every record of a live recording carries the time of a ping's starting
// command, the first one that of the first ping, in both exchanges and with the
// largest lag; never an entry no ping filled.
TEST_P(LiveRecordTime, EveryRecordCarriesTheTimeOfAPingStart) {
    const TimeCase& c = GetParam();
    headsim::Config config;
    config.port = 0;
    headsim::Simulator simulator(config);
    const uint16_t port = simulator.Start();

    auto state = std::make_unique<SonarState>();
    RecordingHost host;
    state->host = host.MakeHost();
    LoadFactoryValues(*state);
    testing_loopback::UseLoopback(*state, port);
    state->settings.RunMode = 0;
    state->settings.OverlappedIO = c.overlapped;
    state->settings.AvgFilter = c.avgFilter;
    state->settings.AvgFilterIndex = 7;
    state->settings.ProfilePointDetection = 1;
    state->settings.ProfilePointFilter = c.profileFilter;
    state->settings.DataOutputType = 0;

    // Reads made while the link is up are the ping starts' (the acquisition
    // thread is the only reader then).
    long reads = 0;
    std::vector<std::string> pingStarts;
    SonarState* s = state.get();
    state->timing.UtcNow = [&reads, &pingStarts, s] {
        const UtcTime t = FakeUtc(reads++);
        if (s->link.Connected) pingStarts.push_back(Digits(RecordTimeStampDigits(MakeTimeStamp(t))));
        return t;
    };
    ForceApplyRangeAndFrequency(*state, float(state->settings.Frequency));

    testing_qgk::TempDir dir;
    const std::string path = dir.File("live.qgk");
    ASSERT_TRUE(BeginRecording(*state, path));
    StartAcquisition(*state);
    const auto end = std::chrono::steady_clock::now() + 30s;
    auto decoded = [&] {
        std::lock_guard<std::mutex> guard(state->Lock);
        return state->link.PingsDecoded.load();
    };
    while (decoded() < 6 && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(20ms);
    StopAcquisition(*state);
    simulator.Stop();
    ASSERT_GE(state->link.PingsDecoded.load(), 6);
    ASSERT_GE(state->timing.PingLag, c.overlapped + (c.avgFilter ? 3 : 0) + (c.profileFilter == 2 ? 1 : 0));
    StopRecording(*state, StopCause::User);

    const std::vector<uint8_t> file = testing_qgk::ReadBytes(path);
    std::vector<std::string> stamps;
    size_t at = 0;
    while (at + kHeaderBlockLength <= file.size()) {
        const RecordHeader h =
            ParseRecordHeader(std::span<const uint8_t, kHeaderBlockLength>(file.data() + at, kHeaderBlockLength));
        ASSERT_GT(h.RecordLength, 0u);
        stamps.push_back(std::string(h.TimeStamp.begin(), h.TimeStamp.end()));
        at += h.RecordLength;
    }
    EXPECT_EQ(at, file.size());
    ASSERT_GE(stamps.size(), 5u);
    ASSERT_FALSE(pingStarts.empty());
    EXPECT_EQ(stamps.front(), pingStarts.front()) << "the first record has the first ping's time";
    for (size_t i = 0; i < stamps.size(); ++i) {
        EXPECT_EQ(stamps[i].substr(0, 8), "14122026") << "record " << i << ": " << stamps[i];
        EXPECT_NE(std::find(pingStarts.begin(), pingStarts.end(), stamps[i]), pingStarts.end())
            << "record " << i << ": " << stamps[i];
        if (i > 0) {
            EXPECT_GE(stamps[i], stamps[i - 1]) << "record " << i;
        }
    }
}

// Which of the simulator's pings a recorded return holds, told by its sample
// bytes (each ping has its own noise): the head's own numbering, not the
// program's.
class PingIdentifier {
public:
    explicit PingIdentifier(const headsim::HeadModel& model) : model_(model) {}

    std::optional<uint64_t> Identify(std::span<const uint8_t> returnBlock, bool overlapped, uint64_t upTo) {
        constexpr size_t kCompared = 512;
        const size_t packet0 = size_t(kCommandSize) + (overlapped ? kCommandHeaderSize : 0);
        const size_t samples = packet0 + size_t(headsim::kPingHeaderEnd);
        if (returnBlock.size() < samples + kCompared) return std::nullopt;
        headsim::CommandHeader header;
        if (!headsim::ParseCommandHeader(returnBlock.first(kCommandHeaderSize), header)) return std::nullopt;
        const headsim::CommandBlock block =
            headsim::ParseCommandBlock(returnBlock.subspan(kCommandHeaderSize, kCommandBlockSize));
        std::optional<uint64_t> found;
        for (uint64_t k = 0; k <= upTo; ++k) {
            auto& prefix = prefixes_[k];
            if (prefix.empty()) {
                const auto packets = headsim::BuildPingPackets(model_, header, block, k);
                prefix.assign(packets.at(0).begin() + headsim::kPingHeaderEnd,
                              packets.at(0).begin() + headsim::kPingHeaderEnd + std::ptrdiff_t(kCompared));
            }
            if (std::equal(prefix.begin(), prefix.end(), returnBlock.begin() + std::ptrdiff_t(samples))) {
                EXPECT_FALSE(found) << "two pings with the same samples";
                found = k;
            }
        }
        return found;
    }

private:
    headsim::HeadModel model_;
    std::map<uint64_t, std::vector<uint8_t>> prefixes_;
};

// Each record carries the time at which the command that started its ping went
// to the head, found from the head's side: the simulator's ping count at every
// clock read, and the ping the record's samples came from.
TEST_P(LiveRecordTime, EachRecordCarriesTheExchangeTimeOfThePingItHolds) {
    const TimeCase& c = GetParam();
    headsim::Config config;
    config.port = 0;
    headsim::Simulator simulator(config);
    const uint16_t port = simulator.Start();

    auto state = std::make_unique<SonarState>();
    RecordingHost host;
    state->host = host.MakeHost();
    LoadFactoryValues(*state);
    testing_loopback::UseLoopback(*state, port);
    state->settings.RunMode = 0;
    state->settings.OverlappedIO = c.overlapped;
    state->settings.AvgFilter = c.avgFilter;
    state->settings.AvgFilterIndex = 5;
    state->settings.ProfilePointDetection = 1;
    state->settings.ProfilePointFilter = c.profileFilter;
    state->settings.DataOutputType = 0;

    // The last read before the head has started ping k is the start of ping k:
    // the program reads the clock just before it sends the starting command.
    long reads = 0;
    std::map<uint64_t, std::string> startOf;
    SonarState* s = state.get();
    state->timing.UtcNow = [&reads, &startOf, &simulator, s] {
        const UtcTime t = FakeUtc(reads++);
        if (s->link.Connected)
            startOf[uint64_t(simulator.GetTraffic().pingsStarted)] = Digits(RecordTimeStampDigits(MakeTimeStamp(t)));
        return t;
    };
    ForceApplyRangeAndFrequency(*state, float(state->settings.Frequency));

    testing_qgk::TempDir dir;
    const std::string path = dir.File("live.qgk");
    ASSERT_TRUE(BeginRecording(*state, path));
    StartAcquisition(*state);
    const auto end = std::chrono::steady_clock::now() + 30s;
    auto decoded = [&] {
        std::lock_guard<std::mutex> guard(state->Lock);
        return state->link.PingsDecoded.load();
    };
    while (decoded() < 8 && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(20ms);
    StopAcquisition(*state);
    simulator.Stop();
    ASSERT_GE(state->link.PingsDecoded.load(), 8);
    StopRecording(*state, StopCause::User);
    const uint64_t started = uint64_t(simulator.GetTraffic().pingsStarted);

    const std::vector<uint8_t> file = testing_qgk::ReadBytes(path);
    PingIdentifier identify(config.head);
    size_t at = 0;
    int records = 0;
    while (at + kHeaderBlockLength <= file.size()) {
        const RecordHeader h =
            ParseRecordHeader(std::span<const uint8_t, kHeaderBlockLength>(file.data() + at, kHeaderBlockLength));
        ASSERT_GT(h.RecordLength, 0u);
        ASSERT_LE(at + h.RecordLength, file.size());
        const std::string stamp(h.TimeStamp.begin(), h.TimeStamp.end());
        const auto returnBlock = std::span<const uint8_t>(file.data() + at + h.ReturnOffset, h.ReturnLength);
        const std::optional<uint64_t> ping = identify.Identify(returnBlock, c.overlapped == 1, started);
        ASSERT_TRUE(ping) << "record " << records << ": samples of no ping";
        ASSERT_TRUE(startOf.count(*ping)) << "record " << records << ": ping " << *ping;
        EXPECT_EQ(stamp, startOf[*ping]) << "record " << records << " holds ping " << *ping;
        at += h.RecordLength;
        ++records;
    }
    EXPECT_GE(records, 7);
}

// Each record begins with the command that started the ping whose return it
// holds: the start gain changes at every ping start, and the head echoes in
// its ping header the gain of the command it pinged on.
TEST_P(LiveRecordTime, EachRecordHoldsTheCommandOfItsPing) {
    const TimeCase& c = GetParam();
    headsim::Config config;
    config.port = 0;
    headsim::Simulator simulator(config);
    const uint16_t port = simulator.Start();

    auto state = std::make_unique<SonarState>();
    RecordingHost host;
    state->host = host.MakeHost();
    LoadFactoryValues(*state);
    testing_loopback::UseLoopback(*state, port);
    state->settings.RunMode = 0;
    state->settings.OverlappedIO = c.overlapped;
    state->settings.AvgFilter = c.avgFilter;
    state->settings.AvgFilterIndex = 5;
    state->settings.ProfilePointDetection = 1;
    state->settings.ProfilePointFilter = c.profileFilter;
    state->settings.DataOutputType = 0;
    // The clock is read just before every starting command is built.
    long reads = 0;
    SonarState* s = state.get();
    state->timing.UtcNow = [&reads, s] {
        s->settings.Gain = 10 + int(reads % 9);
        return FakeUtc(reads++);
    };
    ForceApplyRangeAndFrequency(*state, float(state->settings.Frequency));

    testing_qgk::TempDir dir;
    const std::string path = dir.File("live.qgk");
    ASSERT_TRUE(BeginRecording(*state, path));
    StartAcquisition(*state);
    const auto end = std::chrono::steady_clock::now() + 30s;
    auto decoded = [&] {
        std::lock_guard<std::mutex> guard(state->Lock);
        return state->link.PingsDecoded.load();
    };
    while (decoded() < 8 && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(20ms);
    StopAcquisition(*state);
    simulator.Stop();
    ASSERT_GE(state->link.PingsDecoded.load(), 8);
    StopRecording(*state, StopCause::User);

    constexpr size_t kBlockGain = size_t(kCommandHeaderSize) + 44;
    constexpr size_t kEchoedGain = 168;  // in packet 0
    const size_t packet0 = size_t(kCommandSize) + (c.overlapped == 1 ? size_t(kCommandHeaderSize) : 0);
    const std::vector<uint8_t> file = testing_qgk::ReadBytes(path);
    size_t at = 0;
    int records = 0;
    std::vector<int> gains;
    while (at + kHeaderBlockLength <= file.size()) {
        const RecordHeader h =
            ParseRecordHeader(std::span<const uint8_t, kHeaderBlockLength>(file.data() + at, kHeaderBlockLength));
        ASSERT_GT(h.RecordLength, 0u);
        ASSERT_LE(at + h.RecordLength, file.size());
        ASSERT_GT(h.ReturnLength, packet0 + kEchoedGain + 2);
        const auto rb = std::span<const uint8_t>(file.data() + at + h.ReturnOffset, h.ReturnLength);
        const int commanded = bytes::GetI16LE(rb, kBlockGain);
        EXPECT_EQ(commanded, bytes::GetI16LE(rb, packet0 + kEchoedGain)) << "record " << records;
        gains.push_back(commanded);
        at += h.RecordLength;
        ++records;
    }
    EXPECT_GE(records, 7);
    // The gains did change from ping to ping.
    EXPECT_GT(std::set<int>(gains.begin(), gains.end()).size(), 3u);
}

INSTANTIATE_TEST_SUITE_P(Exchanges, LiveRecordTime,
                         ::testing::Values(TimeCase{"Normal", 0, 0, 0}, TimeCase{"Overlapped", 1, 0, 0},
                                           TimeCase{"NormalLagging", 0, 1, 2},
                                           TimeCase{"OverlappedLagging", 1, 1, 2}),
                         [](const ::testing::TestParamInfo<TimeCase>& info) { return info.param.name; });

}  // namespace
}  // namespace varnok
