#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>

#include "engine/acquisition.h"
#include "state/sonar_model.h"
#include "engine/apply_range_frequency.h"
#include "state/sonar_state.h"
#include "imaging/color_tables.h"
#include "imaging/display_tables.h"
#include "imaging/png_writer.h"
#include "loopback_state.h"
#include "tools/headsim/simulator.h"

namespace varnok {
namespace {

using namespace std::chrono_literals;

// Live pings from the simulator over loopback all the way into the beams and
// the main image: a flat seabed 20 m below the head shows at 20 m in the
// vertical beam and draws pixels into the image.
TEST(LivePipeline, FlatSeabedAppearsAtItsDepthInTheVerticalBeam) {
    headsim::Config config;
    config.port = 0;
    config.head.scene.depthMeters = 20.0;
    headsim::Simulator simulator(config);
    const uint16_t port = simulator.Start();

    auto state = std::make_unique<SonarState>();
    RecordingHost host;
    state->host = host.MakeHost();
    LoadFactoryValues(*state);
    testing_loopback::UseLoopback(*state, port);
    state->settings.DisplayType = 0;  // Sector
    state->settings.ProfilePointDetection = 0;
    state->settings.AvgFilter = 0;
    state->settings.ProcessingMode = 0;
    state->settings.GainEqualization = 0;
    ForceApplyRangeAndFrequency(*state, float(state->settings.Frequency));

    StartAcquisition(*state);
    const auto end = std::chrono::steady_clock::now() + 15s;
    while (state->link.PingsDecoded < 4 && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(20ms);
    StopAcquisition(*state);
    simulator.Stop();
    ASSERT_GE(state->link.PingsDecoded, 4);

    const BeamFormingState& bf = state->beams;
    const int beams = state->geometry.BeamCount;
    const int samples = state->settings.DataPoints;
    const float* nadir = bf.BeamImage.data() + size_t(beams / 2) * kSampleStride;
    const int peak = int(std::max_element(nadir, nadir + samples - 1) - nadir);
    const double metresPerSample = state->range.RangeMeters / samples;
    // The echo starts at 20 m; its strongest part lies within a metre behind it.
    EXPECT_GE(peak * metresPerSample, 19.5);
    EXPECT_LE(peak * metresPerSample, 21.5);
    // Before the seabed there is only water.
    const float early = *std::max_element(nadir + 10, nadir + int(15.0 / metresPerSample));
    EXPECT_LT(early, nadir[peak] * 0.25f);

    const auto& image = state->imaging.MainImage;
    const auto lit = std::count_if(image.begin(), image.end(), [](uint8_t v) { return v > 0 && v < 255; });
    EXPECT_GT(lit, 1000);

    // For a person to look at: the picture of the last ping, in the build tree.
    ApplyColorTable(*state, state->settings.Colors);
    EXPECT_TRUE(WriteMainImagePng(*state, "live_sector_seabed_20m.png"));
}

}  // namespace
}  // namespace varnok
