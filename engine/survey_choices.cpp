#include "engine/survey_choices.h"

#include "survey/projection.h"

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

}  // namespace varnok
