#pragma once
// How settings files and command lines spell the survey's choices: the IHO
// S-44 orders and a CRS by EPSG code.

#include <string>

#include "state/survey_types.h"

namespace varnok {

// "exclusive", "special", "1a", "1b" or "2".
const char* IhoOrderName(IhoOrder order);
// One of those names (any case); false for anything else.
bool ParseIhoOrder(const char* text, IhoOrder& order);

// "EPSG:32631" (or "32631") to the number; 0 when it is no such text.
int ParseEpsgText(const std::string& text);

}  // namespace varnok
