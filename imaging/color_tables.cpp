/*
 * Builds the Norm base table at compile time by integer interpolation between anchor colours, and
 * derives the nine selectable tables from it or from sine and cosine ramps. BuildColorTable fills
 * entries 0..254 for the selection, then copies Norm's entry 255 as the overlay colour.
 * ApplyColorTable makes the result the active table and asks for a full repaint.
 */
#include "imaging/color_tables.h"

#include <algorithm>
#include <cmath>

#include "core/host.h"
#include "state/sonar_state.h"
#include "core/units.h"

namespace varnok {
namespace {

struct Anchor {
    int index, r, g, b;
};

// Colours at the anchor indices; the entries between two anchors are interpolated.
constexpr Anchor kNormAnchors[] = {
    {0, 0, 0, 0},         {40, 0, 0, 80},       {41, 0, 20, 80},      {81, 0, 100, 0},
    {91, 0, 120, 0},      {101, 20, 140, 0},    {112, 20, 162, 0},    {123, 75, 184, 0},
    {124, 80, 185, 0},    {136, 140, 125, 0},   {138, 150, 110, 0},   {142, 160, 100, 0},
    {158, 200, 100, 0},   {164, 215, 115, 0},   {166, 210, 120, 0},   {178, 150, 150, 0},
    {197, 198, 198, 0},   {198, 200, 200, 50},  {216, 245, 245, 140}, {217, 180, 180, 180},
    {235, 216, 216, 216}, {236, 160, 0, 0},     {254, 160, 0, 0},     {255, 100, 0, 0},
};

// a0 + (a1 - a0) * k / n rounded to nearest, halves up; exact in integers.
constexpr uint8_t Interpolate(int a0, int a1, int k, int n) {
    // Written as a0*(n-k) + a1*k, which is never negative since 0 <= k <= n, so integer division
    // rounds correctly. Example: a0 0, a1 1, k 1, n 2 gives (2 + 2) / 4 = 1, the half rounded up.
    const int numerator = a0 * n + (a1 - a0) * k;
    return uint8_t((2 * numerator + n) / (2 * n));
}

constexpr ColorTable MakeNormColorTable() {
    ColorTable t{};
    for (size_t a = 0; a + 1 < std::size(kNormAnchors); ++a) {
        const Anchor& lo = kNormAnchors[a];
        const Anchor& hi = kNormAnchors[a + 1];
        // Anchor indices rise strictly and span 0..255, so n is positive and every entry is
        // written. An anchor shared by two segments is written twice with the same value, since k
        // = n yields a1 exactly.
        const int n = hi.index - lo.index;
        for (int k = 0; k <= n; ++k)
            t[size_t(lo.index + k)] = Rgb{Interpolate(lo.r, hi.r, k, n), Interpolate(lo.g, hi.g, k, n),
                                          Interpolate(lo.b, hi.b, k, n)};
    }
    return t;
}

constexpr ColorTable kNormColorTable = MakeNormColorTable();

// int() truncates before clamping, so 1.5 * 200 = 300 becomes 255.
uint8_t ClampByte(double v) { return uint8_t(std::clamp(int(v), 0, 255)); }

}  // namespace

const ColorTable& NormColorTable() { return kNormColorTable; }

ColorTable BuildColorTable(int selection) {
    if (selection < 0 || selection >= kColorTableCount) selection = 0;
    ColorTable t{};
    // Entry 255 is left to the overlay colour set after the loop.
    for (int i = 0; i < 255; ++i) {
        const Rgb& n = kNormColorTable[size_t(i)];
        const uint8_t v = uint8_t(i);
        // Quarter-turn ramps of the two-colour tables.
        const double angle = i * 0.5 * kPi / 255.0;
        const uint8_t s = ClampByte(255.0 * std::sin(angle));
        const uint8_t c = ClampByte(255.0 - 255.0 * std::cos(angle));
        Rgb& e = t[size_t(i)];
        switch (selection) {
            case 0: e = {ClampByte(n.r * 1.5), ClampByte(n.g * 1.5), ClampByte(n.b * 1.5)}; break;
            case 1: e = n; break;
            case 2: e = {0, v, 0}; break;
            case 3: e = {v, v, v}; break;
            case 4: e = {uint8_t(255 - i), uint8_t(255 - i), uint8_t(255 - i)}; break;
            case 5: e = {s, c, 0}; break;
            case 6: e = {0, s, c}; break;
            case 7: e = {c, s, 0}; break;
            case 8: e = {0, c, s}; break;
        }
    }
    // The overlay colour is the same in every table, never scaled.
    t[kOverlayIndex] = kNormColorTable[kOverlayIndex];
    return t;
}

void ApplyColorTable(SonarState& state, int selection) {
    state.imaging.ActiveColorTable = BuildColorTable(selection);
    RequestRepaint(state.host, RepaintArea::Everything);
}

}  // namespace varnok
