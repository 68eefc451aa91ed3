// Head return packets through decoding and the ping pipeline: the input is a
// ping record as the exchange collects it (command, then packets). The first
// byte picks the packet geometry (data points, format, sample bits, overlapped
// mode, range);
// a geometry is applied only when it changes, so one state serves every input:
// its settings at once (decoding reads them), range and frequency (which
// rebuild the display tables) only before the pipeline runs.
// Decoding and the pipeline must take any bytes without a crash or a read
// outside the record.
// Every input is decoded. One pipeline run (beam forming, detection, outputs)
// costs some hundred decodes, and its path depends on the ping header and
// the frame header, not on the sample values: the pipeline runs once for each
// new combination of geometry, header and frame header, so inputs that
// differ only in samples are decoded only. A single input given alone always
// runs the pipeline.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <set>
#include <string>

#include "link/return_decoding.h"
#include "state/sonar_model.h"
#include "state/sonar_state.h"
#include "link/switch_command.h"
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
        // No display: a new range then costs no pixel tables. The beam output
        // keeps the head's samples flowing into the display rows.
        s->display.NoDisplay = true;
        s->output.BeamOutputOn = true;
        return s;
    }();
    return *state;
}

int lastGeometry = -1;
int pipelineGeometry = -1;  // the geometry range and frequency were applied for

void ApplyGeometry(SonarState& state, uint8_t choice) {
    if (choice == lastGeometry) return;
    lastGeometry = choice;
    Settings& s = state.settings;
    s.DataPointsSwitch = choice & 1;
    s.DataFormat = (choice & 2) ? 10 : 11;
    s.DataBits = (choice & 4) ? 16 : 8;
    s.OverlappedIO = (choice & 8) ? 1 : 0;
    s.Range = (choice >> 4) % 17;
    SettlePacketGeometry(state);
}

void ApplyGeometryForPipeline(SonarState& state, uint8_t choice) {
    if (choice == pipelineGeometry) return;
    pipelineGeometry = choice;
    ForceApplyRangeAndFrequency(state, float(state.settings.Frequency));
    SettlePacketGeometry(state);
}

// What the pipeline's path depends on besides the samples: the geometry, the
// frame header and the head's report of this ping.
std::string PipelineKey(const SonarState& state, uint8_t geometry) {
    std::string key(1, char(geometry));
    const auto add = [&key](const auto& value) {
        key.append(reinterpret_cast<const char*>(&value), sizeof value);
    };
    const auto& frame = state.ret.ReturnFrame;
    key.append(frame.begin(), frame.begin() + kFrameHeaderSize);
    const HeadInfo& h = state.head;
    for (int v : {h.XdcrType, h.SonarTypeCode, h.NominalFrequency, h.MinFrequency, h.MaxFrequency, h.MinRangeIndex,
                  h.MaxRangeIndex, h.MaxGain, h.MinPulseLength, h.MaxPulseLength, h.EchoedDataFormat})
        add(v);
    const HeadReport& r = h.Reported;
    add(r.StatusBytes);
    for (int v : {r.CommandTypeMajor, r.CommandTypeMinor, r.DataFormatUsed, r.DataPointsUsed, r.DataBitsUsed,
                  r.FilterUsed, r.SonarCode, r.ReceiverXdcrType, r.TransmitterXdcrType})
        add(v);
    for (float v : {r.RangeUsed, r.FrequencyUsed, r.AbsorptionUsed, r.PulseLengthUsed})
        add(v);
    add(state.exchange.ReturnType);
    return key;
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
    static std::set<std::string> seen;
    if (seen.insert(PipelineKey(state, data[0])).second) {
        ApplyGeometryForPipeline(state, data[0]);
        RunPingPipeline(state);
    } else {
        DecodeReturn(state);
        // As the pipeline leaves it: a frame is processed only once.
        std::fill_n(state.ret.ReturnFrame.begin(), 3, uint8_t(0));
    }
    return 0;
}
