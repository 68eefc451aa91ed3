#pragma once
// One georeferenced sounding: a profile point placed in the world, with its
// uncertainty at 95 %. Made by the georeferencing of a ping's profile, read by
// the soundings outputs and the gridded surface.

#include <cstdint>

namespace varnok {

struct Sounding {
    double TimeUtc = 0;  // seconds since 1970-01-01 UTC: the epoch the profile represents
    uint32_t Ping = 0;
    int Beam = 0;  // displayed beam number
    double AngleDegrees = 0;  // across-track in the head frame, positive to starboard
    double Latitude = 0;  // WGS 84, degrees
    double Longitude = 0;
    double Easting = 0;  // metres in the run's projected CRS
    double Northing = 0;
    double Depth = 0;  // metres, positive down, below the vertical reference
    float Tvu = 0;  // vertical uncertainty, metres at 95 %
    float Thu = 0;  // horizontal uncertainty, metres at 95 %
    float Intensity = 0;
    bool Accepted = false;
};

}  // namespace varnok
