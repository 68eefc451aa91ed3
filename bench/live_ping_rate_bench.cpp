// Live ping rate against the head simulator taking the sound's time (two-way
// travel time of the commanded range before it answers), over loopback:
// pings per second after a warm-up, beside the acoustic bound 750 / range.
// The goal: at 30 and 100 m no more than 10 % below the bound (25 and 7.5 /s).
// Run inside a private network namespace (see bench/README.md).

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <thread>

#include "engine/acquisition.h"
#include "engine/apply_range_frequency.h"
#include "state/sonar_model.h"
#include "state/sonar_state.h"
#include "tools/headsim/simulator.h"

namespace {

using namespace varnok;
using namespace std::chrono_literals;

// Arguments: range index (2: 5 m, 5: 30 m, 10: 100 m), overlapped exchange.
void BM_LivePingRate(benchmark::State& bench) {
    const int rangeIndex = int(bench.range(0));
    const int overlapped = int(bench.range(1));
    headsim::Config config;
    config.port = 0;
    config.waitTravelTime = true;
    config.head.vessel.emplace();
    config.head.vessel->seabed.Depth = 12.0;
    config.head.vessel->head.Z = 1.0;
    headsim::Simulator simulator(config);
    const uint16_t port = simulator.Start();

    auto state = std::make_unique<SonarState>();
    RecordingHost host;
    state->host = host.MakeHost();
    LoadFactoryValues(*state);
    state->settings.IPAddress_Sonar1 = "127.0.0.1";
    state->link.SonarPort = port;
    state->settings.IPAddress_Output1 = "127.0.0.1";
    state->settings.RunMode = 0;
    state->settings.Range = rangeIndex;
    state->settings.OverlappedIO = overlapped;
    state->settings.ProfilePointDetection = 1;
    state->settings.DataOutputType = 0;
    ForceApplyRangeAndFrequency(*state, float(state->settings.Frequency));
    const double range = state->range.RangeMeters;
    const double bound = 750.0 / range;
    const long measured = long(bound * 3.0) + 5;  // about three seconds of pings

    StartAcquisition(*state);
    auto decoded = [&] { return state->link.PingsDecoded.load(); };
    const auto giveUp = std::chrono::steady_clock::now() + 30s;
    while (decoded() < 5 && std::chrono::steady_clock::now() < giveUp) std::this_thread::sleep_for(1ms);
    double rate = 0.0;
    for (auto _ : bench) {
        const long from = decoded();
        const auto t0 = std::chrono::steady_clock::now();
        while (decoded() < from + measured && std::chrono::steady_clock::now() < giveUp)
            std::this_thread::sleep_for(1ms);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        rate = double(decoded() - from) / seconds;
        bench.SetIterationTime(seconds);
    }
    StopAcquisition(*state);
    simulator.Stop();
    bench.counters["range_m"] = range;
    bench.counters["pings_per_s"] = rate;
    bench.counters["bound_per_s"] = bound;
    bench.counters["of_bound"] = rate / bound;
}

BENCHMARK(BM_LivePingRate)
    ->ArgsProduct({{2, 5, 10}, {0, 1}})
    ->ArgNames({"range_index", "overlapped"})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
