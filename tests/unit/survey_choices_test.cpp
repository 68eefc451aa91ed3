/*
 * Runs CheckCrsChoice over a table of texts: empty and a well-formed EPSG code are accepted, and a
 * refused text still reports the number it read together with a message.
 */
#include "engine/survey_choices.h"

#include <gtest/gtest.h>

namespace varnok {
namespace {

TEST(SurveyChoices, TheCrsFieldTakesEmptyOrABuildableEpsgCode) {
    struct Case {
        const char* text;
        bool ok;
        int epsg;
        const char* error;  // nullptr: any non-empty message
    };
    const Case cases[] = {
        {"", true, 0, ""},
        {"EPSG:32631", true, 32631, ""},
        {"UTM", false, 0, "The CRS must read EPSG:N."},
        {"EPSG:999999", false, 999999, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // The value starts at -1, so each case shows what the call wrote, including 0 for empty
        // text and for "UTM".
        int epsg = -1;
        std::string error;
        EXPECT_EQ(CheckCrsChoice(c.text, epsg, error), c.ok);
        EXPECT_EQ(epsg, c.epsg);
        if (c.error) EXPECT_EQ(error, c.error);
        else EXPECT_FALSE(error.empty());
    }
}

}  // namespace
}  // namespace varnok
