#pragma once
// The edge of the sampled window across the fan. A beam whose seabed lies
// beyond the window's far end hears only the side lobes of nearer seabed that
// is inside it: it may still report a point, metres too shallow. Walking out
// from nadir on each side, the edge is the first beam whose seabed, continued
// from the points inward of it, or whose own point lies in the window's last
// part (where the window may have cut its echo short); that beam and every
// beam outward of it are beyond the window. A First Return point is the
// leading edge of its echo, short of the beam's axis by up to the main lobe's
// half width: its seabed is taken as far as that allows (FarRange), or the
// shortened points would bend the continued seabed up and hide the edge.

#include <cstdint>

namespace varnok {

struct WindowEdgeBeam {
    double AngleRadians = 0;  // across track, in fan order (monotonic over the beams)
    double Range = 0;         // slant range of the beam's point, m; 0 or less: no point
    double FarRange = 0;      // the farthest the seabed may lie on the beam's axis, m; 0: at Range
};

// Over a flat seabed, how much farther along its axis a beam steered `angle`
// (radians, off broadside) meets the seabed than the leading edge its main
// lobe hears first: cos(max(θ − δ, 0)) / cos θ, δ from the axis to the inner
// first null (sin = sin θ − nullSine, nullSine = λ / (N d)). 1 for nullSine 0.
double LeadingEdgeAxisFactor(double angle, double nullSine);

// nearEnd: the slant range (m) where the window's last part begins; a point
// or a continued seabed at or beyond it marks the edge. beyond[i] is set to 1 for beams at or
// outward of an edge, 0 otherwise.
void FindWindowEdges(const WindowEdgeBeam* beams, int count, double nearEnd, uint8_t* beyond);

}  // namespace varnok
