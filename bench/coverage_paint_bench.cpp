// Coverage window paints at 2560 x 1440 beside the main panel's paint at the
// same size (the panel scaled to fit, as the maximised window draws it), into
// an offscreen image on the UI thread. The goal: a Coverage repaint costs at
// most 10 ms. Cases:
//   BM_CoverageRepaint/0: a repaint with nothing new (pointer moved, readout)
//   BM_CoverageRepaint/1: a repaint after new soundings changed a tile (the
//                         surface layer is drawn again from the tile images)
//   BM_CoverageTake: taking one refresh's copies of one changed tile (the work
//                    between the lock and the repaint, off the lock)
//   BM_MainPanelPaint: TakePanelSnapshot + PaintPanel at the same size.
// The surface: 2 km x 1 km of 1 m cells, all covered (about 490 tiles), with a
// 12 m gap every 200 m; the view shows 700 m of it across.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <vector>

#include "state/sonar_model.h"
#include "state/sonar_state.h"
#include "survey/surface.h"
#include "ui/coverage_view.h"
#include "ui/main_panel.h"
#include "ui/panel_fit.h"

namespace {

using namespace varnok;

constexpr int kWidth = 2560, kHeight = 1440;
constexpr double kE0 = 500000.0, kN0 = 6600000.0;

QApplication& App() {
    static int argc = 1;
    static char name[] = "coverage_paint_bench";
    static char* argv[] = {name, nullptr};
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static QApplication* app = new QApplication(argc, argv);
    return *app;
}

Surface& BigSurface() {
    static Surface* s = [] {
        auto* surface = new Surface(1.0);
        std::vector<Sounding> batch;
        for (double n = 0.5; n < 1000; n += 1.0) {
            batch.clear();
            for (double e = 0.5; e < 2000; e += 1.0) {
                if (std::fmod(e, 200.0) < 12.0) continue;
                Sounding x;
                x.Easting = kE0 + e;
                x.Northing = kN0 + n;
                x.Depth = 20.0 + 0.005 * e + 2.0 * std::sin(n / 40.0);
                x.Tvu = std::fmod(n, 97.0) < 5.0 ? 0.8f : 0.1f;
                x.Thu = 0.3f;
                x.Accepted = true;
                batch.push_back(x);
            }
            surface->Add(batch);
        }
        return surface;
    }();
    return *s;
}

std::unique_ptr<CoverageView> MakeView() {
    auto view = std::make_unique<CoverageView>();
    CoverageSnapshot snap;
    CopySurfaceChanges(BigSurface(), 0, 0, snap);
    snap.VesselValid = true;
    snap.Vessel = {kE0 + 1000, kN0 + 500};
    snap.VesselHeading = 90;
    for (int k = 0; k < 2000; ++k) snap.Track.push_back({kE0 + k, kN0 + 500});
    snap.SwathValid = true;
    snap.SwathPort = {kE0 + 1000, kN0 + 530};
    snap.SwathStarboard = {kE0 + 1000, kN0 + 470};
    snap.UtmZone = 32;
    view->Take(std::move(snap));
    view->Centre(kE0 + 1000, kN0 + 500);
    view->SetMetresPerPixel(700.0 / kWidth);
    view->follow = false;
    return view;
}

void BM_CoverageRepaint(benchmark::State& bench) {
    App();
    const bool newData = bench.range(0) == 1;
    auto view = MakeView();
    QImage target(kWidth, kHeight, QImage::Format_ARGB32_Premultiplied);
    {
        QPainter warm(&target);
        view->Paint(warm, target.size());
    }
    // A changed tile: a copy of one tile with a sounding more.
    const SurfaceTile* some = BigSurface().FindTile(int32_t(kE0 / 64) + 15, int32_t(kN0 / 64) + 7);
    for (auto _ : bench) {
        if (newData && some) {
            bench.PauseTiming();
            CoverageSnapshot snap;
            snap.HasSurface = true;
            snap.CellMeters = 1.0;
            snap.Generation = view->SeenGeneration() + 1;
            snap.Epoch = view->SeenEpoch();
            snap.Tiles.push_back(*some);
            snap.VesselValid = true;
            snap.Vessel = {kE0 + 1000, kN0 + 500};
            snap.UtmZone = 32;
            view->Take(std::move(snap));
            bench.ResumeTiming();
        }
        QPainter p(&target);
        view->Paint(p, target.size());
        p.end();
        benchmark::DoNotOptimize(target.constBits());
    }
}
BENCHMARK(BM_CoverageRepaint)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_CoverageTake(benchmark::State& bench) {
    App();
    auto view = MakeView();
    const SurfaceTile* some = BigSurface().FindTile(int32_t(kE0 / 64) + 15, int32_t(kN0 / 64) + 7);
    for (auto _ : bench) {
        CoverageSnapshot snap;
        snap.HasSurface = true;
        snap.CellMeters = 1.0;
        snap.Generation = view->SeenGeneration() + 1;
        snap.Epoch = view->SeenEpoch();
        snap.Tiles.push_back(*some);
        view->Take(std::move(snap));
    }
}
BENCHMARK(BM_CoverageTake)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

// What the refresh does while it holds the state lock: copy the tiles changed
// since the last refresh (Arg 1: one tile changed; Arg 0: all, as at the
// window's first refresh or after the surface dropped tiles).
void BM_CoverageCopyUnderLock(benchmark::State& bench) {
    Surface& surface = BigSurface();
    const bool one = bench.range(0) == 1;
    const uint64_t seen = one ? surface.Generation() - 1 : 0;
    for (auto _ : bench) {
        CoverageSnapshot snap;
        CopySurfaceChanges(surface, seen, one ? surface.Epoch() : surface.Epoch() + 1, snap);
        benchmark::DoNotOptimize(snap.Tiles.data());
        bench.counters["tiles"] = double(snap.Tiles.size());
    }
}
BENCHMARK(BM_CoverageCopyUnderLock)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

// One batch of the first copy of a whole surface (the window copies 16 tiles per hold of the lock).
void BM_CoverageFirstCopyBatch(benchmark::State& bench) {
    Surface& surface = BigSurface();
    for (auto _ : bench) {
        bench.PauseTiming();
        CoverageSnapshot snap;
        std::vector<std::pair<int32_t, int32_t>> pending;
        StartFullCopy(surface, pending, snap);
        snap.Tiles.reserve(16);
        bench.ResumeTiming();
        CopyTileBatch(surface, pending, 16, snap);
        benchmark::DoNotOptimize(snap.Tiles.data());
    }
}
BENCHMARK(BM_CoverageFirstCopyBatch)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_MainPanelPaint(benchmark::State& bench) {
    App();
    auto state = std::make_unique<SonarState>();
    LoadFactoryValues(*state);
    PanelUiState ui;
    QImage target(kWidth, kHeight, QImage::Format_ARGB32_Premultiplied);
    const PanelFit fit = PanelFit::For(target.size());
    for (auto _ : bench) {
        const PanelSnapshot snapshot = TakePanelSnapshot(*state, ui);
        QPainter p(&target);
        p.fillRect(target.rect(), Qt::black);
        p.translate(fit.offsetX, 0.0);
        p.scale(fit.scale, fit.scale);
        PaintPanel(p, snapshot);
        p.end();
        benchmark::DoNotOptimize(target.constBits());
    }
}
BENCHMARK(BM_MainPanelPaint)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace
