/*
 * Checks altitude estimation from the nine point records around the profile centre, and the rule
 * that holds the published altitude over invalid pings and then lets it fall.
 */
#include <gtest/gtest.h>

#include <memory>

#include "core/altitude.h"
#include "state/sonar_model.h"
#include "state/sonar_state.h"

namespace varnok {
namespace {

// Fills records 116 to 124, the centre record 120 of 240 and four on either side. Every other
// record keeps its factory value.
std::unique_ptr<SonarState> StateWithCentreRecords(const std::array<float, 9>& metres) {
    auto state = std::make_unique<SonarState>();
    LoadFactoryValues(*state);
    state->geometry.BeamCount = 240;
    state->points.PointRecordCount = 240;
    // Record ranges are tenths of a metre at 1500 m/s.
    for (int i = 0; i < 9; ++i) state->points.PointRecords[size_t(120 - 4 + i)].Range = metres[size_t(i)] * 10.0f;
    return state;
}

// Case 1: the first record, 10.1, is near the median of 10.0, so it stands. Case 2: 12.0 is too
// far off, so 10.0 results. Case 3: a single 900 m spike does not move the result.
TEST(Altitude, FirstCandidateStandsWhenCloseToTheMedian) {
    struct Case {
        std::array<float, 9> metres;
        float expected;
    } cases[] = {
        {{10.1f, 10.0f, 9.9f, 10.0f, 10.2f, 9.8f, 10.0f, 10.1f, 30.0f}, 10.1f},
        {{12.0f, 10.0f, 9.9f, 10.0f, 10.2f, 9.8f, 10.0f, 10.1f, 30.0f}, 10.0f},
        {{10.0f, 10.0f, 10.0f, 10.0f, 900.0f, 10.0f, 10.0f, 10.0f, 10.0f}, 10.0f},
    };
    for (const Case& c : cases) {
        auto state = StateWithCentreRecords(c.metres);
        // Each case starts from a new state, so this History is the only past the estimate sees.
        state->pipeline.altitude.History = {c.expected, c.expected, 0.0f};
        EstimateAltitude(*state);
        EXPECT_NEAR(state->pipeline.altitude.CurrentAltitude, c.expected, 1e-4);
    }
}

TEST(Altitude, CentreFollowsTheTiltAndSoundVelocityScales) {
    auto state = StateWithCentreRecords({});
    state->settings.ProfileTiltAngle = 30.0f;  // centre record 120 + 60
    state->settings.SoundVelocityMeters = 1500.0f * 1.02f;
    // Records 176 to 184 are the nine around record 180. A range of 100 tenths is 10 m at 1500
    // m/s, and scaling by 1.02 gives the expected 10.2 m.
    for (int i = 0; i < 9; ++i) state->points.PointRecords[size_t(176 + i)].Range = 100.0f;
    EstimateAltitude(*state);
    EXPECT_NEAR(state->pipeline.altitude.CurrentAltitude, 10.2f, 1e-4);
}

TEST(Altitude, PublishedValueHoldsForTenInvalidPingsThenFallsAway) {
    auto state = std::make_unique<SonarState>();
    for (int i = 0; i < 3; ++i) PublishAltitude(*state, 12.0f);
    EXPECT_FLOAT_EQ(state->pipeline.altitude.PublishedAltitude, 12.0f);
    for (int i = 0; i < 10; ++i) PublishAltitude(*state, 0.0f);
    EXPECT_FLOAT_EQ(state->pipeline.altitude.PublishedAltitude, 12.0f);
    // After the ten held pings, each further invalid ping lowers the value by 4: 12 → 8 → 4 → 0.
    const float expected[] = {8.0f, 4.0f, 0.0f};
    for (float e : expected) {
        PublishAltitude(*state, 0.0f);
        EXPECT_NEAR(state->pipeline.altitude.PublishedAltitude, e, 1e-4);
    }
    // Once the value has fallen to 0, a valid 6 m ping publishes 2, and the previous published
    // value is 0.
    PublishAltitude(*state, 6.0f);
    EXPECT_NEAR(state->pipeline.altitude.PublishedAltitude, 2.0f, 1e-4);
    EXPECT_NEAR(state->pipeline.altitude.PreviouslyPublishedAltitude, 0.0f, 1e-4);
}

}  // namespace
}  // namespace varnok
