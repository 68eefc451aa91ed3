/*
 * Drives one received frame through decoding, beam forming and the side traces, then clears the
 * frame and updates the link indicators. A frame that DecodeReturn reports as 1 is typed, formed,
 * counted and repainted; any other result only calls Delay with kInvalidFrameDelayUs. Beams the
 * head formed itself are only averaged, and only when AvgFilter is 1, while other frames go
 * through FormBeams under the detection stopwatch.
 */
#include "core/ping_pipeline.h"

#include "beamforming/form_beams.h"
#include "beamforming/ping_averaging.h"
#include "beamforming/side_traces.h"
#include "core/return_decoding.h"
#include "core/sonar_model.h"
#include "core/sonar_state.h"
#include "core/timing.h"

namespace varnok {
namespace {

constexpr int kInvalidFrameDelayUs = 50000;

constexpr int kBeamTestDisplay = 4;
constexpr int kHeadFormedFormat = 4;

ChannelSamples DecodedChannels(const SonarState& state) {
    ChannelSamples input;
    input.i = state.ret.ChannelI[0].data();
    input.q = state.ret.ChannelQ[0].data();
    input.channelCount = state.geometry.ChannelCount;
    input.rowStride = kMaxSamples;
    input.dataPoints = state.ret.DecodedSamples;
    input.dataBits = state.settings.DataBits;
    return input;
}

// Beams, detection and the side traces of one ping.
void FormBeamsAndTraces(SonarState& state) {
    const Settings& s = state.settings;
    if (s.DisplayType == kBeamTestDisplay) {
        state.timing.DetectionMs = 0;
        return;
    }
    // Head-formed data skips FormBeams, so the detection time is reported as 0.
    if (state.head.EchoedDataFormat == kHeadFormedFormat) {
        state.timing.DetectionMs = 0;
        if (s.AvgFilter == 1) AverageHeadBeams(state);
    } else {
        StartStopwatch(state, Stopwatch::Detection);
        FormBeams(state, DecodedChannels(state));
        StopStopwatch(state, Stopwatch::Detection);
    }
    FormSidescanTrace(state);
    if (state.sideWindows.EchoSounderOpen) FormEchoSounderTrace(state);
}

void ProcessDecodedPing(SonarState& state) {
    ApplyTransducerType(state);
    FormBeamsAndTraces(state);
    ++state.link.PingsDecoded;
    RequestRepaint(state.host, RepaintArea::MainImage);
}

void UpdateActivityIndicators(SonarState& state) {
    LinkState& link = state.link;
    // Indicators change only when RunMode is 0 and the link is connected.
    if (state.settings.RunMode != 0 || !link.Connected) return;
    // Flips on each received ping so the indicator blinks, and goes off when no ping arrived.
    link.PingActivity = state.ret.PingReceived ? !link.PingActivity : false;
    if (state.settings.Transmit == 1) ++link.XmitDisabledPhase;
    RequestRepaint(state.host, RepaintArea::StatusIndicators);
}

}  // namespace

void RunPingPipeline(SonarState& state) {
    if (DecodeReturn(state) == 1)
        ProcessDecodedPing(state);
    else
        Delay(state, kInvalidFrameDelayUs);

    RequestRepaint(state.host, RepaintArea::InformationWindows);
    // A frame is processed only once.
    for (int i = 0; i < 3; ++i) state.ret.ReturnFrame[size_t(i)] = 0;
    UpdateActivityIndicators(state);
}

}  // namespace varnok
