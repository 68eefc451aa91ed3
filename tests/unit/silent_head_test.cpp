/*
 * Checks when SilentHeadBanner reports a silent head. The banner text appears only in head run
 * mode, when not on hold, while acquisition runs, and once more than two seconds have passed since
 * AwaitingPingSince. The clock is injected, so each case sets the time directly.
 */
#include <gtest/gtest.h>

#include <memory>

#include "state/sonar_state.h"
#include "engine/acquisition.h"

namespace varnok {
namespace {

TEST(SilentHead, TheBannerNamesTheHeadAndTheLastPingOnlyWhileLivePingsAreAskedFor) {
    auto state = std::make_unique<SonarState>();
    double now = 100.0;
    // The lambda reads now by reference, so assigning now in the loop moves the clock.
    state->timing.Clock = [&now] { return now; };
    state->settings.RunMode = kHeadRunMode;
    state->settings.IPAddress_Sonar1 = "127.0.0.1";
    state->link.SonarPort = 4040;
    state->link.AcquisitionRunning = 1;
    state->link.AwaitingPingSince = 100.0;
    state->link.AwaitingPingSinceText = "12:34:56";

    // The text is built from the head address, the port and the stored since-text rather than the
    // numeric time.
    const std::string expected = "No answer from the sonar head at 127.0.0.1:4040 since 12:34:56 \u2014 retrying";
    struct Case {
        double at;
        int runMode, hold, running;
        bool shown;
    };
    // With AwaitingPingSince at 100, both 101.9 and exactly 102.0 stay silent and 102.1 shows the
    // banner, so the limit is a strict "more than 2 s".
    const Case cases[] = {
        {101.9, kHeadRunMode, 0, 1, false},  // a ping period, not silence
        {102.0, kHeadRunMode, 0, 1, false},
        {102.1, kHeadRunMode, 0, 1, true},
        {150.0, kHeadRunMode, 0, 1, true},
        {150.0, kHeadRunMode, 1, 1, false},  // Hold asks the head for nothing
        {150.0, kFileRunMode, 0, 1, false},
        {150.0, kHeadRunMode, 0, 0, false},  // no acquisition
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.at);
        now = c.at;
        state->settings.RunMode = c.runMode;
        state->Hold = c.hold;
        state->link.AcquisitionRunning = c.running;
        EXPECT_EQ(SilentHeadBanner(*state), c.shown ? expected : "");
    }
}

}  // namespace
}  // namespace varnok
