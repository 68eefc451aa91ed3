#include "survey/window_edge.h"

#include <cmath>

namespace varnok {
namespace {

// The seabed is continued as the straight line through the nearest point
// inward and one this many beams further in: far enough apart that the noise
// of single points does not tilt the line much.
constexpr int kLineSpan = 6;

double Reach(const WindowEdgeBeam& b) { return b.FarRange > 0.0 ? b.FarRange : b.Range; }

// Walks from `from` (inclusive) by `step` until the end of the fan.
void WalkSide(const WindowEdgeBeam* beams, int count, int from, int step, double nearEnd,
              uint8_t* beyond) {
    int inner[kLineSpan + 1];  // the last points walked over, newest last
    int have = 0;
    bool edge = false;
    for (int i = from; i >= 0 && i < count; i += step) {
        if (edge) {
            beyond[i] = 1;
            continue;
        }
        const WindowEdgeBeam& b = beams[i];
        if (have >= 2) {
            // Where this beam's ray meets the line through the two inward points.
            const WindowEdgeBeam& p1 = beams[inner[have - 1]];
            const WindowEdgeBeam& p0 = beams[inner[0]];
            const double r1 = Reach(p1), r0 = Reach(p0);
            const double y1 = r1 * std::sin(p1.AngleRadians), z1 = r1 * std::cos(p1.AngleRadians);
            const double y0 = r0 * std::sin(p0.AngleRadians), z0 = r0 * std::cos(p0.AngleRadians);
            const double dy = y1 - y0, dz = z1 - z0;
            const double sy = std::sin(b.AngleRadians), sz = std::cos(b.AngleRadians);
            const double det = sy * dz - sz * dy;
            const double expected = std::fabs(det) > 1e-12 ? (y0 * dz - z0 * dy) / det : -1.0;
            // No crossing ahead (the line runs away from the ray) is beyond the window too.
            if (!(expected > 0.0) || expected >= nearEnd) edge = true;
        }
        if (!edge && b.Range > 0.0 && Reach(b) >= nearEnd) edge = true;
        if (edge) {
            beyond[i] = 1;
            continue;
        }
        beyond[i] = 0;
        if (b.Range <= 0.0) continue;
        if (have == kLineSpan + 1) {
            for (int k = 1; k < have; ++k) inner[k - 1] = inner[k];
            --have;
        }
        inner[have++] = i;
    }
}

}  // namespace

double LeadingEdgeAxisFactor(double angle, double nullSine) {
    if (!(nullSine > 0.0)) return 1.0;
    const double s = std::fmin(std::fabs(std::sin(angle)), 1.0);
    const double theta = std::asin(s);
    const double delta = theta - std::asin(std::fmax(s - nullSine, -1.0));
    const double c = std::cos(theta);
    return c > 1e-6 ? std::cos(std::fmax(theta - delta, 0.0)) / c : 1.0;
}

void FindWindowEdges(const WindowEdgeBeam* beams, int count, double nearEnd, uint8_t* beyond) {
    if (count <= 0) return;
    int nadir = 0;
    for (int i = 1; i < count; ++i)
        if (std::fabs(beams[i].AngleRadians) < std::fabs(beams[nadir].AngleRadians)) nadir = i;
    WalkSide(beams, count, nadir, -1, nearEnd, beyond);
    WalkSide(beams, count, nadir + 1, 1, nearEnd, beyond);
}

}  // namespace varnok
