/*
 * Fills a zero-initialised array of kControlMaximumLength bytes from the live SonarState, reading
 * settings, window visibility, profile, points and recording state, and writing each value at its
 * control offset. Single bytes are narrowed with uint8_t casts, 16-bit fields are written
 * big-endian and float offsets little-endian.
 */
#pragma once
// A control command that repeats the current state, for the external-control tests.

#include <array>
#include <cmath>
#include <cstdint>

#include "engine/external_control.h"
#include "core/byte_order.h"
#include "state/sonar_state.h"

namespace varnok::testing_control {

using Command = std::array<uint8_t, kControlMaximumLength>;

// Every field equals the state, control enabled, recording as it is; bytes 0
// and 1 carry a tag for the Diagnostics window.
inline Command CommandFromState(const SonarState& state) {
    const Settings& s = state.settings;
    Command c{};
    c[0] = 'V';
    c[1] = 'K';
    c[control::ControlEnable] = 1;
    // Bit 0 carries Transmit; 2 is ORed in when the main window is hidden.
    c[control::TransmitAndWindow] = uint8_t(s.Transmit | (state.outputs.control.MainWindowHidden ? 2 : 0));
    c[control::Range] = uint8_t(s.Range);
    c[control::Gain] = uint8_t(s.Gain);
    c[control::DisplayGain] = uint8_t(s.DisplayGain);
    c[control::GainEqualization] = uint8_t(s.GainEqualization);
    c[control::SectorSize] = uint8_t(s.SectorSize);
    c[control::ProcessingMode] = uint8_t(s.ProcessingMode);
    c[control::StepSize] = uint8_t(s.StepSize);
    // Sends the filter index only when AvgFilter is 1; otherwise the byte is 0.
    c[control::Averaging] = uint8_t(s.AvgFilter == 1 ? s.AvgFilterIndex : 0);
    bytes::PutU16BE(c, control::Persistence, uint16_t(s.Persistence));
    // Sound velocity goes in tenths, rounded: 1500.0 m/s becomes 15000.
    bytes::PutU16BE(c, control::SoundVelocity, uint16_t(std::lround(s.SoundVelocityMeters * 10.0f)));
    c[control::DisplayMode] = uint8_t(s.DisplayType);
    // Only DataOutputType 2 maps to 1; every other value maps to 0.
    c[control::OutputSelection] = s.DataOutputType == 2 ? 1 : 0;
    c[control::ProfileDetection] = uint8_t(s.ProfilePointDetection);
    // Below 1 m the byte is 0; otherwise it is truncated, so 2.7 becomes 2.
    c[control::ProfileMinRange] = state.profile.ProfileMinRange < 1.0f ? 0 : uint8_t(state.profile.ProfileMinRange);
    c[control::ProfileThreshold] = uint8_t(state.points.ProfileThresholdPercent);
    c[control::Orientation] = uint8_t(s.Xdcr);
    // Shifted by 180 so negative tilts fit a byte: -30 becomes 150.
    c[control::TiltAngle] = uint8_t(int(s.ProfileTiltAngle) + 180);
    c[control::RollCorrection] = uint8_t(s.RollCorrection);
    c[control::Units] = uint8_t(s.Units);
    c[control::Recording] = state.recording.recorder.RecordingOn ? 1 : 0;
    c[control::TriggerControl] = uint8_t(s.ExternalTriggerControl);
    bytes::PutU16BE(c, control::TriggerDelay, uint16_t(s.ExternalTriggerXmitDelay));
    c[control::ProfileMethod] = uint8_t(s.ProfilePointFilter);
    bytes::PutF32LE(c, control::XOffset, s.SonarXOffsetMeters);
    bytes::PutF32LE(c, control::YOffset, s.SonarYOffsetMeters);
    bytes::PutF32LE(c, control::DepthOffset, s.SonarDepthMeters);
    return c;
}

}  // namespace varnok::testing_control
