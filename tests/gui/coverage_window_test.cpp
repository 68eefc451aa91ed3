// The Coverage window over a known surface: two survey lines with a gap left
// between them, one patch whose soundings miss the Special Order, the vessel on
// the track. Pictures at two sizes, checked at probe points.

#include <gtest/gtest.h>

#include <QImage>
#include <QMenuBar>
#include <QPainter>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "gui_test_support.h"
#include "state/sonar_model.h"
#include "state/sonar_state.h"
#include "survey/surface.h"
#include "survey/surface_writer.h"
#include "ui/coverage_view.h"
#include "ui/coverage_window.h"

namespace varnok {
namespace {

constexpr double kE0 = 512347.3, kN0 = 6641213.7;  // the vessel, UTM zone 32 north
constexpr double kHeading = 30.0;

double SeabedAt(double e) { return 18.0 + 0.1 * (e - kE0); }  // deeper to the east

bool InHighPatch(double e, double n) { return e > kE0 - 35 && e < kE0 - 25 && n > kN0 + 20 && n < kN0 + 40; }

// Line A from 45 m to 6 m west of the vessel, line B from 6 m to 45 m east:
// a 12 m gap between them, 120 m long.
Surface KnownSurface() {
    Surface s(1.0);
    std::vector<Sounding> batch;
    for (double n = kN0 - 60; n < kN0 + 60; n += 0.5)
        for (double e = kE0 - 45; e < kE0 + 45; e += 0.5) {
            if (std::fabs(e - kE0) < 6.0) continue;
            Sounding x;
            x.Easting = e;
            x.Northing = n;
            x.Depth = SeabedAt(e);
            x.Tvu = InHighPatch(e, n) ? 0.7f : 0.08f;  // over Special, within Order 2 with room
            x.Thu = 0.3f;
            x.Accepted = true;
            batch.push_back(x);
        }
    s.Add(batch);
    return s;
}

void PutTrack(SonarState& state) {
    TrackState& t = state.sensors.track;
    const double h = kHeading * 3.14159265358979 / 180.0;
    for (int k = 0; k < 50; ++k) {
        TrackEntry& e = t.Entries[size_t(k)];
        const double back = (49 - k) * 2.0;
        e.Northing = kN0 - back * std::cos(h);
        e.NegatedEasting = -(kE0 - back * std::sin(h));
        e.Zone = 32;
        e.Valid = 1;
        e.Heading = float(kHeading);
        e.Range = 30.0f;
        e.CoverageValid = 1;
        e.RightExtent = 600;
        e.LeftExtent = -600;
    }
    t.WriteIndex = 50;
    state.sensors.gps.LatitudeHemisphere = 'N';
}

int Distance(QRgb a, QRgb b) {
    return std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) + std::abs(qBlue(a) - qBlue(b));
}

// Most of the 5 x 5 pixels around `at` have colour `want` (a grid line may cross one).
bool AreaIs(const QImage& image, QPointF at, QRgb want, int tolerance = 6) {
    int hits = 0;
    for (int dy = -2; dy <= 2; ++dy)
        for (int dx = -2; dx <= 2; ++dx) {
            const QPoint p(int(std::lround(at.x())) + dx, int(std::lround(at.y())) + dy);
            if (image.rect().contains(p) && Distance(image.pixel(p), want) <= tolerance) ++hits;
        }
    return hits >= 15;
}

class CoverageWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        guitest::App();
        LoadFactoryValues(*state);
        PutTrack(*state);
        surface = KnownSurface();
        window = std::make_unique<CoverageWindow>(*state, nullptr);
        window->surfaceOf = [this](const SonarState&) { return &surface; };
    }

    QImage Picture(QSize size) {
        window->resize(size);
        window->show();
        window->Refresh();
        EXPECT_TRUE(guitest::WaitUntil([&] { return window->canvas()->isVisible(); }, 2000));
        window->view().Centre(kE0, kN0);
        window->view().SetMetresPerPixel(120.0 / window->canvas()->height());
        return window->canvas()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    }

    std::unique_ptr<SonarState> state = std::make_unique<SonarState>();
    Surface surface{1.0};
    std::unique_ptr<CoverageWindow> window;
};

TEST_F(CoverageWindowTest, PicturesShowTheDepthsTheLegendTheHoleAndTheVessel) {
    for (const QSize size : {QSize(640, 520), QSize(1280, 900)}) {
        const QImage image = Picture(size);
        CoverageView& v = window->view();
        const QSize canvas = window->canvas()->size();
        ASSERT_EQ(image.size(), canvas * window->canvas()->devicePixelRatio());
        const std::string name = "coverage_window_" + std::to_string(size.width()) + "x" +
                                 std::to_string(size.height()) + ".png";
        EXPECT_TRUE(image.save(QString::fromStdString(name)));

        // The scale spans the surface's depths (13.5 .. 22.5 m here), rounded outwards.
        EXPECT_LE(v.ScaleShallow(), SeabedAt(kE0 - 45) + 0.5);
        EXPECT_GE(v.ScaleDeep(), SeabedAt(kE0 + 45) - 0.5);

        // Legend: the shallow end at the top, the deep end at the bottom.
        const QRectF bar = v.LegendBar(canvas);
        EXPECT_LE(Distance(image.pixel(QPoint(int(bar.center().x()), int(bar.top()) + 1)),
                           v.ColourOfDepth(v.ScaleShallow())), 8);
        EXPECT_LE(Distance(image.pixel(QPoint(int(bar.center().x()), int(bar.bottom()) - 2)),
                           v.ColourOfDepth(v.ScaleDeep())), 8);

        // A cell of each line wears the colour the legend gives its depth.
        for (double e : {kE0 - 20.5, kE0 + 20.5}) {
            const double n = kN0 - 30.5;
            EXPECT_TRUE(AreaIs(image, v.ToWidget(e, n, canvas), v.ColourOfDepth(SeabedAt(e)), 10)) << e;
        }
        // The shallow line is lighter than the deep one: the colour runs the right way.
        EXPECT_GT(qGray(image.pixel(v.ToWidget(kE0 - 40.5, kN0 - 30.5, canvas).toPoint())),
                  qGray(image.pixel(v.ToWidget(kE0 + 40.5, kN0 - 30.5, canvas).toPoint())));

        // The gap between the lines is a hole; beyond the lines' outer edges it is not.
        EXPECT_TRUE(AreaIs(image, v.ToWidget(kE0 + 0.5, kN0 + 45.5, canvas), CoverageView::HoleColour()));
        EXPECT_TRUE(AreaIs(image, v.ToWidget(kE0 + 0.5, kN0 - 45.5, canvas), CoverageView::HoleColour()));
        EXPECT_FALSE(AreaIs(image, v.ToWidget(kE0 + 70.5, kN0 - 30.5, canvas), CoverageView::HoleColour()));
        EXPECT_TRUE(AreaIs(image, v.ToWidget(kE0 + 70.5, kN0 - 30.5, canvas), CoverageView::BackgroundColour()));

        // Cells over the Special Order's TVU are hatched: white among the depth colour.
        const QPointF a = v.ToWidget(kE0 - 34, kN0 + 39, canvas), b = v.ToWidget(kE0 - 26, kN0 + 21, canvas);
        int white = 0, total = 0;
        for (int y = int(a.y()); y < int(b.y()); ++y)
            for (int x = int(a.x()); x < int(b.x()); ++x, ++total)
                if (Distance(image.pixel(x, y), qRgb(255, 255, 255)) < 10) ++white;
        EXPECT_GT(white, total / 8) << white << " of " << total;
        EXPECT_LT(white, total / 2);

        // The vessel marker: red just ahead of the position along the heading.
        const QPointF vessel = v.ToWidget(kE0, kN0, canvas);
        const double h = kHeading * 3.14159265358979 / 180.0;
        const QPointF ahead = vessel + QPointF(4 * std::sin(h), -4 * std::cos(h));
        EXPECT_LE(Distance(image.pixel(ahead.toPoint()), qRgb(255, 0, 0)), 30);
        // Behind it, on the track: the track colour.
        const QPointF astern = v.ToWidget(kE0 - 40 * std::sin(h), kN0 - 40 * std::cos(h), canvas);
        int nearest = 1000;
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx)
                nearest = std::min(nearest, Distance(image.pixel(astern.toPoint() + QPoint(dx, dy)), qRgb(255, 150, 0)));
        EXPECT_LE(nearest, 40);
    }
}

TEST_F(CoverageWindowTest, ReadoutNamesTheCellUnderThePointer) {
    Picture(QSize(640, 520));
    CoverageView& v = window->view();
    const QSize canvas = window->canvas()->size();
    const double e = kE0 - 20.5, n = kN0 - 30.5;
    const CoverageView::Readout r = v.ReadoutAt(v.ToWidget(e, n, canvas), canvas);
    ASSERT_TRUE(r.Cell.HasData);
    EXPECT_NEAR(r.Cell.Depth, SeabedAt(e), 0.06);
    EXPECT_GT(r.Cell.Count, 3u);
    EXPECT_EQ(r.Mark, CellMark::Data);
    window->canvas()->UpdateReadout(v.ToWidget(e, n, canvas));
    const QString text = window->canvas()->ReadoutText();
    EXPECT_TRUE(text.contains(QString::asprintf("depth %.2f m", r.Cell.Depth))) << text.toStdString();
    EXPECT_TRUE(text.contains(QString::asprintf("%u soundings", r.Cell.Count))) << text.toStdString();
    EXPECT_TRUE(text.contains(QString::asprintf("E %.1f", r.At.Easting))) << text.toStdString();

    EXPECT_EQ(v.ReadoutAt(v.ToWidget(kE0 - 30, kN0 + 30, canvas), canvas).Mark, CellMark::OverUncertainty);
    // Order 2 allows the patch's uncertainty: no longer marked.
    v.SetOrder(IhoOrder::Order2);
    EXPECT_EQ(v.ReadoutAt(v.ToWidget(kE0 - 30, kN0 + 30, canvas), canvas).Mark, CellMark::Data);
    window->canvas()->UpdateReadout(v.ToWidget(kE0 + 0.5, kN0 + 10.5, canvas));
    EXPECT_TRUE(window->canvas()->ReadoutText().contains("hole")) << window->canvas()->ReadoutText().toStdString();

    // In feet the readout follows the display unit.
    state->settings.Units = 1;
    window->Refresh();
    window->canvas()->UpdateReadout(v.ToWidget(e, n, canvas));
    EXPECT_TRUE(window->canvas()->ReadoutText().contains(QString::asprintf("depth %.2f ft", r.Cell.Depth / 0.3048)));
}

TEST_F(CoverageWindowTest, WheelZoomsAboutThePointerAndDragPans) {
    Picture(QSize(640, 520));
    CoverageView& v = window->view();
    const QSize canvas = window->canvas()->size();
    const QPointF at(200, 150);
    const CoveragePoint before = v.ToWorld(at, canvas);
    const double scale = v.MetresPerPixel();
    v.ZoomAt(at, 1.25, canvas);
    EXPECT_NEAR(v.MetresPerPixel(), scale / 1.25, 1e-12);
    const CoveragePoint after = v.ToWorld(at, canvas);
    EXPECT_NEAR(after.Easting, before.Easting, 1e-6);
    EXPECT_NEAR(after.Northing, before.Northing, 1e-6);
    // Dragging right and down moves the picture with the pointer: the world goes west and north.
    const CoveragePoint centre = v.ToWorld(QPointF(320, 260), canvas);
    v.PanBy(QPointF(10, 20));
    const CoveragePoint moved = v.ToWorld(QPointF(320, 260), canvas);
    EXPECT_NEAR(moved.Easting, centre.Easting - 10 * v.MetresPerPixel(), 1e-6);
    EXPECT_NEAR(moved.Northing, centre.Northing + 20 * v.MetresPerPixel(), 1e-6);
}

TEST_F(CoverageWindowTest, NewSoundingsArriveAsChangedTilesOnly) {
    Picture(QSize(640, 520));
    CoverageView& v = window->view();
    const uint64_t seen = v.SeenGeneration();
    EXPECT_EQ(seen, surface.Generation());
    // Fill the hole: the tiles around it change and it closes.
    std::vector<Sounding> fill;
    for (double n = kN0 - 60; n < kN0 + 60; n += 0.5)
        for (double e = kE0 - 6; e < kE0 + 6; e += 0.5) {
            Sounding x;
            x.Easting = e, x.Northing = n, x.Depth = SeabedAt(e), x.Tvu = 0.08f, x.Thu = 0.3f, x.Accepted = true;
            fill.push_back(x);
        }
    surface.Add(fill);
    CoverageSnapshot changes;
    CopySurfaceChanges(surface, seen, v.SeenEpoch(), changes);
    EXPECT_GT(changes.Tiles.size(), 0u);
    EXPECT_LT(changes.Tiles.size(), surface.TileCount() + 1);
    window->Refresh();
    const QSize canvas = window->canvas()->size();
    EXPECT_EQ(v.ReadoutAt(v.ToWidget(kE0 + 0.5, kN0 + 10.5, canvas), canvas).Mark, CellMark::Data);
    // Nothing new: nothing copied.
    CoverageSnapshot none;
    CopySurfaceChanges(surface, v.SeenGeneration(), v.SeenEpoch(), none);
    EXPECT_TRUE(none.Tiles.empty());
}

TEST_F(CoverageWindowTest, AWholeSurfaceGoesOverInBatchesAndChangesMeanwhileFollow) {
    CoverageSnapshot snap;
    std::vector<std::pair<int32_t, int32_t>> pending;
    StartFullCopy(surface, pending, snap);
    ASSERT_EQ(pending.size(), surface.TileCount());
    EXPECT_TRUE(snap.Tiles.empty());
    CopyTileBatch(surface, pending, 3, snap);
    EXPECT_EQ(snap.Tiles.size(), std::min<size_t>(3, surface.TileCount()));
    // Soundings arrive between two batches: a cell far from the rest, in a new tile.
    Sounding late;
    late.Easting = kE0 + 500.5, late.Northing = kN0 + 0.5, late.Depth = 30.0, late.Tvu = 0.1f, late.Thu = 0.3f;
    late.Accepted = true;
    surface.Add(late);
    while (!pending.empty()) CopyTileBatch(surface, pending, 3, snap);
    CoverageView v;
    v.Take(std::move(snap));
    EXPECT_FALSE(v.ReadoutAt(v.ToWidget(kE0 + 500.5, kN0 + 0.5, QSize(100, 100)), QSize(100, 100)).Cell.HasData);
    EXPECT_TRUE(v.ReadoutAt(v.ToWidget(kE0 - 20.5, kN0 - 30.5, QSize(100, 100)), QSize(100, 100)).Cell.HasData);
    // The next refresh's changes since the copy began bring it.
    CoverageSnapshot next;
    CopySurfaceChanges(surface, v.SeenGeneration(), v.SeenEpoch(), next);
    ASSERT_EQ(next.Tiles.size(), 1u);
    v.Take(std::move(next));
    const CoverageView::Readout r = v.ReadoutAt(v.ToWidget(kE0 + 500.5, kN0 + 0.5, QSize(100, 100)), QSize(100, 100));
    ASSERT_TRUE(r.Cell.HasData);
    EXPECT_FLOAT_EQ(r.Cell.Depth, 30.0f);
}

TEST_F(CoverageWindowTest, SaveSurfaceWritesAGeoTiffInTheTracksUtmZone) {
    const std::string dir = guitest::MakeTempDir();
    const std::string path = dir + "/session.tif";
    std::string error;
    ASSERT_TRUE(window->SaveSurface(path, error)) << error;
    EXPECT_TRUE(std::filesystem::exists(path));
    const auto [out, status] = guitest::RunShell("gdalinfo '" + path + "' 2>&1");
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("32632"), std::string::npos) << out;  // WGS 84 / UTM zone 32N
    EXPECT_NE(out.find("Band 3"), std::string::npos) << out;
    // Without a surface it says so and writes nothing.
    window->surfaceOf = [](const SonarState&) -> const Surface* { return nullptr; };
    EXPECT_FALSE(window->SaveSurface(dir + "/none.tif", error));
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(std::filesystem::exists(dir + "/none.tif"));
    std::filesystem::remove_all(dir);
}

TEST_F(CoverageWindowTest, MenuHasSaveGridAndOrder) {
    QStringList titles;
    for (QAction* a : window->findChild<QMenuBar*>()->actions()) titles << a->text();
    EXPECT_EQ(titles, (QStringList{"&Surface", "&Grid", "&Order"}));
    Picture(QSize(640, 520));
    window->view().SetLatLonGrid(true);
    const QImage ll = window->canvas()->grab().toImage();
    EXPECT_FALSE(ll.isNull());
}

}  // namespace
}  // namespace varnok
