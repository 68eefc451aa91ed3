#include "engine/gpsd_source.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/sensor_test_state.h"
#include "sensors/nmea.h"

namespace varnok {
namespace {

using testing_support::Sentence;
using testing_support::SensorTestState;

// gpsd sends its own JSON reports between the receiver's sentences; only the
// sentences reach the NMEA parser, as they would from the serial port.
TEST(GpsdSource, OnlyTheReceiversSentencesReachTheParser) {
    SensorTestState state;
    state->settings.GPSHeadingType = 1;
    const std::string gga = Sentence("GNGGA,132819.60,4134.49795459,N,09345.03431408,W,4,10,0.9,278.161,M,,M,,");
    const struct {
        std::string line;
        bool taken;
    } lines[] = {
        {R"({"class":"VERSION","release":"3.22","rev":"3.22","proto_major":3,"proto_minor":14})", false},
        {R"({"class":"WATCH","enable":true,"json":false,"nmea":true})", false},
        {gga.substr(0, gga.size() - 2) + "\r", true},  // as libgps hands it: CR kept, LF gone
        {gga.substr(0, gga.size() - 2), true},
        {"", false},
        {"$GPHDT,274.07,T*03" + std::string(1100, ' '), false},  // far longer than any sentence
    };
    for (const auto& l : lines) {
        SCOPED_TRACE(l.line.substr(0, 40));
        state->sensors.gps.LastSentence.clear();
        HandleGpsdLine(*state, l.line);
        EXPECT_EQ(state->sensors.gps.LastSentence.empty(), !l.taken);
    }
    const GpsState& g = state->sensors.gps;
    EXPECT_EQ(std::string(g.PositionText.data(), kPositionTextLength), " 41.34.49795 N093.45.03431 W");
    EXPECT_EQ(g.FixQuality, 4);
    EXPECT_EQ(g.Satellites, 10);
    EXPECT_FLOAT_EQ(g.HorizontalDilution, 0.9f);
    EXPECT_EQ(g.GPSAge, 0);
    EXPECT_FALSE(g.GPSHeadingValid);
}

TEST(GpsdSource, ClosedWithoutHavingBeenOpenedIsHarmless) {
    SensorTestState state;
    CloseGpsdSource(*state);
    EXPECT_FALSE(GpsdSourceOpen(*state));
    EXPECT_EQ(state->sensors.gpsd.Link, GpsdLink::Off);
}

}  // namespace
}  // namespace varnok
