// The main panel's paint on the UI thread, per window size: every paint
// follows a new ping (the image moves on by a row), as in a live run with the
// image changing and the rest of the panel still. Medians of the paints.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <algorithm>
#include <chrono>
#include <memory>
#include <random>
#include <vector>

#include "imaging/color_tables.h"
#include "state/sonar_model.h"
#include "state/sonar_state.h"
#include "ui/main_panel.h"
#include "ui/panel_frame.h"

namespace {

using namespace varnok;

void EnsureApplication() {
    static int argc = 1;
    static char name[] = "panel_paint_bench";
    static char* argv[] = {name, nullptr};
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    static QApplication app(argc, argv);
}

double Median(std::vector<double> v) {
    if (v.empty()) return 0.0;
    std::nth_element(v.begin(), v.begin() + ptrdiff_t(v.size() / 2), v.end());
    return v[v.size() / 2];
}

void BM_PanelPaint(benchmark::State& bench) {
    EnsureApplication();
    const int width = int(bench.range(0)), height = int(bench.range(1));
    auto state = std::make_unique<SonarState>();
    LoadFactoryValues(*state);
    state->imaging.ActiveColorTable = BuildColorTable(0);
    state->timing.TimeStamps[0].ClockText = "07-MAR-2024  13:05:09";
    std::mt19937 random(5);
    std::uniform_int_distribution<int> level(0, 255);
    ZeroedBuffer<uint8_t>& image = state->imaging.MainImage;
    for (uint8_t& v : image) v = uint8_t(level(random));
    PanelUiState ui;
    MainPanel panel(*state, ui);
    panel.resize(width, height);
    // The raster backing store's format.
    QImage target(width, height, QImage::Format_ARGB32_Premultiplied);
    panel.render(&target);
    std::vector<double> times;
    for (auto _ : bench) {
        // A new ping: the picture moves on by a row.
        std::rotate(image.begin(), image.begin() + kImageWidth, image.end());
        const auto t0 = std::chrono::steady_clock::now();
        panel.render(&target);
        times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    bench.counters["median_ms"] = Median(times) * 1e3;
    bench.SetLabel(std::to_string(width) + " x " + std::to_string(height));
}
BENCHMARK(BM_PanelPaint)->Args({1034, 778})->Args({2560, 1440})->Args({3840, 2160})->Unit(benchmark::kMillisecond);

// The parts of one enlarged paint: the snapshot, and bringing the panel's
// picture up to it (without copying the picture to the window).
void BM_PanelParts(benchmark::State& bench) {
    EnsureApplication();
    const int width = int(bench.range(0)), height = int(bench.range(1));
    auto state = std::make_unique<SonarState>();
    LoadFactoryValues(*state);
    state->imaging.ActiveColorTable = BuildColorTable(0);
    std::mt19937 random(5);
    std::uniform_int_distribution<int> level(0, 255);
    ZeroedBuffer<uint8_t>& image = state->imaging.MainImage;
    for (uint8_t& v : image) v = uint8_t(level(random));
    PanelUiState ui;
    const PanelFit fit = PanelFit::For(QSize(width, height));
    PanelFrame frame;
    frame.Update(TakePanelSnapshot(*state, ui), QSize(width, height), fit);
    std::vector<double> snapshots, updates;
    for (auto _ : bench) {
        std::rotate(image.begin(), image.begin() + kImageWidth, image.end());
        const auto t0 = std::chrono::steady_clock::now();
        const PanelSnapshot snapshot = TakePanelSnapshot(*state, ui);
        const auto t1 = std::chrono::steady_clock::now();
        frame.Update(snapshot, QSize(width, height), fit);
        const auto t2 = std::chrono::steady_clock::now();
        snapshots.push_back(std::chrono::duration<double>(t1 - t0).count());
        updates.push_back(std::chrono::duration<double>(t2 - t1).count());
    }
    bench.counters["snapshot_ms"] = Median(snapshots) * 1e3;
    bench.counters["update_ms"] = Median(updates) * 1e3;
    bench.SetLabel(std::to_string(width) + " x " + std::to_string(height));
}
BENCHMARK(BM_PanelParts)->Args({2560, 1440})->Args({3840, 2160})->Unit(benchmark::kMillisecond);

}  // namespace
