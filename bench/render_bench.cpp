// Display table rebuilds per mode and fan size, and the per-ping renderer per
// mode, on one core.

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <random>

#include "state/sonar_state.h"
#include "imaging/display_tables.h"
#include "imaging/grid.h"
#include "imaging/render_ping.h"

namespace {

using namespace varnok;

constexpr int kHeadFormed = 256;  // beam count argument meaning data format 4

// Builds one state for a display mode and beam count, rebuilds its display tables, then fills the
// beam image and beam rows with noise from a fixed seed, so every run and every variant starts
// from the same data.
std::unique_ptr<SonarState> BenchState(int mode, int beams) {
    auto state = std::make_unique<SonarState>();
    Settings& s = state->settings;
    s.DisplayType = mode;
    // Beam count picks the step size: 480 gives 0, 120 gives 2, and any other count, 240 and the
    // head-formed 256 included, gives 1.
    s.StepSize = beams == 480 ? 0 : beams == 120 ? 2 : 1;
    s.DataPoints = 500;
    s.DataBits = 16;
    s.ProfilePointDetection = 0;
    state->geometry.SectorAngle = 120.0f;
    state->geometry.BeamCount = beams;
    state->geometry.ChannelCount = 16;
    state->range.RangeMeters = 50.0f;
    state->exchange.ReturnType = 'M';
    state->ret.DecodedSamples = 500;
    if (beams == kHeadFormed) {
        state->head.EchoedDataFormat = kHeadFormedBeamsFormat;
        // Only the head-formed case gets explicit beam angles: beam i has a sine of (i - 128) /
        // 128 times sin 60°, so beam 0 lies at -60° and beam 255 just short of +60°, matching the
        // 120° sector.
        for (int i = 0; i < kHeadFormed; ++i)
            state->geometry.HeadBeamAngles[size_t(i)] = float(std::asin((i - 128) * 0.8660254 / 128.0));
    }
    // The grid, points and waterfall hooks as the program installs them, so a
    // rebuild includes drawing the grid.
    RebuildDisplayTables(*state);

    std::mt19937 random(11);
    std::uniform_real_distribution<float> echo(0.0f, 254.0f);
    for (float& v : state->beams.BeamImage) v = echo(random);
    // The same float distribution is truncated to bytes, so beam rows hold 0 to 253.
    for (uint8_t& v : state->display.BeamRows) v = uint8_t(echo(random));
    return state;
}

void BM_RebuildDisplayTables(benchmark::State& bench) {
    // The state is built once, outside the timed loop, so each iteration times only the rebuild of
    // already-sized tables.
    auto state = BenchState(int(bench.range(0)), int(bench.range(1)));
    for (auto _ : bench) {
        RebuildDisplayTables(*state);
        // Passing the table's data pointer to DoNotOptimize keeps the rebuild from being discarded
        // as unused work.
        benchmark::DoNotOptimize(state->imaging.tables.PixelLine.data());
    }
}
BENCHMARK(BM_RebuildDisplayTables)
    ->ArgNames({"mode", "beams"})
    ->Args({kSectorMode, 480})
    ->Args({kSectorMode, 240})
    ->Args({kSectorMode, 120})
    ->Args({kSectorMode, kHeadFormed})
    ->Args({kProfileMode, 480})
    ->Args({kProfileMode, 240})
    ->Args({kPerspectiveMode, 480})
    ->Args({kPerspectiveMode, 240})
    ->Args({kBeamTestMode, 240})
    ->Args({kLinearMode, 240})
    ->Unit(benchmark::kMillisecond);

// Variants of the per-ping work beyond plain table rendering.
enum Extra {
    kPlain = 0,
    kPersistence = 1,
    kBuilding = 2,
    kRemoving = 3,
    kSignalLevel = 4,
    kHalfRange = 5,
    kPoints = 6,           // profile points over a High Mix image
    kPointsWaterfall = 7,  // Profile mode: points, waterfall line and half-size copy
};

void BM_RenderPing(benchmark::State& bench) {
    auto state = BenchState(int(bench.range(0)), int(bench.range(1)));
    const int extra = int(bench.range(2));
    // Ping period and persistence depth are set for every variant, but only kPersistence switches
    // persistence on.
    state->timing.PingPeriod = 100;
    state->settings.Persistence = 5;
    state->display.PersistenceOn = extra == kPersistence;
    // Removal is on for both kBuilding and kRemoving, while only kBuilding also builds the
    // background, so kRemoving times removal alone.
    state->imaging.RemoveBackground = extra == kBuilding || extra == kRemoving ? 1 : 0;
    state->imaging.BackgroundBuilding = extra == kBuilding ? 1 : 0;
    state->display.SignalLevelPanel = extra == kSignalLevel;
    state->settings.HalfRange = extra == kHalfRange ? 1 : 0;
    if (extra == kPoints || extra == kPointsWaterfall) {
        // A point in every beam, on a flat seabed 20 m down.
        Settings& s = state->settings;
        s.ProfilePointDetection = 1;
        s.ProfileDisplayType = 0;
        s.ProfileWaterfall = extra == kPointsWaterfall ? 1 : 0;
        const int beams = state->geometry.BeamCount;
        for (int i = 0; i < beams; ++i) {
            // The angle runs from -half the sector at beam 0; with 240 beams, beam 0 is at -60°
            // and gets 2000 / 0.5 = 4000 tenths, while the centre beam 120 gets 2000.
            const double angle = (i - beams / 2.0) * state->geometry.SectorAngle / beams * 3.141592654 / 180.0;
            state->points.PointTenths[size_t(i)] = int32_t(2000.0 / std::max(std::cos(angle), 0.4));
        }
        // Every beam counts as holding a record, so the point drawing covers the full fan.
        state->points.PointRecordCount = beams;
    }
    for (auto _ : bench) {
        RenderPing(*state);
        // Only the waterfall variant adds the main-image step, so its half-size copy is timed
        // along with the render.
        if (extra == kPointsWaterfall) ShowMainImage(*state);
        benchmark::DoNotOptimize(state->imaging.MainImage.data());
    }
}
BENCHMARK(BM_RenderPing)
    ->ArgNames({"mode", "beams", "extra"})
    ->Args({kSectorMode, 240, kPlain})
    ->Args({kSectorMode, 240, kPersistence})
    ->Args({kSectorMode, 480, kPersistence})
    ->Args({kSectorMode, 240, kBuilding})
    ->Args({kSectorMode, 240, kRemoving})
    ->Args({kSectorMode, 240, kSignalLevel})
    ->Args({kSectorMode, 240, kHalfRange})
    ->Args({kSectorMode, 480, kPlain})
    ->Args({kSectorMode, 240, kPoints})
    ->Args({kProfileMode, 240, kPlain})
    ->Args({kProfileMode, 480, kPlain})
    ->Args({kProfileMode, 240, kPoints})
    ->Args({kProfileMode, 240, kPointsWaterfall})
    ->Args({kPerspectiveMode, 240, kPlain})
    ->Args({kPerspectiveMode, 240, kPersistence})
    ->Args({kLinearMode, 240, kPlain})
    ->Args({kBeamTestMode, 240, kPlain})
    ->Unit(benchmark::kMicrosecond);

// The steps of a Sector ping one by one, to see where its time goes.
enum Step { kFill = 0, kTables = 1, kPersist = 2 };

void BM_SectorPingStep(benchmark::State& bench) {
    auto state = BenchState(kSectorMode, int(bench.range(1)));
    state->timing.PingPeriod = 100;
    state->settings.Persistence = 5;
    state->display.PersistenceOn = true;
    // The conversion family is chosen once, outside the loop, so kFill times only the row filling.
    const ConversionFamily family = ConversionFamilyFor('M', 11, 16);
    for (auto _ : bench) {
        // Any step value other than kFill or kTables runs persistence.
        switch (bench.range(0)) {
            case kFill: FillBeamRows(*state, family); break;
            case kTables: RenderTables(*state); break;
            default: ApplyPersistence(*state); break;
        }
        benchmark::DoNotOptimize(state->imaging.MainImage.data());
    }
}
BENCHMARK(BM_SectorPingStep)
    ->ArgNames({"step", "beams"})
    ->Args({kFill, 480})
    ->Args({kTables, 480})
    ->Args({kPersist, 480})
    ->Unit(benchmark::kMicrosecond);

void BM_ShowMainImageHalfSize(benchmark::State& bench) {
    // Profile mode with the waterfall on is the case that makes ShowMainImage produce the
    // half-size image read below.
    auto state = BenchState(kProfileMode, 240);
    state->settings.ProfileWaterfall = 1;
    for (auto _ : bench) {
        ShowMainImage(*state);
        benchmark::DoNotOptimize(state->imaging.HalfImage.data());
    }
}
BENCHMARK(BM_ShowMainImageHalfSize)->Unit(benchmark::kMicrosecond);

}  // namespace
