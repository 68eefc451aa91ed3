/*
 * Checks that RunPingPipeline, given a return frame whose first three bytes do not decode, only
 * waits and refreshes. It must not touch images, samples, counters or the output channel. A
 * RecordingHost collects repaint requests, and a counting clock measures how many steps the delay
 * loop takes. Sentinel fills are placed in every buffer the pipeline would write for a good ping,
 * and each one is checked after the run. The cases vary the header, run mode, link state and
 * calibrated loop rate.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <memory>

#include "core/host.h"
#include "engine/ping_pipeline.h"
#include "state/sonar_model.h"
#include "state/sonar_state.h"
#include "core/timing.h"

namespace varnok {
namespace {

// True when the host was asked to repaint area at any point during the run. Order and repeats are
// ignored.
bool Requested(const RecordingHost& host, RepaintArea area) {
    return std::find(host.repaints.begin(), host.repaints.end(), area) != host.repaints.end();
}

// A frame that does not decode: the pipeline waits the calibrated 50 ms (seen
// as the clock reads of the delay loop), refreshes the information windows and
// invalidates the header, but forms, draws, sends and counts nothing.
TEST(PingPipeline, AnInvalidFrameOnlyWaitsAndRefreshesTheInformationWindows) {
    struct Case {
        const char* name;
        std::array<uint8_t, 3> header;
        int runMode;
        bool connected;
        double loopsPerSecond;
    };
    // Each case also varies LoopsPerSecond, so the expected wait is a different number of clock
    // reads.
    const Case cases[] = {
        {"nothing received", {0, 0, 0}, 0, true, 20000.0},
        {"wrong return type", {'Q', 'X', 'K'}, 0, true, 4000.0},
        {"wrong tag", {'Q', 'M', 'X'}, 0, false, 20000.0},
        {"playback record", {'X', 'M', 'K'}, 1, false, 1000.0},
    };
    for (const Case& c : cases) {
        auto state = std::make_unique<SonarState>();
        RecordingHost host;
        state->host = host.MakeHost();
        LoadFactoryValues(*state);
        state->settings.RunMode = c.runMode;
        state->link.Connected = c.connected ? 1 : 0;
        state->link.PingActivity = true;
        long clockReads = 0;
        // The clock counts its reads and always returns 100.0, so time never advances. The loop's
        // length therefore comes only from LoopsPerSecond. For example, 20000 loops/s times 0.05 s
        // plus 0.5 gives 1000 reads, 4000 gives 200, and 1000 gives 50.
        state->timing.Clock = [&clockReads] {
            ++clockReads;
            return 100.0;
        };
        state->timing.LoopsPerSecond = c.loopsPerSecond;

        // Sentinels: 7 in the main image, 3.0f in the beam image, 42.0f in the profile samples and
        // 5 in the ping counter. Any draw or count would change one of them.
        std::fill(state->imaging.MainImage.begin(), state->imaging.MainImage.end(), uint8_t(7));
        std::fill(state->beams.BeamImage.begin(), state->beams.BeamImage.end(), 3.0f);
        state->points.ProfileSample.fill(42.0f);
        state->pipeline.OutputPingCounter = 5;
        state->outputs.channel.SentThisPing = false;
        state->outputs.channel.BytesSent = 0;
        // The first 64 bytes are filled with 0x55 and the header then overwrites bytes 0 to 2.
        // Byte 3 keeps 0x55, which shows that the pipeline's clearing stops at the header.
        std::fill(state->ret.ReturnFrame.begin(), state->ret.ReturnFrame.begin() + 64, uint8_t(0x55));
        std::copy(c.header.begin(), c.header.end(), state->ret.ReturnFrame.begin());

        RunPingPipeline(*state);

        EXPECT_EQ(clockReads, DelayLoopSteps(c.loopsPerSecond, 50000)) << c.name;
        EXPECT_EQ(clockReads, long(c.loopsPerSecond * 0.05 + 0.5)) << c.name;
        EXPECT_TRUE(Requested(host, RepaintArea::InformationWindows)) << c.name;
        for (RepaintArea drawn : {RepaintArea::MainImage, RepaintArea::SideWindows, RepaintArea::Panel,
                                  RepaintArea::Everything})
            EXPECT_FALSE(Requested(host, drawn)) << c.name << ", area " << int(drawn);

        EXPECT_TRUE(std::all_of(state->imaging.MainImage.begin(), state->imaging.MainImage.end(),
                                [](uint8_t v) { return v == 7; }))
            << c.name;
        EXPECT_TRUE(std::all_of(state->beams.BeamImage.begin(), state->beams.BeamImage.end(),
                                [](float v) { return v == 3.0f; }))
            << c.name;
        EXPECT_EQ(state->points.ProfileSample[10], 42.0f) << c.name;
        EXPECT_EQ(state->pipeline.OutputPingCounter, 5u) << c.name;
        EXPECT_FALSE(state->outputs.channel.SentThisPing) << c.name << ": not even the empty datagram";
        EXPECT_EQ(state->outputs.channel.BytesSent, 0) << c.name;
        EXPECT_EQ(state->link.PingsDecoded, 0) << c.name;
        EXPECT_FALSE(state->ret.PingReceived) << c.name;

        // The pipeline zeroes the three header bytes it looked at and nothing past them.
        for (int i = 0; i < 3; ++i) EXPECT_EQ(state->ret.ReturnFrame[size_t(i)], 0) << c.name << ", byte " << i;
        EXPECT_EQ(state->ret.ReturnFrame[3], 0x55) << c.name;
        // Live and connected, the activity indicator goes out.
        EXPECT_EQ(state->link.PingActivity, !(c.runMode == 0 && c.connected)) << c.name;
    }
}

}  // namespace
}  // namespace varnok
