// Pings recorded live from the simulator and played back from the .QGK file go
// through the same pipeline: once the averaging and tracking histories have
// filled, playback gives each ping the profile points that were sent live.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <map>
#include <memory>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "tests/support/qgk_test_support.h"
#include "engine/playback_step.h"
#include "engine/acquisition.h"
#include "core/byte_order.h"
#include "state/sonar_model.h"
#include "engine/apply_range_frequency.h"
#include "state/sonar_state.h"
#include "loopback_socket.h"
#include "loopback_state.h"
#include "engine/batch_conversion.h"
#include "engine/ping_outputs.h"
#include "engine/playback.h"
#include "formats/qgk_record.h"
#include "engine/recorder.h"
#include "formats/s7p_output.h"
#include "engine/udp_output.h"
#include "tools/headsim/simulator.h"
#include "engine/outputs/s7p.h"

namespace varnok {
namespace {

using namespace std::chrono_literals;
using testing_qgk::ReadBytes;
using testing_qgk::TempDir;
using testing_udp::LoopbackSocket;

// Pings played before the compared ones: ping averaging, the profile filters
// and the along-track averaging all look back a few pings.
constexpr size_t kHistoryPings = 5;

// The profile settings both runs share: Profile display, point output.
void ProfileOutputSettings(SonarState& state) {
    Settings& s = state.settings;
    s.DisplayType = 3;
    s.ProfilePointDetection = 1;
    s.ProfileMinDepthBelowSonar = 0.5f;
    s.ProfileMaxDepthBelowSonar = 30.0f;
    s.DataOutputType = kDataOutputS7p;
    s.OverlappedIO = 0;
}

// Ping numbers of the records in file order.
std::vector<uint32_t> RecordedPingNumbers(const std::string& path) {
    std::vector<uint32_t> numbers;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return numbers;
    QgkWalk walk{fd, ::lseek(fd, 0, SEEK_END)};
    QgkItem item;
    while (NextQgkItem(walk, item)) {
        if (item.kind != QgkItem::Kind::Record) continue;
        std::array<uint8_t, kHeaderBlockLength> header{};
        if (::pread(fd, header.data(), header.size(), off_t(item.Offset)) != ssize_t(header.size())) break;
        numbers.push_back(ParseRecordHeader(header).PingNumber);
    }
    ::close(fd);
    return numbers;
}

// The records of an .S7P file, each as long as its length field says.
std::vector<std::vector<uint8_t>> S7pRecords(const std::vector<uint8_t>& file) {
    std::vector<std::vector<uint8_t>> records;
    for (size_t at = 0; at + kS7pHeaderLength <= file.size();) {
        const size_t length = bytes::GetU16BE(file, at + s7p::Length);
        if (length < size_t(kS7pHeaderLength) || at + length > file.size()) break;
        records.emplace_back(file.begin() + std::ptrdiff_t(at), file.begin() + std::ptrdiff_t(at + length));
        at += length;
    }
    return records;
}

TEST(RecordedReplay, PlaybackGivesTheProfilePointsSentLive) {
    TempDir dir;
    ASSERT_FALSE(dir.Path().empty());
    const std::string recording = dir.File("replay.qgk");

    // Live: the simulator's pings are recorded and their points sent to the receiver.
    std::map<uint32_t, std::vector<uint8_t>> live;  // by ping number
    {
        headsim::Config config;
        config.port = 0;
        config.head.scene.depthMeters = 15.0;
        headsim::Simulator simulator(config);
        const uint16_t sonarPort = simulator.Start();
        LoopbackSocket receiver;
        ASSERT_TRUE(receiver.Bound());

        auto state = std::make_unique<SonarState>();
        RecordingHost host;
        state->host = host.MakeHost();
        LoadFactoryValues(*state);
        testing_loopback::UseLoopback(*state, sonarPort, receiver.Port());
        ProfileOutputSettings(*state);
        ForceApplyRangeAndFrequency(*state, float(state->settings.Frequency));
        ASSERT_TRUE(OpenUdpChannel(*state));
        ASSERT_TRUE(BeginRecording(*state, recording));

        StartAcquisition(*state);
        const auto end = std::chrono::steady_clock::now() + 60s;
        while (live.size() < kHistoryPings + 8 && std::chrono::steady_clock::now() < end) {
            auto d = receiver.Receive(500ms);
            if (!d || d->size() < size_t(kS7pHeaderLength) || (*d)[2] != 'P') continue;
            live[bytes::GetU32BE(*d, s7p::PingNumber)] = std::move(*d);
        }
        StopAcquisition(*state);
        simulator.Stop();
        StopRecording(*state, StopCause::User);
        ASSERT_GE(live.size(), kHistoryPings + 8);
        ASSERT_TRUE(host.messages.empty());
    }

    // Playback of the recording through the same pipeline, the points into an .S7P file.
    const std::vector<uint32_t> recorded = RecordedPingNumbers(recording);
    ASSERT_GE(recorded.size(), kHistoryPings + 8);
    const std::string points = dir.File("replay.s7p");
    {
        auto state = std::make_unique<SonarState>();
        RecordingHost host;
        state->host = host.MakeHost();
        LoadFactoryValues(*state);
        ProfileOutputSettings(*state);
        state->settings.RunMode = 1;
        ASSERT_TRUE(OpenPlaybackFile(*state, recording));
        ASSERT_TRUE(OpenS7pFile(*state, points));
        int played = 0;
        for (PlaybackStep step; (step = RunPlaybackStep(*state)).read != RecordRead::EndOfFile;) {
            ASSERT_EQ(step.read, RecordRead::Play);
            EXPECT_TRUE(step.decoded) << "record " << played;
            ++played;
        }
        CloseS7pFile(*state);
        ClosePlayback(*state);
        EXPECT_EQ(size_t(played), recorded.size());
        EXPECT_TRUE(host.messages.empty());
    }
    const auto replayed = S7pRecords(ReadBytes(points));
    ASSERT_EQ(replayed.size(), recorded.size());

    int compared = 0, withPoints = 0;
    for (size_t i = kHistoryPings; i < replayed.size(); ++i) {
        const auto sent = live.find(recorded[i]);
        if (sent == live.end()) continue;  // recorded, but its datagram came after the receiver stopped
        SCOPED_TRACE("recorded ping " + std::to_string(recorded[i]) + ", record " + std::to_string(i));
        const std::vector<uint8_t>& a = sent->second;
        const std::vector<uint8_t>& b = replayed[i];
        EXPECT_EQ(bytes::GetU32BE(b, s7p::PingNumber), uint32_t(i + 1)) << "playback numbers its own output";
        ASSERT_EQ(b.size(), a.size());
        for (size_t field : {s7p::BeamCount, s7p::DataPoints, s7p::Range, s7p::SoundVelocity, s7p::Frequency})
            EXPECT_EQ(bytes::GetU16BE(b, field), bytes::GetU16BE(a, field)) << "header field at " << field;
        // Ranges of the points, then their intensities.
        EXPECT_TRUE(std::equal(a.begin() + kS7pHeaderLength, a.end(), b.begin() + kS7pHeaderLength));
        ++compared;
        int beamsWithPoint = 0;
        for (size_t at = kS7pHeaderLength; at < kS7pHeaderLength + 2u * bytes::GetU16BE(a, s7p::BeamCount); at += 2)
            beamsWithPoint += bytes::GetU16BE(a, at) > 0;
        withPoints += beamsWithPoint > 10;
    }
    EXPECT_GE(compared, 6);
    EXPECT_GE(withPoints, compared / 2) << "the seabed shows in the compared pings";
}

}  // namespace
}  // namespace varnok
