// Makes the binary seeds of fuzz/corpus: two-ping recordings from the head
// simulator's synthetic pings (16-bit and 8-bit samples),
// the ping records themselves for the return-packet target, and a record with
// a video frame. XTF, S7P and S7B seeds come from varnok-convert run on the
// recordings (see make_seeds.sh).
// Build against build/release (see make_seeds.sh); not part of the suite.

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "core/host.h"
#include "state/sonar_model.h"
#include "state/sonar_state.h"
#include "link/switch_command.h"
#include "core/timing.h"
#include "link/return_decoding.h"
#include "engine/apply_range_frequency.h"
#include "engine/ping_pipeline.h"
#include "formats/qgk_record.h"
#include "engine/recorder.h"
#include "tools/headsim/collect.h"

using namespace varnok;

static void Write(const std::string& path, const std::vector<uint8_t>& bytes) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return;
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

// Records `pings` pings into `qgk`; writes the first ping record, preceded by
// the geometry byte of the return-packet target, to `packetSeed`.
static bool Make(const std::string& qgk, const std::string& packetSeed, int bits, uint8_t geometry,
                 bool videoFrame) {
    auto state = std::make_unique<SonarState>();
    RecordingHost host;
    SonarState& s = *state;
    s.host = host.MakeHost();
    LoadFactoryValues(s);
    s.settings.RunMode = 0;
    s.settings.DataBits = bits;
    s.settings.OverlappedIO = 0;
    UtcTime now{2026, 3, 1, 10, 0, 0, 0};
    s.timing.UtcNow = [&now] { return now; };
    ForceApplyRangeAndFrequency(s, float(s.settings.Frequency));
    SettlePacketGeometry(s);
    std::remove(qgk.c_str());
    if (!BeginRecording(s, qgk)) return false;
    if (videoFrame) {
        s.recording.video.VideoConnected = 1;
        s.recording.video.VideoFrameWidth = 4;
        s.recording.video.VideoFrameHeight = 2;
        s.settings.RecordVideo = 1;
        s.settings.RecordVideoRate = 30.0f;
        s.recording.video.GrabVideoFrame = [] {
            std::vector<uint8_t> bmp(54 + 4 * 2 * 3, 0x40);
            bmp[0] = 'B', bmp[1] = 'M';
            bmp[2] = uint8_t(bmp.size());
            bmp[3] = bmp[4] = bmp[5] = 0;
            return bmp;
        };
    }
    headsim::HeadModel model;
    model.seed = 7;
    const PingExchange& x = s.exchange;
    for (int ping = 0; ping < 2; ++ping) {
        UpdateWallClock(s);
        if (!headsim::CollectPing(s, model, uint64_t(ping))) return false;
        if (ping == 0 && !packetSeed.empty()) {
            std::vector<uint8_t> seed{geometry};
            seed.insert(seed.end(), x.PingRecord.begin(), x.PingRecord.begin() + x.PingRecordLength);
            Write(packetSeed, seed);
        }
        TakeAttitude(s);
        if (!BuildReturnFrame(s)) return false;
        RunPingPipeline(s);
        now.Millisecond += 100;
    }
    StopRecording(s, StopCause::User);
    return true;
}

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    const std::string out = argv[1];
    bool ok = Make(out + "/qgk_read/two_pings_16bit.qgk", out + "/return_packet/normal_16bit", 16, 0x54, false);
    ok = Make(out + "/qgk_read/two_pings_8bit.qgk", out + "/return_packet/normal_8bit", 8, 0x50, false) && ok;
    ok = Make(out + "/qgk_video/with_frame.qgk", "", 16, 0, true) && ok;
    std::printf("%s\n", ok ? "seeds written" : "a seed failed");
    return ok ? 0 : 1;
}
