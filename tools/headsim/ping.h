#pragma once
// One simulated ping: the scene, the element samples it produces and the
// packets that carry them. Pure functions; no sockets, no clocks.

#include <complex>
#include <cstdint>
#include <optional>
#include <vector>

#include "tools/headsim/command.h"
#include "tools/scenario/scenario.h"
#include "tools/headsim/head_identity.h"

namespace varnok::headsim {

// The head times its samples with this sound velocity, whatever the water's.
inline constexpr double kHeadSoundVelocity = 1500.0;

struct PointTarget {
    double rangeMeters = 10.0;
    double angleDegrees = 0.0;  // across-track, positive to starboard
    double strengthDb = 0.0;
};

// A point of a seabed profile: depth below the head at an across-track
// distance (positive to starboard), metres.
struct ProfilePoint {
    double acrossTrack = 0.0;
    double depth = 0.0;
};

// The seabed as the head sees it at one moment: the range and incidence of
// the first seabed crossing of each across-track ray, on an even angle grid.
// Filled from the vessel's pose (vessel_scene.h); empty otherwise.
struct FanSeabed {
    double firstDegrees = -85.0;
    double stepDegrees = 0.25;
    std::vector<float> range;         // metres; negative: the ray meets no seabed
    std::vector<float> cosIncidence;
    bool Empty() const { return range.size() < 2; }
};

struct Scene {
    bool seabed = true;
    double depthMeters = 20.0;   // below the head at nadir
    double slopeDegrees = 0.0;   // across-track; positive: deeper to starboard
    // With two or more points (ascending across track) the seabed follows this
    // profile instead of depth and slope, level beyond its ends.
    std::vector<ProfilePoint> profile;
    double seabedDb = 0.0;       // seabed echo level relative to the default
    int seabedScatterers = 2000;
    std::vector<PointTarget> targets;
    double noiseRms = 4.0;       // per I or Q, 16-bit counts at the default amplifier gains
    double soundVelocity = 1500.0;  // m/s in the water
    double waterAbsorption = -1.0;  // dB/m one-way; negative: the transducer type's value
    bool xdcrUp = false;         // mounted facing up: the element order is mirrored
    FanSeabed fan;               // when filled, the seabed instead of depth, slope and profile
};

inline constexpr int kMaxSeabedScatterers = 20000;

struct HeadModel {
    HeadIdentity identity = DefaultIdentity(4);
    Scene scene;
    uint64_t seed = 1;
    // When set, the head rides this vessel: each ping's seabed comes from the
    // head's pose over the scenario's world seabed (vessel_scene.h).
    std::optional<scenario::Scenario> vessel;
};

struct Ping {
    PingSettings settings;
    HeadIdentity identity;  // as reported with this ping (temperatures drift a little)
    std::vector<uint8_t> sampleData;  // sample-major: per sample, per channel, I then Q
};

// Receive phase of return channel c for a plane wave from across-track angle
// theta: +(c - 7.5) k d sin(theta) with the transducer down, the negative with it up.
double ChannelPhase(int channel, double thetaRadians, double frequencyHz, double soundVelocity,
                    double elementSpacing, bool xdcrUp);

// Element samples of a ping in output counts before rounding, indexed
// [sample * kChannelCount + return channel].
std::vector<std::complex<float>> SynthesizeElementSamples(const HeadModel& model, const PingSettings& settings,
                                                          uint64_t pingSeed);

Ping SynthesizePing(const HeadModel& model, const PingSettings& settings, uint64_t pingIndex);

// Sample data bytes of a ping: DataPoints × 16 × (I, Q), 8-bit or 16-bit little-endian.
size_t SampleDataSize(const PingSettings& settings);

// Packet `number` of a ping, `packetSize` bytes; beyond the sample data it is padding.
std::vector<uint8_t> BuildPacket(const Ping& ping, uint16_t number, int packetSize);

// Packets a ping of this shape is collected in: the program's table for the
// formats it runs, otherwise as many as the sample data needs.
int PacketsPerPing(int dataFormat, int dataBits, int dataPoints, int packetSize);

// Every packet of the ping one command starts.
std::vector<std::vector<uint8_t>> BuildPingPackets(const HeadModel& model, const CommandHeader& header,
                                                   const CommandBlock& block, uint64_t pingIndex);

}  // namespace varnok::headsim
