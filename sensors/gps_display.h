#pragma once
// The GPS display (position, speed with course dial, satellites, HDOP, fix
// quality in the lower right of the main window), the GPS age that turns it to
// "n/a", and the geometry of the heading compass. The engine decides what each
// row shows; the main window paints the rows from this state.
//
// Every function here expects the caller to hold the state lock.

#include <array>
#include <string>

#include "state/display_layout.h"
#include "state/sensors_state.h"
#include "sensors/track.h"

namespace varnok {

struct SonarState;

inline constexpr int kGpsAgeLimit = 10;

// After a position sentence of the chosen type (live) or a played-back
// position: the position rows and, live, the satellite, HDOP and quality rows
// that changed; then the track plotter's current point.
void RefreshGpsPositionDisplay(SonarState& state);

// Speed row and course dial.
void RefreshGpsSpeedCourseDisplay(SonarState& state);

// Satellites, HDOP and quality show "n/a" and their remembered values are forgotten.
void ResetGpsDisplay(SonarState& state);

// Once per change of the wall-clock second: live while the GPS port is enabled,
// always in playback. At exactly 10 the display turns to "n/a", the position
// text parts are cleared and the speed becomes 0.
void GpsAgeTick(SonarState& state);

// Playback of a record that carries no position.
void PlaybackRecordWithoutPosition(SonarState& state);

GpsLamp SatellitesLamp(int satellites);
GpsLamp HdopLamp(float hdop);
// "Invalid", "GPS (SPS)", "DGPS", "PPS", "RTK (Fixed)", "RTK (Float)"; empty otherwise.
std::string FixQualityName(int quality);
// Value texts: light grey, dark grey with colour table 4.
Rgb GpsValueTextColour(const SonarState& state);
// End of the course dial's line: 8 pixels from (971, 652) towards the course, north up.
ScreenPoint CourseDialEnd(float course);

// ---------------------------------------------------------------------------
// Heading compass

inline constexpr int kCompassCentreX = 750;
inline constexpr int kCompassCentreY = 659;
inline constexpr int kCompassRingRadius = 38;
inline constexpr int kCompassLetterRadius = 24;

// The heading as the attitude display shows it: rounded to a whole degree, 0..359.
int CompassHeading(float heading);

struct CompassTick {
    int CardAngle = 0;
    double InnerX = 0, InnerY = 0, OuterX = 0, OuterY = 0;
};
struct CompassLetter {
    char Letter = 'N';
    double X = 0, Y = 0;  // centre of the letter
};
struct CompassCard {
    std::array<CompassTick, 24> Ticks;  // every 15°, long at 45, 135, 225 and 315
    std::array<CompassLetter, 4> Letters;
    std::string HeadingText;  // "%03d"
};

// The card turned so that heading `h` (whole degrees) stands at the top.
CompassCard MakeCompassCard(int h);

}  // namespace varnok
