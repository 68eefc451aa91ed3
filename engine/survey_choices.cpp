/*
 * Checks the survey dialog's choices by doing the work they name: parsing and building the CRS,
 * and reading the profile and tide files whole into objects that are then discarded.
 */
#include "engine/survey_choices.h"

#include "survey/projection.h"
#include "survey/sound_velocity_profile.h"
#include "survey/tide.h"

namespace varnok {

bool CheckCrsChoice(const std::string& text, int& epsg, std::string& error) {
    epsg = 0;
    if (text.empty()) return true;
    epsg = ParseEpsgText(text);
    if (epsg == 0) {
        error = "The CRS must read EPSG:N.";
        return false;
    }
    RunCrs crs;
    return MakeRunCrs(epsg, crs, error);
}

// Because of `&&`, the tide file is read only if the profile file passed, so `error` holds the
// first failure.
bool CheckSurveyFiles(const std::string& profileFile, const std::string& tideFile, std::string& error) {
    SoundVelocityProfile profile;
    TideTable tide;
    return (profileFile.empty() || ReadSoundVelocityProfile(profileFile, profile, error)) &&
           (tideFile.empty() || ReadTideTable(tideFile, tide, error));
}

}  // namespace varnok
