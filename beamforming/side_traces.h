#pragma once
// The sidescan and echo sounder traces: broad beams from a six-element sub-aperture
// of the element data formed by FormBeams.

namespace varnok {

struct SonarState;

struct SidescanBeams {
    int port;       // working beam of the port side
    int starboard;  // working beam of the starboard side
    bool portFormed;
    bool starboardFormed;
};

// Working beams of the two sidescan sides for `SidescanBeamAngle`, and which
// sides the profile tilt leaves looking sideways.
SidescanBeams SidescanBeamsFor(const SonarState& state);

// Working beam nearest to vertical for the profile tilt.
int EchoSounderBeam(const SonarState& state);

// `SidescanTrace`: port beam reversed (far range first) then starboard beam; a
// single side fills the whole trace at half resolution. Values 0..255.
void FormSidescanTrace(SonarState& state);

// `EchoSounderTrace`: the vertical beam, values 0..255.
void FormEchoSounderTrace(SonarState& state);

}  // namespace varnok
