/*
 * Checks HeadHasQuirk against a table of head serial numbers: each of the four quirks must be
 * reported for exactly the serials listed with it and for none of the others, including the
 * neighbouring serial 8898, zero and a negative serial.
 */
#include "core/head_serials.h"

#include <gtest/gtest.h>

namespace varnok {
namespace {

TEST(HeadSerials, EachHeadHasOnlyItsOwnRule) {
    struct Case {
        int serial;
        bool ownGainStage, fixedFrequency, type17, wideSpacing;
    };
    const Case cases[] = {
        {8897, true, false, false, false},  {8930, true, false, false, false},
        {8957, true, false, false, false},  {9761, false, false, true, false},
        {9903, false, true, false, false},  {9904, false, true, false, false},
        {10093, false, true, false, false}, {10526, false, false, false, true},
        {8898, false, false, false, false}, {0, false, false, false, false},
        {-9903, false, false, false, false},
    };
    // Every row states all four flags, so a serial that gains a second quirk, or a quirk that also
    // matches a nearby serial, fails that row. SCOPED_TRACE names the serial in any failure.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.serial);
        EXPECT_EQ(HeadHasQuirk(c.serial, HeadQuirk::OwnGainStage), c.ownGainStage);
        EXPECT_EQ(HeadHasQuirk(c.serial, HeadQuirk::FixedFrequency), c.fixedFrequency);
        EXPECT_EQ(HeadHasQuirk(c.serial, HeadQuirk::PlaybackType17WhenUnset), c.type17);
        EXPECT_EQ(HeadHasQuirk(c.serial, HeadQuirk::Type15WideSpacing), c.wideSpacing);
    }
}

}  // namespace
}  // namespace varnok
