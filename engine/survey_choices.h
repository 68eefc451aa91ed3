#pragma once
// Checks of what the operator chose in the survey dialog, before the choices
// are taken.

#include <string>

namespace varnok {

// The CRS field: empty gives 0 (the UTM zone of the first position); otherwise
// "EPSG:N" naming a CRS that can be built. False with the message to show;
// `epsg` holds the parsed code either way.
bool CheckCrsChoice(const std::string& text, int& epsg, std::string& error);

// The sound-velocity profile and tide files named (empty: none) read whole;
// false with the file and line of the first damage.
bool CheckSurveyFiles(const std::string& profileFile, const std::string& tideFile, std::string& error);

}  // namespace varnok
