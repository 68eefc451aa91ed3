// Live against a head that takes the sound's time (the simulator on the demo
// vessel, answering after the two-way travel time): at short, middle and long
// range the program records every ping the head made, numbered without a gap.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "engine/acquisition.h"
#include "engine/apply_range_frequency.h"
#include "engine/recorder.h"
#include "formats/qgk_record.h"
#include "loopback_state.h"
#include "state/sonar_model.h"
#include "state/sonar_state.h"
#include "tests/support/qgk_test_support.h"
#include "tools/headsim/simulator.h"

namespace varnok {
namespace {

using namespace std::chrono_literals;

struct KeepUpCase {
    const char* name;
    int rangeIndex;  // 2: 5 m, 5: 30 m, 10: 100 m
    int overlapped;
    int pings;  // recorded before stopping
};

class LiveKeepUp : public ::testing::TestWithParam<KeepUpCase> {};

TEST_P(LiveKeepUp, EveryPingTheHeadMadeIsRecordedWithoutAGap) {
    const KeepUpCase& k = GetParam();
    headsim::Config config;
    config.port = 0;
    config.waitTravelTime = true;
    scenario::Scenario vessel;
    vessel.seabed.Depth = 12.0;
    vessel.head.Z = 1.0;
    config.head.vessel = vessel;
    headsim::Simulator simulator(config);
    const uint16_t port = simulator.Start();

    auto state = std::make_unique<SonarState>();
    RecordingHost host;
    state->host = host.MakeHost();
    LoadFactoryValues(*state);
    testing_loopback::UseLoopback(*state, port);
    state->settings.RunMode = 0;
    state->settings.Range = k.rangeIndex;
    state->settings.OverlappedIO = k.overlapped;
    state->settings.ProfilePointDetection = 1;
    state->settings.DataOutputType = 0;
    ForceApplyRangeAndFrequency(*state, float(state->settings.Frequency));

    testing_qgk::TempDir dir;
    const std::string path = dir.File("keep_up.qgk");
    ASSERT_TRUE(BeginRecording(*state, path));
    StartAcquisition(*state);
    const auto end = std::chrono::steady_clock::now() + 60s;
    while (state->link.PingsDecoded.load() < k.pings && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(10ms);
    StopAcquisition(*state);
    simulator.Stop();
    StopRecording(*state, StopCause::User);
    ASSERT_GE(state->link.PingsDecoded.load(), k.pings);
    const float rangeMeters = state->range.RangeMeters;

    const std::vector<uint8_t> file = testing_qgk::ReadBytes(path);
    std::vector<uint32_t> numbers;
    size_t at = 0;
    while (at + kHeaderBlockLength <= file.size()) {
        const RecordHeader h =
            ParseRecordHeader(std::span<const uint8_t, kHeaderBlockLength>(file.data() + at, kHeaderBlockLength));
        ASSERT_GT(h.RecordLength, 0u);
        EXPECT_FLOAT_EQ(h.RangeMeters, rangeMeters);
        numbers.push_back(h.PingNumber);
        at += h.RecordLength;
    }
    EXPECT_EQ(at, file.size());
    ASSERT_GE(numbers.size(), size_t(k.pings) - 1);
    for (size_t i = 1; i < numbers.size(); ++i) ASSERT_EQ(numbers[i], numbers[i - 1] + 1) << "record " << i;
    // Every ping the head started is in the file, but the ones still in flight
    // at the stop (one, or two in overlapped exchange).
    const int started = simulator.GetTraffic().pingsStarted;
    EXPECT_LE(started - int(numbers.size()), 1 + k.overlapped) << started << " pings started";
    EXPECT_GE(started, int(numbers.size()));
}

INSTANTIATE_TEST_SUITE_P(Ranges, LiveKeepUp,
                         ::testing::Values(KeepUpCase{"range5", 2, 0, 40}, KeepUpCase{"range30", 5, 0, 20},
                                           KeepUpCase{"range100", 10, 0, 10},
                                           KeepUpCase{"range30_overlapped", 5, 1, 20}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace varnok
