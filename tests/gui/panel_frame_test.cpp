// The enlarged panel kept as one picture and repainted where it changed: after
// any run of changes it must be the picture a full repaint gives.

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <algorithm>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

#include "gui_test_support.h"
#include "imaging/color_tables.h"
#include "state/sonar_model.h"
#include "state/sonar_state.h"
#include "ui/main_panel.h"
#include "ui/panel_frame.h"

namespace varnok {
namespace {

struct Scene {
    std::unique_ptr<SonarState> state = std::make_unique<SonarState>();
    PanelUiState ui;
    Scene() {
        LoadFactoryValues(*state);
        state->imaging.ActiveColorTable = BuildColorTable(0);
        state->timing.TimeStamps[0].ClockText = "07-MAR-2024  13:05:09";
        for (size_t k = 0; k < state->imaging.MainImage.size(); ++k)
            state->imaging.MainImage[k] = uint8_t((k * 7 + k / kImageWidth) % 251);
    }
    PanelSnapshot Snapshot() const { return TakePanelSnapshot(*state, ui); }
};

// The number of pixels in which two pictures differ by more than the
// smoothing of a shape cut by a repainted part may (a level or two of a
// colour channel at the shape's edge); a part left stale differs by far more.
int Differences(const QImage& a, const QImage& b) {
    if (a.size() != b.size()) return -1;
    auto apart = [](QRgb p, QRgb q) {
        return std::max({std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)), std::abs(qBlue(p) - qBlue(q))});
    };
    int n = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) n += apart(a.pixel(x, y), b.pixel(x, y)) > 2;
    return n;
}

QImage FullPaint(const PanelSnapshot& snapshot, QSize size) {
    PanelFrame fresh;
    fresh.Update(snapshot, size, PanelFit::For(size));
    return fresh.Picture();
}

TEST(PanelFrame, AfterEveryChangeTheFrameIsTheFullRepaint) {
    guitest::App();
    const struct {
        const char* what;
        std::function<void(Scene&)> change;
    } kChanges[] = {
        {"nothing", [](Scene&) {}},
        {"a new ping", [](Scene& s) { s.state->imaging.MainImage[size_t(5 * kImageWidth + 9)] ^= 0x55; }},
        {"the clock", [](Scene& s) { s.state->timing.TimeStamps[0].ClockText = "07-MAR-2024  13:05:10"; }},
        {"a longer clock", [](Scene& s) { s.state->timing.TimeStamps[0].ClockText = "07-MAR-2024  13:05:10.125"; }},
        {"the palette", [](Scene& s) { s.state->imaging.ActiveColorTable = BuildColorTable(2); }},
        {"the knob caption box", [](Scene& s) { s.ui.heldKnob = Knob::Range; }},
        {"the caption box gone", [](Scene& s) { s.ui.heldKnob = Knob::None; }},
        {"the hold button", [](Scene& s) { s.state->Hold = 1; }},
        {"the waterfall and the half-size image",
         [](Scene& s) {
             s.state->settings.DisplayType = kProfileMode;
             s.state->settings.ProfileWaterfall = 1;
             s.state->imaging.HalfSizeShown = true;
             for (size_t k = 0; k < s.state->imaging.HalfImage.size(); ++k) s.state->imaging.HalfImage[k] = uint8_t(k % 200);
         }},
        {"back to the whole image",
         [](Scene& s) {
             s.state->settings.ProfileWaterfall = 0;
             s.state->imaging.HalfSizeShown = false;
         }},
    };
    for (const QSize size : {QSize(2560, 1440), QSize(1500, 1200)}) {
        Scene scene;
        PanelFrame frame;
        const PanelFit fit = PanelFit::For(size);
        frame.Update(scene.Snapshot(), size, fit);
        for (const auto& c : kChanges) {
            SCOPED_TRACE(std::string(c.what) + " at " + std::to_string(size.width()));
            c.change(scene);
            const PanelSnapshot snapshot = scene.Snapshot();
            const QRegion changed = frame.Update(snapshot, size, fit);
            EXPECT_EQ(Differences(frame.Picture(), FullPaint(snapshot, size)), 0);
            // Only what changed is repainted: a ping leaves the rest of the panel alone.
            if (std::string(c.what) == "nothing") {
                EXPECT_TRUE(changed.isEmpty());
            }
            if (std::string(c.what) == "a new ping") {
                EXPECT_LT(changed.boundingRect().height(), size.height() * 3 / 4);
            }
        }
    }
}

// The picture of an enlarged panel shows at the centre of each layout pixel
// what the layout's own size shows there, image included.
TEST(PanelFrame, EnlargedPixelsAreTheLayoutPixels) {
    guitest::App();
    Scene scene;
    const PanelSnapshot snapshot = scene.Snapshot();
    QImage native(kPanelWidth, kPanelHeight, QImage::Format_RGB32);
    {
        QPainter p(&native);
        PaintPanel(p, snapshot);
    }
    const QSize size(3840, 2160);
    const PanelFit fit = PanelFit::For(size);
    const QImage big = FullPaint(snapshot, size);
    int image = 0, imageApart = 0;
    for (int y = kImageTop; y < kImageTop + kImageHeight; y += 7)
        for (int x = kImageLeft; x < kImageLeft + kImageWidth; x += 5) {
            const QPointF at = fit.CentreOf(x, y);
            ++image;
            imageApart += big.pixel(int(at.x()), int(at.y())) != native.pixel(x, y);
        }
    EXPECT_GT(image, 10000);
    EXPECT_EQ(imageApart, 0);
}

TEST(PanelFrame, ChangedRegionCoversTheChangedTilesOnly) {
    guitest::App();
    QImage a(200, 100, QImage::Format_RGB32);
    a.fill(Qt::black);
    QImage b = a;
    EXPECT_TRUE(ChangedLayoutRegion(a, b).isEmpty());
    b.setPixel(40, 20, qRgb(1, 0, 0));
    b.setPixel(199, 99, qRgb(0, 1, 0));
    const QRegion changed = ChangedLayoutRegion(a, b);
    EXPECT_TRUE(changed.contains(QPoint(40, 20)));
    EXPECT_TRUE(changed.contains(QPoint(199, 99)));
    EXPECT_FALSE(changed.contains(QPoint(0, 0)));
    EXPECT_FALSE(changed.contains(QPoint(100, 50)));
    EXPECT_LE(changed.rectCount(), 2);
    // Pictures of another size count as changed everywhere.
    EXPECT_EQ(ChangedLayoutRegion(a, QImage(10, 10, QImage::Format_RGB32)).boundingRect(), QRect(0, 0, 10, 10));
}

}  // namespace
}  // namespace varnok
