#include "survey/surface.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <set>
#include <vector>

namespace varnok {
namespace {

constexpr double kSpecialA = 0.25, kExclusiveA = 0.15, kB = 0.0075;
double OrderTvu(double a, double depth) { return std::sqrt(a * a + (kB * depth) * (kB * depth)); }

Sounding At(double e, double n, double depth, float tvu = 0.2f, float thu = 0.3f, bool accepted = true) {
    Sounding s;
    s.Easting = e;
    s.Northing = n;
    s.Depth = depth;
    s.Tvu = tvu;
    s.Thu = thu;
    s.Accepted = accepted;
    return s;
}

// A regular field of soundings over [e0, e0+w) × [n0, n0+h) with Gaussian noise.
std::vector<Sounding> Field(double e0, double n0, double w, double h, double step, double depth, double sigma,
                            unsigned seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<double> noise(0.0, sigma);
    std::vector<Sounding> out;
    for (double n = n0 + step / 2; n < n0 + h; n += step)
        for (double e = e0 + step / 2; e < e0 + w; e += step)
            out.push_back(At(e, n, depth + noise(rng), float(1.96 * sigma + 0.05), 0.3f));
    return out;
}

bool SameCells(const Surface& a, const Surface& b) {
    if (a.TileCount() != b.TileCount()) return false;
    for (const SurfaceTile* t : a.SortedTiles()) {
        const SurfaceTile* u = b.FindTile(t->X, t->Y);
        if (!u || std::memcmp(t->Cells.data(), u->Cells.data(), sizeof(t->Cells)) != 0) return false;
    }
    return true;
}

TEST(SurfaceTest, OneSoundingFillsItsCellWithItsDepthAndTvu) {
    Surface s(1.0);
    s.Add(At(10.5, 20.5, 18.0, 0.3f, 0.0f));
    const CellEstimate e = s.CellAt(10.2, 20.9);
    ASSERT_TRUE(e.HasData);
    EXPECT_FLOAT_EQ(e.Depth, 18.0f);
    EXPECT_NEAR(e.Uncertainty, 0.3, 1e-6);  // a sounding at the cell centre keeps its own TVU
    EXPECT_EQ(e.Count, 1u);
    EXPECT_FALSE(s.CellAt(11.5, 20.5).HasData);
    EXPECT_FALSE(s.CellAt(9.5, 20.5).HasData);
    // Negative coordinates use the same floor rule: the cell west of 0 is −1.
    s.Add(At(-0.2, -0.2, 5.0, 0.3f, 0.0f));
    EXPECT_TRUE(s.CellAtIndex(-1, -1).HasData);
    EXPECT_FALSE(s.CellAtIndex(0, 0).HasData);
}

TEST(SurfaceTest, OnlyAcceptedFiniteSoundingsEnter) {
    Surface s(1.0);
    std::vector<Sounding> in = {At(0.5, 0.5, 10, 0.2f, 0.f, false), At(NAN, 0.5, 10), At(0.5, INFINITY, 10),
                                At(0.5, 0.5, NAN), At(1e30, 0.5, 10)};
    s.Add(in);
    EXPECT_EQ(s.TileCount(), 0u);
    EXPECT_EQ(s.SoundingsAdded(), 0u);
    s.Add(At(0.5, 0.5, 10));
    EXPECT_EQ(s.SoundingsAdded(), 1u);
}

TEST(SurfaceTest, SoundingReachesTheCellsWithinItsThuWithFallingWeight) {
    // Two beams 3 m apart on a 1 m grid: the cell between them is filled by both.
    Surface s(1.0);
    s.Add(At(0.5, 0.5, 10.0, 0.2f, 2.0f));
    s.Add(At(3.5, 0.5, 12.0, 0.2f, 2.0f));
    for (int i = 0; i <= 3; ++i) EXPECT_TRUE(s.CellAtIndex(i, 0).HasData) << i;
    EXPECT_EQ(s.CellAtIndex(1, 0).Count, 2u);
    // Nearer sounding weighs more.
    EXPECT_LT(s.CellAtIndex(1, 0).Depth, 11.0f);
    EXPECT_GT(s.CellAtIndex(2, 0).Depth, 11.0f);
    // Beyond the THU nothing: 2.5 m from the first sounding's centre row.
    EXPECT_FALSE(s.CellAtIndex(0, 3).HasData);
    // Without THU only the own cell.
    Surface t(1.0);
    t.Add(At(0.9, 0.9, 10.0, 0.2f, 0.0f));
    EXPECT_EQ(t.CellAtIndex(0, 0).Count, 1u);
    EXPECT_FALSE(t.CellAtIndex(1, 0).HasData);
    EXPECT_FALSE(t.CellAtIndex(0, 1).HasData);
}

TEST(SurfaceTest, FliersKeepTheAreaDepthWithinTvuAndRaiseItsUncertainty) {
    const double depth = 20.0, sigma = 0.05;
    std::vector<Sounding> seabed = Field(0, 0, 20, 20, 0.2, depth, sigma, 7);
    Surface clean(1.0);
    clean.Add(seabed);
    // Three soundings 3 m off (one shallow, two deep) inside the 1 m cell (10, 10).
    std::vector<Sounding> fliers = {At(10.3, 10.4, depth - 3.0, 0.15f, 0.3f), At(10.6, 10.7, depth + 3.0, 0.15f, 0.3f),
                                    At(10.5, 10.2, depth + 3.0, 0.15f, 0.3f)};
    Surface dirty(1.0);
    dirty.Add(seabed);
    dirty.Add(fliers);
    const double tvu = OrderTvu(kSpecialA, depth);
    const CellEstimate c = clean.CellAtIndex(10, 10), d = dirty.CellAtIndex(10, 10);
    ASSERT_TRUE(d.HasData);
    EXPECT_EQ(d.Count, c.Count + 3);
    EXPECT_NEAR(d.Depth, depth, tvu);
    EXPECT_GT(d.Uncertainty, 2.0f * c.Uncertainty);
    EXPECT_GT(d.Uncertainty, float(tvu));  // the cell says it is not to be trusted at Special Order
    EXPECT_FLOAT_EQ(d.Shoalest, float(depth - 3.0));
    // The neighbours the fliers reached stay within TVU; cells away from them are untouched.
    for (int dj = -1; dj <= 1; ++dj)
        for (int di = -1; di <= 1; ++di) EXPECT_NEAR(dirty.CellAtIndex(10 + di, 10 + dj).Depth, depth, tvu);
    EXPECT_FLOAT_EQ(dirty.CellAtIndex(3, 3).Uncertainty, clean.CellAtIndex(3, 3).Uncertainty);
    EXPECT_LT(clean.CellAtIndex(10, 10).Uncertainty, float(tvu));
}

TEST(SurfaceTest, OverlappingLinesAddTheirCountsAndMergeLikeOneSurface) {
    // Two lines of 30 m width overlapping by 10 m across.
    std::vector<Sounding> lineA = Field(0, 0, 30, 40, 0.25, 15.0, 0.04, 1);
    std::vector<Sounding> lineB = Field(20, 0, 30, 40, 0.25, 15.1, 0.04, 2);
    Surface a(1.0), b(1.0), all(1.0);
    a.Add(lineA);
    b.Add(lineB);
    all.Add(lineA);
    all.Add(lineB);
    Surface merged(1.0);
    ASSERT_TRUE(merged.Merge(a));
    ASSERT_TRUE(merged.Merge(b));
    // Overlap cell: both lines' counts; elsewhere one line's.
    const CellEstimate inA = a.CellAtIndex(25, 20), inB = b.CellAtIndex(25, 20), m = merged.CellAtIndex(25, 20);
    ASSERT_TRUE(inA.HasData && inB.HasData);
    EXPECT_EQ(m.Count, inA.Count + inB.Count);
    EXPECT_EQ(merged.CellAtIndex(5, 20).Count, a.CellAtIndex(5, 20).Count);
    EXPECT_EQ(merged.CellAtIndex(45, 20).Count, b.CellAtIndex(45, 20).Count);
    EXPECT_NEAR(m.Depth, 15.05, 0.05);
    // Merged equals all-in-one to double rounding, for every cell.
    const SurfaceCellBounds bounds = all.Bounds();
    for (int64_t j = bounds.MinRow; j <= bounds.MaxRow; ++j)
        for (int64_t i = bounds.MinColumn; i <= bounds.MaxColumn; ++i) {
            const CellEstimate x = all.CellAtIndex(i, j), y = merged.CellAtIndex(i, j);
            ASSERT_EQ(x.HasData, y.HasData);
            if (!x.HasData) continue;
            ASSERT_EQ(x.Count, y.Count);
            ASSERT_NEAR(x.Depth, y.Depth, 1e-5);
            ASSERT_NEAR(x.Uncertainty, y.Uncertainty, 1e-5);
            ASSERT_EQ(x.Shoalest, y.Shoalest);
        }
    // The same merge order gives the same bytes, however the parts were made (copy or absorb).
    Surface again(1.0);
    Surface aCopy = a, bCopy = b;
    ASSERT_TRUE(again.Absorb(std::move(aCopy)));
    ASSERT_TRUE(again.Absorb(std::move(bCopy)));
    EXPECT_TRUE(SameCells(merged, again));
    EXPECT_EQ(aCopy.TileCount(), 0u);
    // A merge of different cell sizes is refused and changes nothing.
    Surface coarse(2.0);
    coarse.Add(lineA);
    EXPECT_FALSE(merged.Merge(coarse));
    EXPECT_TRUE(SameCells(merged, again));
}

TEST(SurfaceTest, MemoryFollowsTheCoveredCellsNotTheBoundingBox) {
    // A diagonal line 5 km long and 50 m wide: its bounding box is 3.5 km × 3.5 km.
    Surface s(1.0);
    std::vector<Sounding> ping;
    for (double along = 0; along < 5000; along += 1.0) {
        ping.clear();
        for (double across = -25; across <= 25; across += 1.0) {
            const double e = along * M_SQRT1_2 - across * M_SQRT1_2, n = along * M_SQRT1_2 + across * M_SQRT1_2;
            ping.push_back(At(e, n, 30.0, 0.2f, 0.5f));
        }
        s.Add(ping);
    }
    const SurfaceCellBounds b = s.Bounds();
    const double boxTiles = double(b.MaxColumn - b.MinColumn + 1) * double(b.MaxRow - b.MinRow + 1) /
                            double(kSurfaceTileCells * kSurfaceTileCells);
    // A 50 m wide strip crosses about 5000·√2/64 + a few tiles per diagonal step.
    EXPECT_LT(double(s.TileCount()), boxTiles / 10);
    EXPECT_LT(s.TileCount(), 5000u * 2 / 64 * 3);
    EXPECT_LT(s.MemoryBytes(), s.TileCount() * (Surface::TileBytes() + 1024));
}

TEST(SurfaceTest, ChangedTilesAndEpochTellAPainterWhatToRedraw) {
    Surface s(1.0);
    s.Add(At(10, 10, 5));
    s.Add(At(1000, 10, 5));
    const uint64_t seen = s.Generation();
    std::vector<SurfaceTile> copies;
    s.CopyChangedTiles(0, copies);
    EXPECT_EQ(copies.size(), 2u);
    copies.clear();
    s.CopyChangedTiles(seen, copies);
    EXPECT_TRUE(copies.empty());
    s.Add(At(1001, 11, 6));
    s.CopyChangedTiles(seen, copies);
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(copies[0].X, 1000 / kSurfaceTileCells);
    EXPECT_TRUE(EstimateOf(copies[0].At(1000 % kSurfaceTileCells, 10)).HasData);
    // The copy is a snapshot: later soundings do not change it.
    const uint32_t before = copies[0].At(1001 % kSurfaceTileCells, 11).Count;
    s.Add(At(1001.5, 11.5, 6));
    EXPECT_EQ(copies[0].At(1001 % kSurfaceTileCells, 11).Count, before);

    // A raster window, row 0 north.
    std::vector<float> depth(4 * 3), count(4 * 3);
    s.CopyRegion(999, 9, 4, 3, -1.0f, depth.data(), nullptr, count.data());
    EXPECT_EQ(depth[size_t(1 * 4 + 1)], 5.0f);  // cell (1000, 10): middle row of the window, second column
    EXPECT_EQ(count[size_t(0 * 4 + 2)], 2.0f);  // cell (1001, 11): top row
    EXPECT_EQ(depth[0], -1.0f);

    const uint64_t epoch = s.Epoch();
    s.EvictOldest(0, nullptr);
    EXPECT_NE(s.Epoch(), epoch);
}

TEST(SurfaceTest, MemoryCapDropsTheOldestTilesAndNeverTheNewest) {
    Surface s(1.0);
    // Ten tiles along a line, one ping each, oldest in the west.
    for (int k = 0; k < 10; ++k) s.Add(At(k * 64.0 + 1, 1, 10.0 + k));
    ASSERT_EQ(s.TileCount(), 10u);
    std::vector<int32_t> written;
    const size_t cap = s.MemoryBytes() * 4 / 10;
    const size_t removed = s.EvictOldest(cap, [&](const SurfaceTile& t) { written.push_back(t.X); });
    EXPECT_GE(removed, 6u);
    EXPECT_LE(s.MemoryBytes(), cap);
    ASSERT_EQ(written.size(), removed);
    for (size_t k = 0; k < written.size(); ++k) EXPECT_EQ(written[k], int32_t(k));  // oldest first
    EXPECT_TRUE(s.CellAt(9 * 64.0 + 1, 1).HasData);
    // A cap below one tile still keeps the newest ping's tiles.
    s.EvictOldest(1, nullptr);
    EXPECT_EQ(s.TileCount(), 1u);
    EXPECT_FLOAT_EQ(s.CellAt(9 * 64.0 + 1, 1).Depth, 19.0f);
}

// A vessel on a straight line over a known seabed, with roll, a 240-beam fan
// over ±60°, soundings with the noise their TVU and THU declare, the Special
// Order acceptance; gridded at 1 m and compared with the true seabed.
struct Scene {
    static double Seabed(double e, double n) {
        return 20.0 + 0.03 * (e - 500) + 0.02 * (n - 500) + 0.4 * std::sin(e / 15.0) * std::cos(n / 20.0);
    }
};

TEST(SurfaceTest, MovingVesselSceneMatchesTheSeabedWithinExclusiveOrder) {
    std::mt19937 rng(11);
    std::normal_distribution<double> unit(0.0, 1.0);
    const double heading = 30.0 * M_PI / 180.0, speed = 2.0, rate = 15.0;  // m/s, pings/s
    const double fe = std::sin(heading), fn = std::cos(heading);  // forward
    const double se = std::cos(heading), sn = -std::sin(heading);  // starboard
    const double e0 = 480, n0 = 460;
    const int pings = 1200, beams = 240;
    Surface surface(1.0);
    std::vector<Sounding> ping;
    for (int p = 0; p < pings; ++p) {
        const double t = p / rate;
        const double pe = e0 + fe * speed * t, pn = n0 + fn * speed * t;
        const double roll = 3.0 * M_PI / 180.0 * std::sin(2 * M_PI * t / 7.0);
        ping.clear();
        for (int b = 0; b < beams; ++b) {
            const double head = (-60.0 + 120.0 * (b + 0.5) / beams) * M_PI / 180.0;
            const double angle = head + roll;  // from vertical in the world
            // Where the beam meets the seabed.
            double z = Scene::Seabed(pe, pn), y = 0;
            for (int k = 0; k < 8; ++k) {
                y = z * std::tan(angle);
                z = Scene::Seabed(pe + se * y, pn + sn * y);
            }
            const double sigmaV = 0.04 + 0.05 * std::tan(angle) * std::tan(angle);
            const double sigmaH = 0.05 + 0.01 * std::fabs(y);
            Sounding s;
            s.Ping = uint32_t(p);
            s.Beam = b;
            s.Tvu = float(1.96 * sigmaV);
            s.Thu = float(2.45 * sigmaH);
            // The reported point is off by errors of the sizes declared.
            s.Easting = pe + se * y + sigmaH * unit(rng);
            s.Northing = pn + sn * y + sigmaH * unit(rng);
            s.Depth = z + sigmaV * unit(rng);
            s.Accepted = s.Tvu <= OrderTvu(kSpecialA, z) && s.Thu <= 2.0f;
            ping.push_back(s);
        }
        surface.Add(ping);
    }

    // Cells within the footprint: the ship's line ±50°, away from the ends.
    int withData = 0, footprint = 0, inner = 0, innerHoles = 0;
    int dense = 0, denseWithin = 0, withDataCovered = 0, covered = 0;
    const SurfaceCellBounds bounds = surface.Bounds();
    const double length = speed * (pings - 1) / rate;
    for (int64_t j = bounds.MinRow; j <= bounds.MaxRow; ++j)
        for (int64_t i = bounds.MinColumn; i <= bounds.MaxColumn; ++i) {
            const double ce = i + 0.5, cn = j + 0.5;
            const double along = (ce - e0) * fe + (cn - n0) * fn, across = (ce - e0) * se + (cn - n0) * sn;
            const double truth = Scene::Seabed(ce, cn);
            const double reach = std::tan(50.0 * M_PI / 180.0) * Scene::Seabed(e0 + fe * along, n0 + fn * along);
            const bool inFootprint = along >= 0 && along <= length && std::fabs(across) <= reach;
            const CellEstimate e = surface.CellAtIndex(i, j);
            if (inFootprint) {
                ++footprint;
                if (e.HasData) ++withData;
                // Two cells inside the edge: no hole at all.
                if (along >= 2 && along <= length - 2 && std::fabs(across) <= reach - 2) {
                    ++inner;
                    if (!e.HasData) ++innerHoles;
                }
            }
            if (!e.HasData) continue;
            const double error = std::fabs(double(e.Depth) - truth);
            if (e.Count >= 3) {
                ++dense;
                if (error <= OrderTvu(kExclusiveA, truth)) ++denseWithin;
            }
            ++withDataCovered;
            if (double(e.Uncertainty) >= error) ++covered;
        }
    ASSERT_GT(footprint, 7000);
    EXPECT_GE(withData, footprint * 95 / 100) << withData << " of " << footprint;
    EXPECT_EQ(innerHoles, 0) << "of " << inner;
    ASSERT_GT(dense, 7000);
    EXPECT_GE(denseWithin, dense * 95 / 100) << denseWithin << " of " << dense;
    EXPECT_GE(covered, withDataCovered * 95 / 100) << covered << " of " << withDataCovered;
}

}  // namespace
}  // namespace varnok
