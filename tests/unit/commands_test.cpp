#include "engine/commands.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "tests/support/control_test_support.h"
#include "state/sonar_state.h"
#include "engine/apply_range_frequency.h"
#include "engine/external_control.h"
#include "tests/support/qgk_test_support.h"

namespace varnok {
namespace {

using namespace testing_qgk;

// A live state that takes commands from 127.0.0.1.
struct CommandFixture {
    // dir must come first: members are built in declaration order, and f is built from dir's path.
    TempDir dir;
    LiveFixture f{dir.Path()};

    explicit CommandFixture(const std::function<void(SonarState&)>& before) {
        SonarState& st = *f.state;
        st.settings.IPAddress_Output1 = "127.0.0.1";
        // The free-space check always passes, so the result does not depend on the disk the tests
        // run on.
        st.recording.FreeSpaceTest = [](const std::string&, uint64_t) { return true; };
        // The case's own setup runs before the geometry is applied, so the starting snapshot
        // already includes it.
        if (before) before(st);
        ForceApplyRangeAndFrequency(st, float(st.settings.Frequency));
    }
};

// What the settings in the table touch, with the geometry they move.
std::vector<double> Snapshot(const SonarState& st) {
    const Settings& s = st.settings;
    // Only whether any geometry rebuild happened is compared, not how many.
    return {double(s.Xdcr),           double(s.Units),          double(s.SectorSize),
            double(s.StepSize),       double(s.ProcessingMode), double(s.AvgFilter),
            double(s.AvgFilterIndex), double(s.GainEqualization), double(s.RollCorrection),
            double(s.DisplayType),    double(st.geometry.BeamCount), double(st.geometry.SectorAngle),
            double(st.applied.AppliedXdcrType), double(st.applied.GeometryRebuilds > 0)};
}

TEST(OperatorCommands, MenuAndExternalControlGiveTheSameChange) {
    struct Case {
        const char* name;
        int menuId;
        size_t offset;
        uint8_t value;
        std::function<void(SonarState&)> before;
    };
    // Averaging starts on, so turning it off is a real change. Otherwise the snapshot would not
    // move and the check that something changed would fail; gain equalisation and roll correction
    // start off for the same reason.
    const auto averagingOn = [](SonarState& st) {
        st.settings.AvgFilter = 1;
        st.settings.AvgFilterIndex = 5;
    };
    const Case cases[] = {
        {"transducer up", cmd::XdcrUp, control::Orientation, 1, {}},
        {"feet", cmd::Feet, control::Units, 1, {}},
        {"yards", cmd::Yards, control::Units, 2, {}},
        {"30 degree sector", cmd::SectorFirst, control::SectorSize, 0, {}},
        {"480 beams", cmd::BeamsFirst, control::StepSize, 0, {}},
        {"processing 2", cmd::BeamwidthFirst + 1, control::ProcessingMode, 2, {}},
        {"7 shot averaging", cmd::AveragingOff + 6, control::Averaging, 7, {}},
        {"averaging off", cmd::AveragingOff, control::Averaging, 0, averagingOn},
        {"gain equalization on", cmd::GainEqualization, control::GainEqualization, 1,
         [](SonarState& st) { st.settings.GainEqualization = 0; }},
        {"roll correction on", cmd::RollCorrection, control::RollCorrection, 1,
         [](SonarState& st) { st.settings.RollCorrection = 0; }},
        {"sector display", cmd::ModeFirst, control::DisplayMode, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Two independent fixtures built from the same setup; the assertion below checks that they
        // start equal.
        CommandFixture byMenu(c.before);
        CommandFixture byDatagram(c.before);
        SonarState& menu = *byMenu.f.state;
        SonarState& remote = *byDatagram.f.state;
        ASSERT_EQ(Snapshot(menu), Snapshot(remote));
        const std::vector<double> before = Snapshot(menu);

        // Menu path: the menu id is turned into a command, which is then applied.
        const std::optional<OperatorCommand> command = MenuOperatorCommand(menu, c.menuId);
        ASSERT_TRUE(command.has_value());
        EXPECT_TRUE(ApplyOperatorCommand(menu, *command));

        // Datagram path: a command built from the remote state's current settings, with only the
        // byte at the case's offset changed.
        testing_control::Command datagram = testing_control::CommandFromState(remote);
        datagram[c.offset] = c.value;
        DatagramPeer sender;
        ASSERT_TRUE(ParseIPv4Address("127.0.0.1", sender.Address));
        sender.Port = 5555;
        ASSERT_EQ(HandleControlDatagram(remote, datagram, 48, sender), ControlResult::Applied);

        // The change must be real, or both sides would match without any command taking effect.
        EXPECT_NE(Snapshot(menu), before);
        EXPECT_EQ(Snapshot(menu), Snapshot(remote));
    }
}

TEST(OperatorCommands, MenuIdsOfDialogsAndWindowsAreNoSettingChange) {
    CommandFixture f({});
    // Dialog and window menu ids give no OperatorCommand at all.
    for (int id : {cmd::Head, cmd::Playback, cmd::Record, cmd::About, cmd::Switches, cmd::TiltAngle,
                   cmd::DisplayAltitude, cmd::Sidescan, cmd::SoundVelocity, cmd::DataOutput})
        EXPECT_FALSE(MenuOperatorCommand(*f.f.state, id).has_value()) << id;
}

TEST(OperatorCommands, LiveOnlySettingsDoNothingInPlayback) {
    struct Case {
        OperatorSetting setting;
        int value;
        std::function<int(const SonarState&)> read;
    };
    const Case cases[] = {
        {OperatorSetting::Range, 3, [](const SonarState& st) { return st.settings.Range; }},
        {OperatorSetting::RangeStep, 1, [](const SonarState& st) { return st.settings.Range; }},
        {OperatorSetting::Gain, 7, [](const SonarState& st) { return st.settings.Gain; }},
        {OperatorSetting::RecordVideo, 1, [](const SonarState& st) { return st.settings.RecordVideo; }},
    };
    for (const Case& c : cases) {
        // RunMode 1 is playback.
        CommandFixture f([](SonarState& st) { st.settings.RunMode = 1; });
        SonarState& st = *f.f.state;
        const int before = c.read(st);
        // Range, a range step, gain and video recording are each refused with false, and the value
        // stays as it was.
        EXPECT_FALSE(ApplyOperatorCommand(st, {c.setting, c.value}));
        EXPECT_EQ(c.read(st), before);
    }
}

TEST(OperatorCommands, RangeStepsFollowTheHalfRangeRuleAndTheHeadLimits) {
    CommandFixture f({});
    SonarState& st = *f.f.state;
    st.head.MinRangeIndex = 2;
    st.head.MaxRangeIndex = 5;
    st.settings.Range = 5;
    st.settings.HalfRange = 0;
    // A step up from the head's maximum index of 5 is refused, and the range stays.
    EXPECT_FALSE(ApplyOperatorCommand(st, {OperatorSetting::RangeStep, +1}));
    EXPECT_EQ(st.settings.Range, 5);
    // Range 3 lies within the head's limits of 2 to 5, so it is applied, and HalfRange stays 0.
    EXPECT_TRUE(ApplyOperatorCommand(st, {OperatorSetting::Range, 3}));
    EXPECT_EQ(st.settings.Range, 3);
    EXPECT_EQ(st.settings.HalfRange, 0);
}

}  // namespace
}  // namespace varnok
