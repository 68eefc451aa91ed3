// The gridded surface: soundings per second into it (one core), the merge of
// two files' surfaces, and its memory on a long narrow diagonal line against
// the bounding box a dense grid would allocate.

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "survey/surface.h"

namespace {

using varnok::Sounding;
using varnok::Surface;

// `pings` pings of 240 beams over ±60° at 20 m, the vessel sailing along a
// heading of 30° at 0.2 m a ping; THU and TVU grow with the beam angle, THU
// scaled by `thuScale`.
std::vector<Sounding> Swaths(int pings, double thuScale, double e0 = 500'000, double n0 = 5'700'000) {
    std::mt19937 rng(5);
    std::normal_distribution<double> noise(0.0, 0.05);
    std::vector<Sounding> out;
    out.reserve(size_t(pings) * 240);
    const double h = 30.0 * M_PI / 180.0;
    for (int p = 0; p < pings; ++p) {
        const double pe = e0 + std::sin(h) * 0.2 * p, pn = n0 + std::cos(h) * 0.2 * p;
        for (int b = 0; b < 240; ++b) {
            const double a = (-60.0 + 0.5 * b + 0.25) * M_PI / 180.0;
            const double y = 20.0 * std::tan(a);
            Sounding s;
            s.Easting = pe + std::cos(h) * y;
            s.Northing = pn - std::sin(h) * y;
            s.Depth = 20.0 + noise(rng);
            s.Tvu = float(0.1 + 0.1 * std::tan(a) * std::tan(a));
            s.Thu = float(thuScale * (0.2 + 0.02 * std::fabs(y)));
            s.Accepted = true;
            out.push_back(s);
        }
    }
    return out;
}

// Per ping, as the pipeline adds them; range(0): THU scale in tenths.
void BM_SurfaceAdd(benchmark::State& state) {
    const double scale = double(state.range(0)) / 10.0;
    const std::vector<Sounding> soundings = Swaths(2000, scale);
    int64_t contributions = 0;
    for (auto _ : state) {
        Surface surface(1.0);
        for (size_t at = 0; at < soundings.size(); at += 240)
            surface.Add(std::span<const Sounding>(soundings.data() + at, 240));
        benchmark::DoNotOptimize(surface.TileCount());
        state.PauseTiming();
        uint64_t cells = 0;
        for (const varnok::SurfaceTile* t : surface.SortedTiles())
            for (const varnok::SurfaceCell& c : t->Cells) cells += c.Count;
        contributions = int64_t(cells);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(soundings.size()));
    state.counters["cells_per_sounding"] = double(contributions) / double(soundings.size());
}
BENCHMARK(BM_SurfaceAdd)->Arg(0)->Arg(10)->Arg(20)->Arg(40)->Unit(benchmark::kMillisecond);

// The same soundings into a surface that already holds the line (the tiles exist).
void BM_SurfaceAddWarm(benchmark::State& state) {
    const std::vector<Sounding> soundings = Swaths(2000, 1.0);
    Surface surface(1.0);
    surface.Add(soundings);
    for (auto _ : state) {
        for (size_t at = 0; at < soundings.size(); at += 240)
            surface.Add(std::span<const Sounding>(soundings.data() + at, 240));
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(soundings.size()));
}
BENCHMARK(BM_SurfaceAddWarm)->Unit(benchmark::kMillisecond);

void BM_SurfaceMerge(benchmark::State& state) {
    Surface a(1.0), b(1.0);
    a.Add(Swaths(2000, 1.0));
    b.Add(Swaths(2000, 1.0, 500'020, 5'700'000));
    for (auto _ : state) {
        Surface run(1.0);
        run.Merge(a);
        run.Merge(b);
        benchmark::DoNotOptimize(run.TileCount());
    }
    state.counters["tiles"] = double(a.TileCount() + b.TileCount());
}
BENCHMARK(BM_SurfaceMerge)->Unit(benchmark::kMillisecond);

// A line 20 km long on a diagonal: memory against the line's bounding box.
void BM_SurfaceMemoryLongLine(benchmark::State& state) {
    const int pings = 100'000;  // 0.2 m a ping
    Surface surface(1.0);
    std::vector<Sounding> ping(240);
    for (auto _ : state) {
        surface.Clear();
        for (int p = 0; p < pings; ++p) {
            const double along = 0.2 * p;
            for (int b = 0; b < 240; ++b) {
                const double across = 20.0 * std::tan((-60.0 + 0.5 * b + 0.25) * M_PI / 180.0);
                Sounding& s = ping[size_t(b)];
                s.Easting = 500'000 + (along - across) * M_SQRT1_2;
                s.Northing = 5'700'000 + (along + across) * M_SQRT1_2;
                s.Depth = 20.0;
                s.Tvu = 0.2f;
                s.Thu = 0.5f;
                s.Accepted = true;
            }
            surface.Add(ping);
        }
    }
    const varnok::SurfaceCellBounds bounds = surface.Bounds();
    const double boxCells = double(bounds.MaxColumn - bounds.MinColumn + 1) * double(bounds.MaxRow - bounds.MinRow + 1);
    state.counters["tiles"] = double(surface.TileCount());
    state.counters["surface_MB"] = double(surface.MemoryBytes()) / 1e6;
    state.counters["bbox_grid_MB"] = boxCells * sizeof(varnok::SurfaceCell) / 1e6;
    state.counters["swath_area_cells"] = 20'000.0 * 2 * 20.0 * std::tan(60.0 * M_PI / 180.0);
    state.SetItemsProcessed(int64_t(state.iterations()) * pings * 240);
}
BENCHMARK(BM_SurfaceMemoryLongLine)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
