// varnok-sensorsim: a vessel's GPS receiver, motion reference unit and
// sound-velocity probe on three pseudo-terminals, for demos and manual tests.

#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tools/common/cli.h"
#include "tools/sensorsim/sensorsim.h"

namespace {

// Set only by OnSignal and polled by the wait loop in main; atomic so the handler's store is seen
// there.
std::atomic<bool> gStop{false};

// Only stores the flag; the main loop notices it within about one 50 ms sleep and then stops the
// simulator.
void OnSignal(int) { gStop = true; }

constexpr const char* kUsageText =
        "Usage: varnok-sensorsim [options]\n"
        "Simulates a GPS receiver, a motion reference unit and a sound-velocity probe\n"
        "of a vessel that follows the scenario below. Prints the pseudo-terminal of\n"
        "each device, then runs until SIGINT or SIGTERM.\n"
        "\n"
        "Sensors:\n"
        "  --sv M/S            sound velocity the probe reports (1500)\n"
        "  --probe digibar|digibar-feet|sbe37   probe type (digibar)\n"
        "  --nmea-rate HZ      GPS sentences per second (1)\n"
        "  --motion-rate HZ    TSS1 messages per second (50)\n"
        "  --probe-rate HZ     probe lines per second (1)\n"
        "  --fix-quality N     GGA fix quality 0..8, e.g. 4 RTK fixed (1)\n"
        "  --hdop X            GGA horizontal dilution (0.9)\n"
        "  --duration S        stop after this many seconds (run until signalled)\n"
        "  --serial-devices FILE  write a [Serial Devices] section mapping COM1..COM3\n"
        "                      (GPS, MRU, SV) to the pseudo-terminals\n"
        "  -h, --help          this text\n"
        "  --version           the program version\n"
        "\n";

// Accepts text only when strtod consumes all of it: "12.5" passes, while "12.5x" and "" fail
// because end stops short of the terminator or equals text.
bool Number(const char* text, double& out) {
    char* end = nullptr;
    out = std::strtod(text, &end);
    return end && end != text && *end == '\0';
}

}  // namespace

int main(int argc, char** argv) {
    using varnok::sensorsim::VesselOptions;
    namespace scenario = varnok::scenario;
    VesselOptions v;
    scenario::Scenario world;
    const std::string usage = std::string(kUsageText) + scenario::ScenarioOptionsHelp();
    // Every scenario key is an option too; their codes follow the program's own.
    static const std::vector<std::string> kScenarioOptions = {
        "scenario", "roll-amplitude", "roll-period", "pitch-amplitude", "pitch-period", "heave-amplitude",
        "heave-period", "seabed-depth", "seabed-slope", "seabed-slope-azimuth", "sonar-x", "sonar-y",
        "sonar-depth", "mound", "wreck", "seed", "start"};
    // Scenario option codes start here, and code 512 + i names kScenarioOptions[i]; that list and
    // the option table below must keep the same order or a value reaches the wrong key.
    constexpr int kScenarioBase = 512;
    // Negative means no limit; --duration only accepts 0 or more, so giving it always turns the
    // limit on.
    double duration = -1.0;
    std::string devicesFile;
    // Thirteen codes from 256 to 268, so none reaches kScenarioBase.
    enum Key { kLat = 256, kLon, kHeading, kSpeed, kSv, kNmeaRate, kMotionRate, kProbeRate, kDuration, kDevices, kProbe, kFixQuality, kHdop };
    std::vector<std::string> operands;
    const int parsed = varnok::cli::Parse(
        argc, argv, "varnok-sensorsim", VARNOK_VERSION, usage.c_str(),
        {{"lat", kLat, true}, {"lon", kLon, true}, {"heading", kHeading, true}, {"speed", kSpeed, true},
         {"sv", kSv, true}, {"nmea-rate", kNmeaRate, true}, {"motion-rate", kMotionRate, true},
         {"probe-rate", kProbeRate, true}, {"duration", kDuration, true}, {"serial-devices", kDevices, true},
         {"probe", kProbe, true}, {"fix-quality", kFixQuality, true}, {"hdop", kHdop, true},
         {"scenario", kScenarioBase, true}, {"roll-amplitude", kScenarioBase + 1, true},
         {"roll-period", kScenarioBase + 2, true}, {"pitch-amplitude", kScenarioBase + 3, true},
         {"pitch-period", kScenarioBase + 4, true}, {"heave-amplitude", kScenarioBase + 5, true},
         {"heave-period", kScenarioBase + 6, true}, {"seabed-depth", kScenarioBase + 7, true},
         {"seabed-slope", kScenarioBase + 8, true}, {"seabed-slope-azimuth", kScenarioBase + 9, true},
         {"sonar-x", kScenarioBase + 10, true}, {"sonar-y", kScenarioBase + 11, true},
         {"sonar-depth", kScenarioBase + 12, true}, {"mound", kScenarioBase + 13, true},
         {"wreck", kScenarioBase + 14, true}, {"seed", kScenarioBase + 15, true},
         {"start", kScenarioBase + 16, true}},
        [&](int key, const char* value) -> std::string {
            // Scenario keys go straight into world: "scenario" loads a whole file, the others set
            // one value, and the returned text is the error those calls set.
            if (key >= kScenarioBase) {
                const std::string& name = kScenarioOptions[size_t(key - kScenarioBase)];
                std::string error;
                if (name == "scenario") scenario::LoadScenarioFile(value, world, error);
                else scenario::SetScenarioValue(world, name, value, error);
                return error;
            }
            double number = 0.0;
            const bool numeric = Number(value, number);
            std::string bad;
            // Records an error when the text is not a number or lies outside [lo, hi], and returns
            // the parsed number either way; the complaint travels back in `bad`.
            auto need = [&](double lo, double hi, const char* name) {
                if (!numeric || number < lo || number > hi) bad = std::string("bad value for --") + name + ": " + value;
                return number;
            };
            switch (key) {
                // Track options write into world rather than v, so they land beside the values of
                // a --scenario file and reach v only through TakeScenario.
                case kLat: world.track.Latitude = need(-89.9, 89.9, "lat"); break;
                case kLon: world.track.Longitude = need(-180.0, 180.0, "lon"); break;
                case kHeading: world.track.Heading = need(0.0, 359.99, "heading"); break;
                case kSpeed: world.track.SpeedKnots = need(0.0, 60.0, "speed"); break;
                case kSv: v.SoundVelocity = need(1400.0, 1600.0, "sv"); break;
                case kNmeaRate: v.NmeaRateHz = need(0.1, 20.0, "nmea-rate"); break;
                case kMotionRate: v.MotionRateHz = need(0.1, 200.0, "motion-rate"); break;
                case kProbeRate: v.ProbeRateHz = need(0.1, 50.0, "probe-rate"); break;
                case kDuration: duration = need(0.0, 1e9, "duration"); break;
                // int() truncates, so "4.7" gives fix quality 4.
                case kFixQuality: v.FixQuality = int(need(0.0, 8.0, "fix-quality")); break;
                case kHdop: v.Hdop = need(0.1, 99.0, "hdop"); break;
                case kDevices: devicesFile = value; break;
                case kProbe: {
                    const std::string p = value;
                    // digibar-feet is the same Digibar type with ProbeFeet set, which makes
                    // ProbeLine report feet per second.
                    if (p == "digibar") v.ProbeType = 0;
                    else if (p == "digibar-feet") v.ProbeType = 0, v.ProbeFeet = true;
                    else if (p == "sbe37") v.ProbeType = 1;
                    else bad = "unknown probe " + p;
                    break;
                }
                // Scenario codes never get here; they returned above.
                default: break;
            }
            return bad;
        },
        operands);
    // Anything other than kGoOn ends the program with Parse's result.
    if (parsed != varnok::cli::kGoOn) return parsed;
    // Runs after all options are read, so v takes the final track, motion and start however they
    // were set; seabed, lever arm and seed have no place in VesselOptions.
    varnok::sensorsim::TakeScenario(v, world);
    if (!operands.empty()) return varnok::cli::UsageError("varnok-sensorsim", "unexpected argument " + operands.front());

    varnok::sensorsim::SensorSimulator sim(v);
    // Ready needs all three pseudo-terminals with both master and slave open.
    if (!sim.Ready()) {
        std::fprintf(stderr, "varnok-sensorsim: cannot open pseudo-terminals\n");
        return 1;
    }
    // Flushed at once so a script reading stdout through a pipe gets the device paths before the
    // program settles into its long wait.
    std::printf("GPS %s\nMRU %s\nSV %s\n", sim.GpsPath().c_str(), sim.MruPath().c_str(), sim.SvPath().c_str());
    std::fflush(stdout);
    if (!devicesFile.empty()) {
        std::ofstream out(devicesFile);
        out << "[Serial Devices]\nCOM1=" << sim.GpsPath() << "\nCOM2=" << sim.MruPath() << "\nCOM3=" << sim.SvPath()
            << "\n";
        // Checked after the writes, so failing to open or to write both end with status 1 before
        // any sensor output starts.
        if (!out) {
            std::fprintf(stderr, "varnok-sensorsim: cannot write %s\n", devicesFile.c_str());
            return 1;
        }
    }
    ::signal(SIGINT, OnSignal);
    ::signal(SIGTERM, OnSignal);
    // The signal handlers are installed before the feed thread starts; the thread runs until Stop.
    sim.Start();
    const auto start = std::chrono::steady_clock::now();
    // Polls every 50 ms for a signal or the end of --duration, timed on the steady clock so
    // wall-clock changes do not stretch or shorten the run; --duration 0 stops on the first check.
    while (!gStop) {
        if (duration >= 0.0 &&
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() >= duration)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // Stop joins the feed thread before main returns.
    sim.Stop();
    return 0;
}
