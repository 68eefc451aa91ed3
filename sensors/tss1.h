#pragma once
// TSS1 messages of the motion reference unit: heave, roll, pitch and a status
// character, many per ping. Every message of a ping goes into the motion message
// table; the one nearest to the echo time becomes the ping's attitude record
// (source type 4), which Take attitude applies when the ping completes.
//
// Unless said otherwise the functions expect the caller to hold the state lock.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string_view>

#include "state/navigation_state.h"

namespace varnok {

struct SonarState;
struct MotionState;

// Byte handler of the MRU port: assembles the messages.
void MruByteHandler(SonarState& state, const uint8_t* bytes, size_t count);
void AssembleTss1Byte(SonarState& state, uint8_t byte);

struct Tss1Values {
    float Heave = 0.0f;  // m
    char Status = ' ';
    float Roll = 0.0f;  // degrees
    float Pitch = 0.0f;  // degrees
};

// The fields of a message (the text after ':'); nothing when a field is not a
// sign and four digits.
std::optional<Tss1Values> ParseTss1(std::string_view message);

// One message: stores it in the table and, while the table has not yet passed
// the target entry, makes it the ping's attitude record.
void HandleTss1Message(SonarState& state, std::string_view message);

// Entry of the message nearest to the echo time of the ping.
int MotionTargetEntry(int baudIndex, float altitude, float rangeMeters, float soundVelocity, double interval,
                      int currentEntry);

// Degrees as a signed 16-bit binary angle (degrees × 65536 / 360, truncated, wrapping).
int16_t BinaryAngle(double degrees);

// A type 4 record: pitch, roll and heading as binary angles, counter 0.
AttitudeBytes MakeMotionAttitudeRecord(float pitch, float roll, float heading);

// Save the current table as the previous ping's and clear it.
void SaveAndClearMotionTable(MotionState& motion);

// Start of a ping: save and clear the table and clear the first-message flag.
void MotionPingStart(SonarState& state);

// Waits, with `lock` on the state lock released meanwhile, until a new message
// has arrived or `timeout` passed; true when a message came.
bool WaitForMotionMessage(SonarState& state, std::unique_lock<std::mutex>& lock, std::chrono::milliseconds timeout);

// The data source changed: the sensor counts as inactive, heave as invalid.
void ResetMotionSensor(SonarState& state);

}  // namespace varnok
