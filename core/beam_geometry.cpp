/*
 * Derives beam geometry from the head and the settings. Element spacing comes from the head's type
 * code. For type codes 11 and 12 the sector angle is computed from the grating-lobe limit; for the
 * others it comes from the sector-size setting. Heads that echo formed beams get a fixed beam
 * count with angles from the same sine; otherwise the count is scaled from the step size by the
 * sector. RebuildBeamGeometry refreshes range state first and counts each rebuild in the applied
 * state.
 */
#include <algorithm>
#include <cmath>

#include "core/head_serials.h"
#include "core/range_table.h"
#include "state/sonar_model.h"
#include "state/sonar_state.h"
#include "core/units.h"

namespace varnok {
namespace {

// Sine of 60°, so a computed sector never exceeds 120°.
constexpr double kMaxSectorSine = 0.866025;

float ElementSpacingForType(int typeCode, int serialNumber) {
    switch (typeCode) {
        case 5: return 0.006223f;
        case 11: return 0.0010922f;
        case 12: return 0.00254f;
        case 14: return 0.004445f;
        // Type 15 uses one of two scale factors, chosen by a per-serial quirk.
        case 15: return float(0.0003302 * (HeadHasQuirk(serialNumber, HeadQuirk::Type15WideSpacing) ? 1.1012145 : 1.065));
        case 16: return float(0.0010922 * 1.04039);
        case 17: return float(0.0010922 * 0.997552);
        default: return 0.0028702f;  // type code 4 and anything unknown
    }
}

bool SectorIsComputed(int typeCode) { return typeCode == 11 || typeCode == 12; }

float SectorFromSectorSize(int sectorSize) {
    switch (sectorSize) {
        case 0: return 30.0f;
        case 1: return 60.0f;
        case 2: return 90.0f;
        case 4: return 100.0f;
        case 5: return 110.0f;
        case 6: return 130.0f;
        case 7: return 140.0f;
        default: return 120.0f;
    }
}

// Beam counts for a 120° sector; RebuildBeamGeometry scales them to the actual sector.
int BeamsForStepSize(int stepSize) {
    switch (stepSize) {
        case 0: return 480;
        case 2: return 120;
        case 3: return 60;
        default: return 240;
    }
}

}  // namespace

void RebuildBeamGeometry(SonarState& state) {
    RefreshRangeState(state);
    BeamGeometry& g = state.geometry;
    const HeadInfo& head = state.head;

    g.ElementSpacing = ElementSpacingForType(head.SonarTypeCode, head.SerialNumber);
    g.SectorComputed = SectorIsComputed(head.SonarTypeCode);

    // Sine of the half sector when computed from the grating-lobe limit.
    double s = 1.0;
    if (g.SectorComputed) {
        // Half-sector sine is half a wavelength over the element spacing, capped. At 1500 m/s, 400
        // kHz and 0.00254 m: 750/1016 = 0.738, asin 47.6°, a sector of 95.1°.
        s = std::min(double(state.settings.SoundVelocityMeters) * 0.5 / (double(g.FrequencyHz) * g.ElementSpacing),
                     kMaxSectorSine);
        g.SectorAngle = float(2.0 * std::asin(s) * 180.0 / kPi);
    } else {
        g.SectorAngle = SectorFromSectorSize(state.settings.SectorSize);
    }

    // When the sector is not computed, s stays 1, so these angles span -90° to nearly +90°.
    if (head.EchoedDataFormat == kHeadFormedBeamsFormat) {
        g.BeamCount = kHeadBeamCount;
        for (int i = 0; i < kHeadBeamCount; ++i)
            g.HeadBeamAngles[size_t(i)] = float(std::asin((i - 128) * s / 128.0));
    } else {
        const int beams = BeamsForStepSize(state.settings.StepSize);
        // E.g. step size 1 (240 beams) with a 90° sector gives lround(180) = 180, then capped at
        // kMaxBeams.
        g.BeamCount = std::min(int(std::lround(beams * double(g.SectorAngle) / 120.0)), kMaxBeams);
    }
    // Counts rebuilds, whether or not anything changed.
    ++state.applied.GeometryRebuilds;
}

void LoadFactoryValues(SonarState& state) {
    state.settings = Settings{};
    state.head = HeadInfo{};
    state.range = RangeState{};
    state.applied = ApplyState{};
    state.settings.SectorSize = 3;
    state.settings.SoundVelocityMeters = 1500.0f;
    state.AppliedSoundVelocity = 1500.0f;
    state.settings.AbsorptionOneWay = float(state.settings.Absorption * 0.5 * 0.01);
}

int RoundFrequencyTo5kHz(double kHz) { return int(kHz * 0.2 + 0.5) * 5; }

float CurrentFrequencyKHz(const SonarState& state) {
    // During file playback a positive recorded frequency wins over the setting.
    if (state.settings.RunMode == kFileRunMode && state.playback.RecordFrequencyKHz > 0.0f)
        return state.playback.RecordFrequencyKHz;
    return float(state.settings.Frequency);
}

}  // namespace varnok
