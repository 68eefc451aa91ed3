#pragma once
// Recordings made in the test itself: synthetic pings from the head simulator's
// packet builder, collected into per-ping records with the program's own
// commands, decoded and written by the real recorder.

#include <string>

#include "formats/qgk_record.h"

namespace varnok::testsupport {

// 16-bit samples, 500 points, normal packets.
inline constexpr int kSimulatedReturnLength = 1152 + 4 * 8676 + 3 * 128;
inline constexpr int kSimulatedRecordLength = kSimulatedReturnLength + kRecordOverhead;

struct Navigation {
    double latitude = 59.25, longitude = -10.5;
    float speed = 3.5f, heading = 123.5f, pitch = 1.5f, roll = -2.5f, heave = 0.25f;
};

// Records `pings` pings of a flat seabed `depthMeters` down into `path`, as the
// head link would collect them: command, packet 0, then a header and a packet each.
// Fails the calling test (gtest assertions) when anything goes wrong.
void MakeRecording(const std::string& path, int pings, const Navigation& nav = {}, double depthMeters = 20.0);

}  // namespace varnok::testsupport
