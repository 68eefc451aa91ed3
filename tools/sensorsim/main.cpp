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

#include "tools/sensorsim/sensorsim.h"

namespace {

std::atomic<bool> gStop{false};

void OnSignal(int) { gStop = true; }

void Usage() {
    std::puts(
        "Usage: varnok-sensorsim [options]\n"
        "Simulates a GPS receiver, a motion reference unit and a sound-velocity probe.\n"
        "  --lat DEG           start latitude, negative south (59.9)\n"
        "  --lon DEG           start longitude, negative west (10.7)\n"
        "  --heading DEG       heading and course over ground (45)\n"
        "  --speed KNOTS       speed over ground (5)\n"
        "  --sv M/S            sound velocity the probe reports (1500)\n"
        "  --probe digibar|digibar-feet|sbe37   probe type (digibar)\n"
        "  --nmea-rate HZ      GPS sentences per second (1)\n"
        "  --motion-rate HZ    TSS1 messages per second (50)\n"
        "  --probe-rate HZ     probe lines per second (1)\n"
        "  --duration S        stop after this many seconds (run until signalled)\n"
        "  --serial-devices FILE  write a [Serial Devices] section mapping COM1..COM3\n"
        "                      (GPS, MRU, SV) to the pseudo-terminals\n"
        "  --help              show this text\n"
        "  --version           show the version\n"
        "Prints the pseudo-terminal of each device, then runs until SIGINT/SIGTERM.");
}

bool Number(const char* text, double& out) {
    char* end = nullptr;
    out = std::strtod(text, &end);
    return end && end != text && *end == '\0';
}

}  // namespace

int main(int argc, char** argv) {
    using varnok::sensorsim::VesselOptions;
    VesselOptions v;
    double duration = -1.0;
    std::string devicesFile;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            Usage();
            return 0;
        }
        if (a == "--version") {
            std::printf("varnok-sensorsim %s\n", VARNOK_VERSION);
            return 0;
        }
        if (i + 1 >= argc) {
            std::fprintf(stderr, "varnok-sensorsim: %s needs a value\n", a.c_str());
            return 2;
        }
        const char* value = argv[++i];
        double number = 0.0;
        const bool numeric = Number(value, number);
        auto need = [&](double lo, double hi) {
            if (!numeric || number < lo || number > hi) {
                std::fprintf(stderr, "varnok-sensorsim: bad value for %s: %s\n", a.c_str(), value);
                std::exit(2);
            }
            return number;
        };
        if (a == "--lat") v.Latitude = need(-89.9, 89.9);
        else if (a == "--lon") v.Longitude = need(-180.0, 180.0);
        else if (a == "--heading") v.Heading = need(0.0, 359.99);
        else if (a == "--speed") v.SpeedKnots = need(0.0, 60.0);
        else if (a == "--sv") v.SoundVelocity = need(1400.0, 1600.0);
        else if (a == "--nmea-rate") v.NmeaRateHz = need(0.1, 20.0);
        else if (a == "--motion-rate") v.MotionRateHz = need(0.1, 200.0);
        else if (a == "--probe-rate") v.ProbeRateHz = need(0.1, 50.0);
        else if (a == "--duration") duration = need(0.0, 1e9);
        else if (a == "--serial-devices") devicesFile = value;
        else if (a == "--probe") {
            const std::string p = value;
            if (p == "digibar") v.ProbeType = 0;
            else if (p == "digibar-feet") v.ProbeType = 0, v.ProbeFeet = true;
            else if (p == "sbe37") v.ProbeType = 1;
            else {
                std::fprintf(stderr, "varnok-sensorsim: unknown probe %s\n", value);
                return 2;
            }
        } else {
            std::fprintf(stderr, "varnok-sensorsim: unknown option %s\n", a.c_str());
            return 2;
        }
    }

    varnok::sensorsim::SensorSimulator sim(v);
    if (!sim.Ready()) {
        std::fprintf(stderr, "varnok-sensorsim: cannot open pseudo-terminals\n");
        return 1;
    }
    std::printf("GPS %s\nMRU %s\nSV %s\n", sim.GpsPath().c_str(), sim.MruPath().c_str(), sim.SvPath().c_str());
    std::fflush(stdout);
    if (!devicesFile.empty()) {
        std::ofstream out(devicesFile);
        out << "[Serial Devices]\nCOM1=" << sim.GpsPath() << "\nCOM2=" << sim.MruPath() << "\nCOM3=" << sim.SvPath()
            << "\n";
        if (!out) {
            std::fprintf(stderr, "varnok-sensorsim: cannot write %s\n", devicesFile.c_str());
            return 1;
        }
    }
    ::signal(SIGINT, OnSignal);
    ::signal(SIGTERM, OnSignal);
    sim.Start();
    const auto start = std::chrono::steady_clock::now();
    while (!gStop) {
        if (duration >= 0.0 &&
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() >= duration)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    sim.Stop();
    return 0;
}
