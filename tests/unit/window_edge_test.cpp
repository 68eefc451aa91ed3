// The edge of the sampled window across the fan, on fans of known geometry.

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "survey/window_edge.h"

namespace varnok {
namespace {

constexpr double kRad = 3.14159265358979323846 / 180.0;

// A fan from -60° to 60° in 0.5° steps over a seabed `depth(y)` below the head;
// beams whose true range exceeds `reach` report `fake` (a side lobe) or none.
struct Fan {
    std::vector<WindowEdgeBeam> beams;
    std::vector<double> trueRange;
};

template <class Depth>
Fan MakeFan(Depth depth, double reach, double fake) {
    Fan f;
    for (double a = -60.0; a <= 60.001; a += 0.5) {
        // March along the ray to the seabed.
        double r = 0.0;
        while (r * std::cos(a * kRad) < depth(r * std::sin(a * kRad)) && r < 200.0) r += 0.001;
        f.trueRange.push_back(r);
        f.beams.push_back({a * kRad, r <= reach ? r : fake});
    }
    return f;
}

std::vector<uint8_t> Edges(const Fan& f, double nearEnd) {
    std::vector<uint8_t> beyond(f.beams.size(), 9);
    FindWindowEdges(f.beams.data(), int(f.beams.size()), nearEnd, beyond.data());
    return beyond;
}

TEST(WindowEdge, FanInsideTheWindowKeepsEveryBeam) {
    const Fan f = MakeFan([](double) { return 19.0; }, 50.0, 0.0);
    for (uint8_t b : Edges(f, 47.5)) EXPECT_EQ(b, 0);
}

TEST(WindowEdge, BeamsBeyondTheWindowAndTheirSideLobesAreMarked) {
    // 30 m window, its last 5 % from 28.5 m; side lobes at 28 m or no point.
    for (double fake : {28.0, 27.0, 0.0}) {
        const Fan f = MakeFan([](double) { return 19.0; }, 30.0, fake);
        const std::vector<uint8_t> beyond = Edges(f, 28.5);
        for (size_t i = 0; i < beyond.size(); ++i) {
            const double angle = std::fabs(f.beams[i].AngleRadians / kRad);
            if (f.trueRange[i] >= 28.5) {
                EXPECT_EQ(beyond[i], 1) << angle << " fake " << fake;
            }
            // Inward of the edge, less a beam for the continued seabed.
            if (f.trueRange[i] < 28.0) {
                EXPECT_EQ(beyond[i], 0) << angle << " fake " << fake;
            }
        }
    }
}

TEST(WindowEdge, SlopesAreFollowedOnEachSide) {
    // Deeper to starboard: the starboard edge comes first; the port side,
    // shoaling, keeps all its beams.
    const auto slope = [](double y) { return 15.0 + 0.1 * y; };
    const Fan f = MakeFan(slope, 30.0, 0.0);
    const std::vector<uint8_t> beyond = Edges(f, 28.5);
    int port = 0, starboard = 0;
    for (size_t i = 0; i < beyond.size(); ++i) {
        if (f.beams[i].AngleRadians < 0) port += beyond[i];
        else starboard += beyond[i];
        if (f.trueRange[i] >= 28.5) {
            EXPECT_EQ(beyond[i], 1) << f.beams[i].AngleRadians / kRad;
        }
    }
    EXPECT_EQ(port, 0);
    EXPECT_GT(starboard, 5);
    // Mirrored: the other side.
    const Fan m = MakeFan([&](double y) { return slope(-y); }, 30.0, 0.0);
    const std::vector<uint8_t> mirrored = Edges(m, 28.5);
    for (size_t i = 0; i < beyond.size(); ++i) EXPECT_EQ(mirrored[i], beyond[beyond.size() - 1 - i]) << i;
}

TEST(WindowEdge, FirstReturnLeadingEdgesStillShowTheEdge) {
    // First Return reports where the main lobe first meets the seabed: over a
    // flat seabed 19 m down that is 19 / cos(θ − δ), short of the axis, and a
    // beam whose axis leaves a 30 m window still hears its leading edge inside
    // it. Taken at face value the shortened points bend the continued seabed
    // up and the edge goes unseen; taken as far as the lobe allows it is found.
    const double nullSine = 1500.0 / 260000.0 / (16 * 0.0028702);  // λ / (N d)
    Fan f;
    for (double a = -60.0; a <= 60.001; a += 0.5) {
        const double theta = std::fabs(a * kRad);
        const double delta = theta - std::asin(std::sin(theta) - nullSine);
        WindowEdgeBeam b{a * kRad, 19.0 / std::cos(std::fmax(theta - delta, 0.0))};
        b.FarRange = b.Range * LeadingEdgeAxisFactor(b.AngleRadians, nullSine);
        EXPECT_NEAR(b.FarRange, 19.0 / std::cos(theta), 1e-9) << a;
        f.trueRange.push_back(19.0 / std::cos(theta));
        f.beams.push_back(b);
    }
    std::vector<uint8_t> beyond = Edges(f, 28.5);
    int missed = 0, lost = 0;
    for (size_t i = 0; i < beyond.size(); ++i) {
        missed += f.trueRange[i] >= 28.5 && f.beams[i].Range < 28.5 && !beyond[i];
        lost += f.trueRange[i] < 28.0 && beyond[i];
    }
    EXPECT_EQ(missed, 0);
    EXPECT_EQ(lost, 0);
    // The same points without their reach: beams beyond the window pass.
    for (WindowEdgeBeam& b : f.beams) b.FarRange = 0.0;
    beyond = Edges(f, 28.5);
    missed = 0;
    for (size_t i = 0; i < beyond.size(); ++i) missed += f.trueRange[i] >= 28.5 && !beyond[i];
    EXPECT_GT(missed, 4);
    // No aperture: the point is on the axis.
    EXPECT_DOUBLE_EQ(LeadingEdgeAxisFactor(0.7, 0.0), 1.0);
}

}  // namespace
}  // namespace varnok
