// A live recording split every few pings while the sync of every closed file
// takes as long as that of a full 100 MB file on a slow disk: the pings go on
// across every split.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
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

// Milliseconds of the day of a record's "ddmmyyyyhhmmssmmm0" time stamp.
long StampMs(const std::array<char, 18>& t) {
    const auto n = [&](size_t at, size_t len) { return std::stol(std::string(t.data() + at, len)); };
    return ((n(8, 2) * 60 + n(10, 2)) * 60 + n(12, 2)) * 1000 + n(14, 3);
}

// The time stamps of the records of one file.
std::vector<long> Stamps(const std::string& path) {
    const std::vector<uint8_t> file = testing_qgk::ReadBytes(path);
    std::vector<long> stamps;
    size_t at = 0;
    while (at + kHeaderBlockLength <= file.size()) {
        const RecordHeader h =
            ParseRecordHeader(std::span<const uint8_t, kHeaderBlockLength>(file.data() + at, kHeaderBlockLength));
        if (h.RecordLength == 0) break;
        stamps.push_back(StampMs(h.TimeStamp));
        at += h.RecordLength;
    }
    return stamps;
}

TEST(SplitGap, NoPingWaitsForTheSyncOfTheFileJustSplit) {
    headsim::Config config;
    config.port = 0;
    // Packets in pieces with pauses: a ping period of tens of milliseconds,
    // long beside the scheduler's hiccups on a loaded machine.
    config.faults.trickleBytes = 4096;
    config.faults.trickleDelayMs = 5;
    headsim::Simulator simulator(config);
    const uint16_t port = simulator.Start();

    testing_qgk::TempDir dir;
    auto state = std::make_unique<SonarState>();
    RecordingHost host;
    state->host = host.MakeHost();
    LoadFactoryValues(*state);
    testing_loopback::UseLoopback(*state, port);
    state->settings.RunMode = 0;
    state->settings.AutoFilename = 1;
    state->settings.MaximumFilesize = 1;  // 1 024 000 bytes: a split every few pings
    state->recording.recorder.StartDirectory = dir.Path();
    state->recording.recorder.SyncFile = [](int fd) {
        std::this_thread::sleep_for(400ms);
        return ::fsync(fd);
    };
    ForceApplyRangeAndFrequency(*state, float(state->settings.Frequency));
    {
        std::lock_guard<std::mutex> guard(state->Lock);
        StartRecording(*state);
        ASSERT_TRUE(state->recording.recorder.RecordingOn);
    }
    StartAcquisition(*state);
    const auto files = [&] {
        std::lock_guard<std::mutex> guard(state->Lock);
        return testing_qgk::FileNames(dir.Path()).size();
    };
    const auto end = std::chrono::steady_clock::now() + 120s;
    // One more than needed: the newest file may hold no ping yet when the
    // recording stops, and a file no ping reached is removed.
    while (files() < 7 && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(20ms);
    {
        std::lock_guard<std::mutex> guard(state->Lock);
        StopRecording(*state, StopCause::User);
    }
    StopAcquisition(*state);
    simulator.Stop();
    FinishClosingRecordings(*state);

    const std::vector<std::string> names = testing_qgk::FileNames(dir.Path());
    ASSERT_GE(names.size(), 6u);
    std::vector<long> stamps;
    std::vector<size_t> splits;  // index of the first record of every later file
    for (const std::string& name : names) {
        const std::vector<long> file = Stamps(dir.File(name));
        if (file.empty()) continue;
        if (!stamps.empty()) splits.push_back(stamps.size());
        stamps.insert(stamps.end(), file.begin(), file.end());
    }
    ASSERT_GE(splits.size(), 4u);
    ASSERT_GE(stamps.size(), 12u);
    std::vector<long> gaps;
    for (size_t i = 1; i < stamps.size(); ++i) gaps.push_back(stamps[i] - stamps[i - 1]);
    std::vector<long> sorted = gaps;
    std::sort(sorted.begin(), sorted.end());
    const long period = sorted[sorted.size() / 2];
    ASSERT_GT(period, 0);
    RecordProperty("PingPeriodMs", int(period));
    // A record carries the time of a ping `PingLag` pings older than the one
    // that wrote it: a ping held up by a split shows within that many records.
    const size_t lag = size_t(std::max(state->timing.PingLag, 0));
    for (size_t split : splits) {
        for (size_t i = split; i <= split + lag && i < stamps.size(); ++i)
            EXPECT_LE(stamps[i] - stamps[i - 1], 2 * period) << "gap " << stamps[i] - stamps[i - 1]
                << "record " << i << " after the split at record " << split << "; ping period " << period << " ms";
    }
}

}  // namespace
}  // namespace varnok
