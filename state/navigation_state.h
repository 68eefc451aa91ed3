#pragma once
// The attitude records and flags: the motion input makes the new record, the
// recorder stores the ping record, Take attitude reads the third. GPS and motion
// values live with the serial sensors (sensors/sensors_state.h).

#include <array>
#include <cstdint>

namespace varnok {

inline constexpr int kAttitudeRecordSize = 9;

using AttitudeBytes = std::array<uint8_t, kAttitudeRecordSize>;

// The three copies of the attitude record and what Take attitude made of it.
struct AttitudeState {
    AttitudeBytes NewAttitudeRecord{};  // made by the motion input
    AttitudeBytes PingAttitudeRecord{};  // recorded with the ping
    AttitudeBytes TakeAttitudeRecord{};  // read by Take attitude
    // Bit 0 heading, bit 1 roll, bit 2 pitch, bit 3 heave valid.
    uint8_t AttitudeFlags = 0;
};

struct NavigationState {
    AttitudeState attitude;
};

// After the attitude record changed: live the ping record takes the new one,
// in playback the new one takes the ping record read from the file; then the
// record Take attitude reads takes the new one.
inline void AttitudeHandOver(AttitudeState& attitude, bool playback) {
    if (playback)
        attitude.NewAttitudeRecord = attitude.PingAttitudeRecord;
    else
        attitude.PingAttitudeRecord = attitude.NewAttitudeRecord;
    attitude.TakeAttitudeRecord = attitude.NewAttitudeRecord;
}

}  // namespace varnok
