#pragma once
// The soundings of each ping: the pipeline's pose of the ping goes into the
// survey state's ring, the profile's epoch is interpolated from it, and the
// survey kernel places every point record of the ping. Expects the state lock.

#include <string>

namespace varnok {

struct SonarState;

// Loads the profile and tide files the survey settings name, when they
// changed. False with `error` (file and line) when one is damaged; the
// damaged file is then not used.
bool LoadSurveyFiles(SonarState& state, std::string& error);

// After the point records of a ping were built: its pose into the ring, then
// its soundings into `state.survey.Soundings` (none, and counted, without a
// valid position).
void ComputePingSoundings(SonarState& state);

}  // namespace varnok
