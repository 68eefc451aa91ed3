// make_recording: writes a .QGK recording of simulated pings for the
// conversion benchmarks. Each ping is built by the head simulator's packet
// builder from the program's own switch commands, collected as the head link
// collects it and written by the real recorder through the ping pipeline.
//
//   make_recording OUT.qgk PINGS [SETTINGS.INI [LATITUDE LONGITUDE]]
//
// The settings file (optional; "-" for none) is applied over the factory values
// first, so the records carry its beam count, processing mode and filters.
// With a position the records carry a vessel sailing north from it at 2 m/s
// (GPS position, heading, level attitude), so they give soundings and surfaces.

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "link/return_decoding.h"
#include "core/settings_file.h"
#include "state/sonar_model.h"
#include "state/sonar_state.h"
#include "link/switch_command.h"
#include "core/timing.h"
#include "engine/apply_range_frequency.h"
#include "engine/ping_pipeline.h"
#include "engine/recorder.h"
#include "tools/headsim/collect.h"
#include "tools/headsim/ping.h"

using namespace varnok;

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: make_recording OUT.qgk PINGS [SETTINGS.INI [LATITUDE LONGITUDE]]\n");
        return 2;
    }
    const std::string path = argv[1];
    const int pings = std::atoi(argv[2]);
    if (pings < 1) {
        std::fprintf(stderr, "make_recording: PINGS must be at least 1\n");
        return 2;
    }

    auto state = std::make_unique<SonarState>();
    SonarState& s = *state;
    bool failed = false;
    s.host.ShowMessage = [&failed](const std::string& caption, const std::string& text, MessageButtons) {
        std::fprintf(stderr, "make_recording: %s: %s\n", caption.c_str(), text.c_str());
        failed = true;
        return MessageAnswer::Ok;
    };
    LoadFactoryValues(s);
    const bool sailing = argc > 5;
    const double latitude = sailing ? std::atof(argv[4]) : 0.0, longitude = sailing ? std::atof(argv[5]) : 0.0;
    if (argc > 3 && std::string(argv[3]) != "-") {
        std::ifstream in(argv[3], std::ios::binary);
        if (!in) {
            std::fprintf(stderr, "make_recording: cannot read %s\n", argv[3]);
            return 2;
        }
        LoadSettingsText(s, std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
    }
    s.settings.RunMode = 0;
    s.settings.OverlappedIO = 0;
    UtcTime now{2026, 3, 1, 10, 0, 0, 0};
    s.timing.UtcNow = [&now] { return now; };
    ForceApplyRangeAndFrequency(s, float(s.settings.Frequency));
    if (!BeginRecording(s, path)) {
        std::fprintf(stderr, "make_recording: cannot record to %s\n", path.c_str());
        return 1;
    }

    headsim::HeadModel model;
    model.seed = 7;
    for (int ping = 0; ping < pings && !failed; ++ping) {
        UpdateWallClock(s);
        if (!headsim::CollectPing(s, model, uint64_t(ping))) {
            std::fprintf(stderr, "make_recording: the simulator refused the switch command\n");
            return 1;
        }
        if (sailing) {
            // 0.2 m north per ping; a degree of latitude is about 111.2 km.
            s.sensors.gps.PositionReceived = true;
            s.sensors.gps.GPSAge = 0;
            s.sensors.gps.LatitudeDegrees = latitude + 0.2 * ping / 111195.0;
            s.sensors.gps.LongitudeDegrees = longitude;
            s.sensors.gps.SpeedOverGround = 3.9f;  // knots
            s.sensors.gps.GPSHeadingValid = true;
            s.sensors.motion.MotionSensorActive = true;
            s.sensors.motion.HeaveValid = true;
            s.sensors.motion.Heave = 0.0f;
            TakeAttitude(s);
            s.ret.attitude.Heading = 0.0f;
            s.ret.attitude.Pitch = 0.0f;
            s.ret.attitude.Roll = 0.0f;
        }
        if (!BuildReturnFrame(s)) {
            std::fprintf(stderr, "make_recording: ping %d could not be framed\n", ping);
            return 1;
        }
        RunPingPipeline(s);  // writes the record while recording

        now.Millisecond += 100;
        if (now.Millisecond >= 1000) {
            now.Millisecond -= 1000;
            ++now.Second;
        }
    }
    StopRecording(s, StopCause::User);
    return failed ? 1 : 0;
}
