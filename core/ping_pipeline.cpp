#include "core/ping_pipeline.h"

#include "core/return_decoding.h"
#include "core/sonar_model.h"
#include "core/sonar_state.h"
#include "core/timing.h"

namespace varnok {
namespace {

constexpr int kInvalidFrameDelayUs = 50000;

void ProcessDecodedPing(SonarState& state) {
    ApplyTransducerType(state);
    ++state.link.PingsDecoded;
    RequestRepaint(state.host, RepaintArea::MainImage);
}

void UpdateActivityIndicators(SonarState& state) {
    LinkState& link = state.link;
    if (state.settings.RunMode != 0 || !link.Connected) return;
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
