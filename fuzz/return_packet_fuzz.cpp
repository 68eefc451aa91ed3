// Head return packets through decoding and the ping pipeline: the input is a
// ping record as the exchange collects it (command, then packets). The first
// byte picks the packet geometry (data points, format, sample bits, overlapped
// mode, range);
// a geometry is applied only when it changes, so one state serves every input.
// Decoding and the pipeline must take any bytes without a crash or a read
// outside the record.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "core/return_decoding.h"
#include "core/sonar_model.h"
#include "core/sonar_state.h"
#include "core/switch_command.h"
#include "engine/apply_range_frequency.h"
#include "engine/ping_pipeline.h"

namespace {

using namespace varnok;

SonarState& State() {
    static std::unique_ptr<SonarState> state = [] {
        auto s = std::make_unique<SonarState>();
        LoadFactoryValues(*s);
        s->settings.IPAddress_Sonar1 = "127.0.0.1";
        s->settings.IPAddress_Output1 = "127.0.0.1";
        s->settings.RunMode = 0;
        s->link.Connected = 1;
        // The pipeline's pause after an undecodable ping is counted in clock
        // reads: keep it to a few.
        s->timing.LoopsPerSecond = 20.0;
        s->timing.Clock = [] { return 100.0; };
        return s;
    }();
    return *state;
}

int lastGeometry = -1;

void ApplyGeometry(SonarState& state, uint8_t choice) {
    if (choice == lastGeometry) return;
    lastGeometry = choice;
    Settings& s = state.settings;
    s.DataPointsSwitch = choice & 1;
    s.DataFormat = (choice & 2) ? 10 : 11;
    s.DataBits = (choice & 4) ? 16 : 8;
    s.OverlappedIO = (choice & 8) ? 1 : 0;
    s.Range = (choice >> 4) % 17;
    ForceApplyRangeAndFrequency(state, float(s.Frequency));
    SettlePacketGeometry(state);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    SonarState& state = State();
    ApplyGeometry(state, data[0]);
    PingExchange& x = state.exchange;
    const size_t length = std::min(size - 1, x.PingRecord.size());
    std::memcpy(x.PingRecord.data(), data + 1, length);
    x.PingRecordLength = int(length);
    x.RecordFill = int(length);
    state.ret.OverlapRequested = false;
    TakeAttitude(state);
    BuildReturnFrame(state);
    RunPingPipeline(state);
    return 0;
}
