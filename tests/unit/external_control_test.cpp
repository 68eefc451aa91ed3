#include "engine/external_control.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <array>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "core/byte_order.h"
#include "core/event_log.h"
#include "core/settings_file.h"
#include "state/sonar_model.h"
#include "engine/apply_range_frequency.h"
#include "tests/support/control_test_support.h"
#include "tests/support/qgk_test_support.h"
#include "engine/recorder.h"
#include "formats/s7p_output.h"

namespace varnok {
namespace {

using namespace testing_qgk;
using testing_control::Command;

// A bad address literal fails the test through EXPECT_TRUE. The peer is still returned, so the
// test can go on.
DatagramPeer Peer(const char* address, uint16_t port) {
    DatagramPeer p;
    EXPECT_TRUE(ParseIPv4Address(address, p.Address));
    p.Port = port;
    return p;
}

Command CurrentCommand(const SonarState& state) { return testing_control::CommandFromState(state); }

class ExternalControlTest : public ::testing::Test {
protected:
    ExternalControlTest() {
        SonarState& st = State();
        // The output address host decides which sender is accepted. Port 4040 is the starting
        // destination, so a datagram that leaves it in place did not take over the output.
        st.settings.IPAddress_Output1 = "127.0.0.1";
        st.settings.RemotePort_Output1 = 4040;
        // Free space is reported as always available, so recording commands never fail on disk
        // space.
        st.recording.FreeSpaceTest = [](const std::string&, uint64_t) { return true; };
        // Range and frequency are applied once so that the geometry and the state are consistent
        // before any command is compared with them.
        ForceApplyRangeAndFrequency(st, float(st.settings.Frequency));
        SetOutputDestination(st, Peer("127.0.0.1", 4040));
    }

    SonarState& State() { return *f.state; }

    // The default sender is the output host on a port other than 4040, so an obeyed command
    // visibly moves the destination to port 5555. The span is cut to the Command's size while
    // `length` is passed through unchanged, so lengths beyond the buffer test only the reported
    // length.
    ControlResult Send(const Command& c, size_t length = 48, DatagramPeer from = Peer("127.0.0.1", 5555)) {
        return HandleControlDatagram(State(), std::span<const uint8_t>(c.data(), std::min(length, c.size())), length,
                                     from);
    }

    DatagramPeer Destination() {
        DatagramPeer p;
        OutputDestination(State(), p);
        return p;
    }

    TempDir dir;
    LiveFixture f{dir.Path()};
};

// A command equal to the state must still count as obeyed. It raises the indicator and the event
// mark and takes the output to its sender, while settings, geometry and recording stay as they
// were.
TEST_F(ExternalControlTest, CommandEqualToTheStateChangesNothingButMarksAndShowsTheIndicator) {
    SonarState& st = State();
    const std::string before = FormatSettingsText(st);
    const int rebuilds = st.applied.GeometryRebuilds;

    EXPECT_EQ(Send(CurrentCommand(st)), ControlResult::Applied);
    EXPECT_EQ(FormatSettingsText(st), before);
    EXPECT_EQ(st.applied.GeometryRebuilds, rebuilds);
    EXPECT_FALSE(st.recording.recorder.RecordingOn);
    EXPECT_TRUE(st.outputs.control.IndicatorShown);
    EXPECT_TRUE(st.outputs.control.EventMark);
    EXPECT_EQ(Destination().Port, 5555);

    // The next point packet reports the mark, the one after it does not.
    st.points.PointRecordCount = 10;
    // Clearing S7pBuilt forces BuildS7pPacket to build again. The first build carries the mark and
    // clears it, so the second build reports 0.
    st.outputs.S7pBuilt = false;
    BuildS7pPacket(st);
    EXPECT_EQ(st.outputs.S7pPacket[s7p::EventMark], 1);
    st.outputs.S7pBuilt = false;
    BuildS7pPacket(st);
    EXPECT_EQ(st.outputs.S7pPacket[s7p::EventMark], 0);
}

// One field test: `bytes` are copied into a current-state command at `offset`, `before` optionally
// prepares the state first, and `read` extracts the value to compare with `expected`. Readers that
// combine two fields, such as a*10 + b or a*100 + b, let one expectation check both at once.
struct FieldCase {
    const char* name;
    size_t offset;
    std::vector<uint8_t> bytes;
    std::function<void(SonarState&)> before;  // may be empty
    std::function<double(const SonarState&)> read;
    double expected;
};

double Tilt(const SonarState& s) { return s.settings.ProfileTiltAngle; }
// A value of 107 means averaging on with index 7. A value of 3 means off with the index left at 3.
double Averaging(const SonarState& s) { return s.settings.AvgFilter * 100 + s.settings.AvgFilterIndex; }
// Live a received speed is a probe reading, put in force by the next ping.
double ProbeOrVelocity(const SonarState& s) {
    // Reads the probe value while a probe reading is pending, and the configured velocity
    // otherwise.
    return s.sensors.sv.ProbeActive ? s.sensors.sv.ProbeValue : s.settings.SoundVelocityMeters;
}
double RangeIndex(const SonarState& s) { return s.settings.Range; }
void SetTilt10(SonarState& s) { s.settings.ProfileTiltAngle = 10.0f; }
void SetVelocity1480(SonarState& s) { s.settings.SoundVelocityMeters = 1480.0f; }
void Playback(SonarState& s) { s.settings.RunMode = 1; }
void SectorDisplay(SonarState& s) { s.settings.DisplayType = 0; }

// Encodes a float little-endian, as the offset fields expect.
std::vector<uint8_t> F32(float v) {
    std::vector<uint8_t> b(4);
    bytes::PutF32LE(b, 0, v);
    return b;
}

// Tilt bytes are degrees offset by 180: 225 is +45 and 135 is -45. Values past ±45 are ignored,
// except codes 51 and 50, which stand for +90 and -90. Sound velocity is a big-endian count of
// tenths, so 0x3A98 is 15000, which is 1500.0. Values outside 1400.0 to 1600.0 are ignored. The
// factory state gives the expectations of ignored cases: range 5, gain 3, display gain 50,
// averaging on at index 3.
const std::vector<FieldCase>& FieldCases() {
    static const std::vector<FieldCase> cases = {
        {"tilt 180 is 0", control::TiltAngle, {180}, SetTilt10, Tilt, 0.0},
        {"tilt 225 is +45", control::TiltAngle, {225}, SetTilt10, Tilt, 45.0},
        {"tilt 226 ignored", control::TiltAngle, {226}, SetTilt10, Tilt, 10.0},
        {"tilt 135 is -45", control::TiltAngle, {135}, SetTilt10, Tilt, -45.0},
        {"tilt 134 ignored", control::TiltAngle, {134}, SetTilt10, Tilt, 10.0},
        {"tilt code 51 is +90", control::TiltAngle, {51}, SetTilt10, Tilt, 90.0},
        {"tilt code 50 is -90", control::TiltAngle, {50}, SetTilt10, Tilt, -90.0},
        {"tilt equal to the whole degrees ignored", control::TiltAngle, {190},
         [](SonarState& s) { s.settings.ProfileTiltAngle = 10.7f; }, Tilt, double(10.7f)},
        {"averaging 7 shots", control::Averaging, {7}, nullptr, Averaging, 107},
        {"averaging 1 is off", control::Averaging, {1}, nullptr, Averaging, 3},
        {"averaging 0 is off", control::Averaging, {0}, nullptr, Averaging, 3},
        {"averaging 10", control::Averaging, {10}, nullptr, Averaging, 110},
        {"averaging 11 ignored", control::Averaging, {11}, nullptr, Averaging, 103},
        {"averaging back on with the same depth", control::Averaging, {3},
         [](SonarState& s) { s.settings.AvgFilter = 0; }, Averaging, 103},
        {"sound velocity 1500.0", control::SoundVelocity, {0x3A, 0x98}, SetVelocity1480, ProbeOrVelocity, 1500.0},
        {"sound velocity 1400.0", control::SoundVelocity, {0x36, 0xB0}, SetVelocity1480, ProbeOrVelocity, 1400.0},
        {"sound velocity 1399.9 ignored", control::SoundVelocity, {0x36, 0xAF}, SetVelocity1480, ProbeOrVelocity, 1480.0},
        {"sound velocity 1600.1 ignored", control::SoundVelocity, {0x3E, 0x81}, SetVelocity1480, ProbeOrVelocity, 1480.0},
        {"sound velocity in playback", control::SoundVelocity, {0x3A, 0x98},
         [](SonarState& s) {
             SetVelocity1480(s);
             Playback(s);
         },
         [](const SonarState& s) { return s.recording.playback.UserSoundVelocityOverride ? s.settings.SoundVelocityMeters : 0.0; },
         1500.0},
        {"range 8", control::Range, {8}, nullptr, RangeIndex, 8},
        {"range above the head's highest", control::Range, {12}, nullptr, RangeIndex, 5},
        {"range below the head's smallest", control::Range, {1}, nullptr, RangeIndex, 5},
        {"range in playback ignored", control::Range, {8}, Playback, RangeIndex, 5},
        {"range switches half range off", control::Range, {8}, [](SonarState& s) { s.settings.HalfRange = 1; },
         [](const SonarState& s) { return s.settings.HalfRange; }, 0},
        {"gain at the highest", control::Gain, {20}, nullptr, [](const SonarState& s) { return s.settings.Gain; }, 20},
        {"gain above the highest", control::Gain, {21}, nullptr, [](const SonarState& s) { return s.settings.Gain; }, 3},
        {"gain in playback ignored", control::Gain, {10}, Playback,
         [](const SonarState& s) { return s.settings.Gain; }, 3},
        {"display gain 1", control::DisplayGain, {1}, nullptr,
         [](const SonarState& s) { return s.settings.DisplayGain; }, 1},
        {"display gain 100", control::DisplayGain, {100}, nullptr,
         [](const SonarState& s) { return s.settings.DisplayGain; }, 100},
        {"display gain 0 ignored", control::DisplayGain, {0}, nullptr,
         [](const SonarState& s) { return s.settings.DisplayGain; }, 50},
        {"display gain 101 ignored", control::DisplayGain, {101}, nullptr,
         [](const SonarState& s) { return s.settings.DisplayGain; }, 50},
        {"gain equalization off", control::GainEqualization, {0}, nullptr,
         [](const SonarState& s) { return s.settings.GainEqualization; }, 0},
        {"gain equalization 2 ignored", control::GainEqualization, {2}, nullptr,
         [](const SonarState& s) { return s.settings.GainEqualization; }, 1},
        {"sector 5", control::SectorSize, {5}, nullptr, [](const SonarState& s) { return s.settings.SectorSize; }, 5},
        {"sector 6 ignored", control::SectorSize, {6}, nullptr,
         [](const SonarState& s) { return s.settings.SectorSize; }, 3},
        {"processing 0", control::ProcessingMode, {0}, nullptr,
         [](const SonarState& s) { return s.settings.ProcessingMode; }, 0},
        {"processing 4 ignored", control::ProcessingMode, {4}, nullptr,
         [](const SonarState& s) { return s.settings.ProcessingMode; }, 3},
        {"beam spacing 2", control::StepSize, {2}, nullptr, [](const SonarState& s) { return s.settings.StepSize; }, 2},
        {"beam spacing 3 ignored", control::StepSize, {3}, nullptr,
         [](const SonarState& s) { return s.settings.StepSize; }, 1},
        {"persistence 600", control::Persistence, {0x02, 0x58}, SectorDisplay,
         [](const SonarState& s) { return s.settings.Persistence * 10 + s.display.PersistenceOn; }, 6001},
        {"persistence 601 ignored", control::Persistence, {0x02, 0x59}, SectorDisplay,
         [](const SonarState& s) { return s.settings.Persistence; }, 0},
        {"persistence ignored in Profile display", control::Persistence, {0, 10}, nullptr,
         [](const SonarState& s) { return s.settings.Persistence; }, 0},
        {"persistence 0 switches it off", control::Persistence, {0, 0},
         [](SonarState& s) {
             SectorDisplay(s);
             s.settings.Persistence = 30;
             s.display.PersistenceOn = true;
         },
         [](const SonarState& s) { return s.settings.Persistence * 10 + s.display.PersistenceOn; }, 0},
        {"display mode Beam Test", control::DisplayMode, {4}, nullptr,
         [](const SonarState& s) { return s.settings.DisplayType; }, 4},
        {"display mode 5 ignored", control::DisplayMode, {5}, nullptr,
         [](const SonarState& s) { return s.settings.DisplayType; }, 3},
        {"display mode in playback", control::DisplayMode, {0}, Playback,
         [](const SonarState& s) { return s.settings.DisplayType; }, 0},
        {"beam output selected", control::OutputSelection, {1}, nullptr,
         [](const SonarState& s) { return s.settings.DataOutputType * 10 + s.output.BeamOutputOn; }, 21},
        {"output selection 2 ignored", control::OutputSelection, {2}, nullptr,
         [](const SonarState& s) { return s.settings.DataOutputType * 10 + s.output.BeamOutputOn; }, 10},
        {"inconsistent pair set right", control::OutputSelection, {0},
         [](SonarState& s) { s.output.BeamOutputOn = true; },
         [](const SonarState& s) { return s.settings.DataOutputType * 10 + s.output.BeamOutputOn; }, 10},
        {"detection off", control::ProfileDetection, {0}, nullptr,
         [](const SonarState& s) { return s.settings.ProfilePointDetection; }, 0},
        {"detection 2 ignored", control::ProfileDetection, {2}, nullptr,
         [](const SonarState& s) { return s.settings.ProfilePointDetection; }, 1},
        {"minimum range 0 is 0.1 m", control::ProfileMinRange, {0},
         [](SonarState& s) { s.profile.ProfileMinRange = 5.0f; },
         [](const SonarState& s) { return s.profile.ProfileMinRange; }, double(0.1f)},
        {"minimum range 100 m", control::ProfileMinRange, {100}, nullptr,
         [](const SonarState& s) { return s.profile.ProfileMinRange; }, 100.0},
        {"minimum range 101 ignored", control::ProfileMinRange, {101}, nullptr,
         [](const SonarState& s) { return s.profile.ProfileMinRange; }, double(0.1f)},
        {"threshold 10", control::ProfileThreshold, {10}, nullptr,
         [](const SonarState& s) { return s.points.ProfileThresholdPercent; }, 10},
        {"threshold 90", control::ProfileThreshold, {90}, nullptr,
         [](const SonarState& s) { return s.points.ProfileThresholdPercent; }, 90},
        {"threshold 9 ignored", control::ProfileThreshold, {9}, nullptr,
         [](const SonarState& s) { return s.points.ProfileThresholdPercent; }, 25},
        {"threshold 91 ignored", control::ProfileThreshold, {91}, nullptr,
         [](const SonarState& s) { return s.points.ProfileThresholdPercent; }, 25},
        {"transducer up", control::Orientation, {1}, nullptr, [](const SonarState& s) { return s.settings.Xdcr; }, 1},
        {"orientation 2 ignored", control::Orientation, {2}, nullptr,
         [](const SonarState& s) { return s.settings.Xdcr; }, 0},
        {"roll correction on", control::RollCorrection, {1}, nullptr,
         [](const SonarState& s) { return s.settings.RollCorrection; }, 1},
        {"roll correction 2 ignored", control::RollCorrection, {2}, nullptr,
         [](const SonarState& s) { return s.settings.RollCorrection; }, 0},
        {"units yards", control::Units, {2}, nullptr, [](const SonarState& s) { return s.settings.Units; }, 2},
        {"units 3 ignored", control::Units, {3}, nullptr, [](const SonarState& s) { return s.settings.Units; }, 0},
        {"trigger bit 1 switches overlap off", control::TriggerControl, {2}, nullptr,
         [](const SonarState& s) { return s.settings.ExternalTriggerControl * 10 + s.settings.OverlappedIO; }, 20},
        {"trigger without bit 1 keeps overlap", control::TriggerControl, {1}, nullptr,
         [](const SonarState& s) { return s.settings.ExternalTriggerControl * 10 + s.settings.OverlappedIO; }, 11},
        {"trigger delay 10000", control::TriggerDelay, {0x27, 0x10}, nullptr,
         [](const SonarState& s) { return s.settings.ExternalTriggerXmitDelay; }, 10000},
        {"trigger delay 10001 ignored", control::TriggerDelay, {0x27, 0x11}, nullptr,
         [](const SonarState& s) { return s.settings.ExternalTriggerXmitDelay; }, 0},
        {"method First Return", control::ProfileMethod, {0}, nullptr,
         [](const SonarState& s) { return s.settings.ProfilePointFilter; }, 0},
        {"method 3 ignored", control::ProfileMethod, {3}, nullptr,
         [](const SonarState& s) { return s.settings.ProfilePointFilter; }, 2},
        {"x offset 100", control::XOffset, F32(100.0f), nullptr,
         [](const SonarState& s) { return s.settings.SonarXOffsetMeters; }, 100.0},
        {"x offset 100.5 ignored", control::XOffset, F32(100.5f), nullptr,
         [](const SonarState& s) { return s.settings.SonarXOffsetMeters; }, 0.0},
        {"x offset not a number ignored", control::XOffset, F32(NAN), nullptr,
         [](const SonarState& s) { return s.settings.SonarXOffsetMeters; }, 0.0},
        {"y offset -100", control::YOffset, F32(-100.0f), nullptr,
         [](const SonarState& s) { return s.settings.SonarYOffsetMeters; }, -100.0},
        {"y offset infinite ignored", control::YOffset, F32(INFINITY), nullptr,
         [](const SonarState& s) { return s.settings.SonarYOffsetMeters; }, 0.0},
        {"depth 6000", control::DepthOffset, F32(6000.0f), nullptr,
         [](const SonarState& s) { return s.settings.SonarDepthMeters; }, 6000.0},
        {"depth -100.5 ignored", control::DepthOffset, F32(-100.5f), nullptr,
         [](const SonarState& s) { return s.settings.SonarDepthMeters; }, 0.0},
        {"transmitter disabled", control::TransmitAndWindow, {1}, nullptr,
         [](const SonarState& s) { return s.settings.Transmit * 10 + s.outputs.control.MainWindowHidden; }, 10},
        {"main window hidden", control::TransmitAndWindow, {2}, nullptr,
         [](const SonarState& s) { return s.settings.Transmit * 10 + s.outputs.control.MainWindowHidden; }, 1},
    };
    // Built once and reused, since the cases never change.
    return cases;
}

// Factory settings and a control state that has seen nothing; cheaper than a
// new state per case.
void StartAfresh(SonarState& st) {
    // Factory values alone leave the control, output, display, profile, point and probe state from
    // earlier cases in place, so those parts are reset here too.
    LoadFactoryValues(st);
    // The factory address may differ, so the output host is set again for the sender check.
    st.settings.IPAddress_Output1 = "127.0.0.1";
    st.outputs.control = ExternalControlState{};
    st.output = OutputFlags{};
    st.display.PersistenceOn = false;
    st.profile.ProfileMinRange = 0.1f;
    st.points.ProfileThresholdPercent = 25;
    st.recording.playback.UserSoundVelocityOverride = false;
    st.recording.playback.UserTiltOverride = false;
    st.sensors.sv = SoundVelocityProbe{};
}

TEST_F(ExternalControlTest, EachFieldWithinItsLimitsAndOnlyThere) {
    SonarState& st = State();
    for (const FieldCase& c : FieldCases()) {
        SCOPED_TRACE(c.name);
        StartAfresh(st);
        // A full-length current command from a reset control state takes control first, so the
        // case's own datagram is judged against a state that has already obeyed one command.
        ASSERT_EQ(HandleControlDatagram(st, CurrentCommand(st), 256, Peer("127.0.0.1", 5555)),
                  ControlResult::Applied);
        // `before` runs after control is taken and before the command is built, so its changes
        // become the baseline that the case's bytes differ from.
        if (c.before) c.before(st);

        Command command = CurrentCommand(st);
        // Only the case's bytes differ from the state, so any change seen comes from that field
        // alone.
        std::copy(c.bytes.begin(), c.bytes.end(), command.begin() + std::ptrdiff_t(c.offset));
        EXPECT_EQ(HandleControlDatagram(st, command, 48, Peer("127.0.0.1", 5555)), ControlResult::Applied);
        EXPECT_DOUBLE_EQ(c.read(st), c.expected);
    }
}

TEST_F(ExternalControlTest, ChangesThatMoveTheFanRebuildIt) {
    SonarState& st = State();
    Command c = CurrentCommand(st);
    c[control::SectorSize] = 0;
    c[control::StepSize] = 0;
    c[control::Units] = 1;
    const int rebuilds = st.applied.GeometryRebuilds;
    ASSERT_EQ(Send(c), ControlResult::Applied);
    // Sector size, beam spacing and units move the fan, so the geometry must be rebuilt and not
    // merely marked.
    EXPECT_GT(st.applied.GeometryRebuilds, rebuilds);
    EXPECT_FLOAT_EQ(st.geometry.SectorAngle, 30.0f);
    EXPECT_EQ(st.geometry.BeamCount, 120);  // 480 beams over 30° of a 120° scale
    EXPECT_EQ(st.settings.SectorSize, 0);
    EXPECT_EQ(st.settings.StepSize, 0);
    EXPECT_EQ(st.settings.Units, 1);
}

// Control enable works by parity, odd on and even off, and the value is kept between datagrams.
// Repeating 1 stays obeyed, repeating 2 stays refused, and a later 3 switches control on again.
// Each step uses a new port, so the destination check proves that the output follows every sender,
// whether or not its command is obeyed.
TEST_F(ExternalControlTest, ControlEnableIsTakenOnlyWhenItChanges) {
    SonarState& st = State();
    struct Step {
        uint8_t enable;
        uint8_t displayGain;
        ControlResult result;
        int gainAfter;
    } steps[] = {
        {0, 60, ControlResult::NotObeyed, 50},
        {1, 61, ControlResult::Applied, 61},
        {1, 62, ControlResult::Applied, 62},  // same value again: still obeyed
        {2, 63, ControlResult::NotObeyed, 62},  // even: off
        {2, 64, ControlResult::NotObeyed, 62},
        {3, 65, ControlResult::Applied, 65},
    };
    uint16_t port = 6000;
    for (const Step& s : steps) {
        Command c = CurrentCommand(st);
        c[control::ControlEnable] = s.enable;
        c[control::DisplayGain] = s.displayGain;
        EXPECT_EQ(Send(c, 48, Peer("127.0.0.1", ++port)), s.result) << int(s.enable);
        EXPECT_EQ(st.settings.DisplayGain, s.gainAfter) << int(s.enable);
        // Obeyed or not, the output follows the sender.
        EXPECT_EQ(Destination().Port, port);
    }
}

TEST_F(ExternalControlTest, InvalidDatagramsAreDroppedWithoutATrace) {
    SonarState& st = State();
    Command valid = CurrentCommand(st);
    valid[control::DisplayGain] = 77;
    // Bytes 0 to 2 become 'S', '7' and a tag letter, giving the three packet kinds the loop below
    // names.
    Command tagged = valid;
    tagged[0] = 'S';
    tagged[1] = '7';
    struct Case {
        const char* name;
        Command command;
        size_t length;
        DatagramPeer from;
        char tag;
        ControlResult result;
    } cases[] = {
        {"an S7P packet", tagged, 256, Peer("127.0.0.1", 5555), 'P', ControlResult::DroppedFormat},
        {"an S7B packet", tagged, 256, Peer("127.0.0.1", 5555), 'B', ControlResult::DroppedFormat},
        {"an S7Z datagram", tagged, 48, Peer("127.0.0.1", 5555), 'Z', ControlResult::DroppedFormat},
        {"another host", valid, 48, Peer("127.0.0.2", 5555), 0, ControlResult::DroppedSender},
        {"port 0", valid, 48, Peer("127.0.0.1", 0), 0, ControlResult::DroppedSender},
    };
    // The snapshot is taken once, since none of these datagrams may change any setting.
    const std::string before = FormatSettingsText(st);
    for (Case& c : cases) {
        if (c.tag) c.command[2] = uint8_t(c.tag);
        EXPECT_EQ(Send(c.command, c.length, c.from), c.result) << c.name;
        EXPECT_EQ(FormatSettingsText(st), before) << c.name;
        // 4040 is the destination set in the fixture, so no dropped datagram may take over the
        // output.
        EXPECT_EQ(Destination().Port, 4040) << c.name;
        EXPECT_FALSE(st.outputs.control.IndicatorShown) << c.name;
        EXPECT_FALSE(st.outputs.control.EventMark) << c.name;
    }
}

// A datagram that reaches byte 3 is a command: bytes it lacks read as 0 and
// bytes past 256 are never read. A shorter one is no command at all: it
// neither switches control off nor takes the output to its sender.
TEST_F(ExternalControlTest, ShortDatagramsReadAsZeroAndLongOnesAreCut) {
    SonarState& st = State();
    Command valid = CurrentCommand(st);
    valid[control::DisplayGain] = 77;
    struct Case {
        const char* name;
        size_t length;
        ControlResult result;
        int gainAfter;
    } cases[] = {
        {"empty", 0, ControlResult::DroppedFormat, 50},
        {"one byte", 1, ControlResult::DroppedFormat, 50},
        {"bytes 0 to 2", 3, ControlResult::DroppedFormat, 50},
        {"up to the display gain", 10, ControlResult::Applied, 77},
        {"257 bytes", 257, ControlResult::Applied, 77},
        {"65507 bytes", 65507, ControlResult::Applied, 77},
    };
    uint16_t port = 6000;
    for (const Case& c : cases) {
        st.settings.DisplayGain = 50;
        // -1 cannot come from a command, so if it survives a dropped datagram, control enable was
        // never touched.
        st.outputs.control.LastControlEnable = -1;
        const std::string before = FormatSettingsText(st);
        // A new port each time shows whether this datagram, rather than an earlier one, moved the
        // destination.
        EXPECT_EQ(Send(valid, c.length, Peer("127.0.0.1", ++port)), c.result) << c.name;
        EXPECT_EQ(st.settings.DisplayGain, c.gainAfter) << c.name;
        if (c.result == ControlResult::DroppedFormat) {
            EXPECT_EQ(FormatSettingsText(st), before) << c.name;
            EXPECT_EQ(st.outputs.control.LastControlEnable, -1) << c.name;
            EXPECT_EQ(Destination().Port, 4040) << c.name;
        } else {
            EXPECT_EQ(Destination().Port, port) << c.name;
        }
    }
}

// Control on, then a datagram of one byte from the allowed host: control stays
// on and the output stays with the receiver.
TEST_F(ExternalControlTest, AOneByteDatagramFromTheAllowedHostChangesNothing) {
    SonarState& st = State();
    // The sender's port equals the destination port, so a later change of destination would show.
    ASSERT_EQ(Send(CurrentCommand(st), 48, Peer("127.0.0.1", 4040)), ControlResult::Applied);
    const std::string before = FormatSettingsText(st);
    const uint64_t changes = st.outputs.control.SettingsChanges;
    Command one{};
    one[0] = 0;
    // A one-byte datagram is too short to be a command. It must leave Obeyed, the destination and
    // the save counter alone, even though it comes from the allowed host.
    EXPECT_EQ(Send(one, 1, Peer("127.0.0.1", 7777)), ControlResult::DroppedFormat);
    EXPECT_TRUE(st.outputs.control.Obeyed);
    EXPECT_EQ(Destination().Port, 4040);
    EXPECT_EQ(FormatSettingsText(st), before);
    EXPECT_EQ(st.outputs.control.SettingsChanges, changes);
}

// The settings are saved only when a command changed one of them.
TEST_F(ExternalControlTest, OnlyACommandThatChangesASettingAsksForASave) {
    SonarState& st = State();
    const uint64_t start = st.outputs.control.SettingsChanges;
    Command same = CurrentCommand(st);
    EXPECT_EQ(Send(same), ControlResult::Applied);
    EXPECT_EQ(Send(same), ControlResult::Applied);
    // SettingsChanges counts the save requests. Commands equal to the state, and refused ones,
    // must not raise it.
    EXPECT_EQ(st.outputs.control.SettingsChanges, start);
    EXPECT_EQ(Send(same, 48, Peer("127.0.0.9", 5555)), ControlResult::DroppedSender);
    EXPECT_EQ(st.outputs.control.SettingsChanges, start);
    Command gain = same;
    gain[control::DisplayGain] = uint8_t(st.settings.DisplayGain == 60 ? 61 : 60);
    EXPECT_EQ(Send(gain), ControlResult::Applied);
    EXPECT_EQ(st.outputs.control.SettingsChanges, start + 1);
}

// Refusals are logged once per minute whoever sends, with the count of the
// ones left out.
TEST_F(ExternalControlTest, RefusedSendersShareOneLogLinePerMinute) {
    SonarState& st = State();
    double now = 1000.0;
    // A fake clock lets the test step through minutes without waiting.
    st.timing.Clock = [&now] { return now; };
    EventLogCapture log;
    const Command c = CurrentCommand(st);
    int markers = 0;
    const auto refusals = [&] {
        // Lines reach the capture through the log's own thread: a marker
        // logged last says when every earlier line is there.
        const std::string marker = "all lines so far " + std::to_string(++markers);
        LogEvent("test", marker);
        EXPECT_NE(log.WaitForLine({marker}), "");
        int lines = 0;
        for (const std::string& line : log.Lines()) lines += line.find("refused datagram") != std::string::npos;
        return lines;
    };
    // 10,000 different senders spread over ten seconds fall inside one minute, so together they
    // yield one refusal line.
    for (int i = 0; i < 10000; ++i) {
        DatagramPeer stranger;
        stranger.Address = htonl(0x0a000000u + uint32_t(i));  // 10.0.x.y, a new host every time
        stranger.Port = uint16_t(1000 + i % 50000);
        EXPECT_EQ(Send(c, 48, stranger), ControlResult::DroppedSender);
        now += 0.001;
    }
    EXPECT_EQ(refusals(), 1);
    now += 60.0;
    EXPECT_EQ(Send(c, 48, Peer("10.9.9.9", 1)), ControlResult::DroppedSender);
    // After a full minute the next refusal is logged and counts the 9999 refusals left out since
    // the previous line.
    EXPECT_NE(log.WaitForLine({"refused datagram from 10.9.9.9", "9999 more refused since the last line"}), "");
    EXPECT_EQ(refusals(), 2);
}

// Besides the output address, the settings key `ControlSenders` names the
// hosts whose commands are obeyed; it is read when present and written back
// only then.
TEST_F(ExternalControlTest, ControlSendersKeyNamesTheOtherHostsAllowed) {
    struct Case {
        const char* line;  // the key's line in the settings file; empty: no key
        bool fromSecondHost;  // 127.0.0.2
        bool fromThirdHost;  // 10.1.2.3
    } cases[] = {
        {"", false, false},
        {"ControlSenders=", false, false},
        {"ControlSenders=127.0.0.2", true, false},
        {"controlsenders=10.1.2.3, 127.0.0.2", true, true},
        {"ControlSenders=10.1.2.3 survey-pc 127.0.0.256", false, true},
        {"ControlSenders=*", true, true},
        {"ControlSenders=127.0.0.2*", false, false},
    };
    // Each case reloads the settings text into the same state, so a key missing from one case must
    // not carry over from the case before.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        SonarState& st = State();
        LoadSettingsText(st, std::string("[Settings]\nIPAddress_Output1=127.0.0.1\n") + c.line + "\n");
        EXPECT_TRUE(IsAcceptedCommandSender(st, Peer("127.0.0.1", 5555))) << "the output address always";
        EXPECT_EQ(IsAcceptedCommandSender(st, Peer("127.0.0.2", 5555)), c.fromSecondHost);
        EXPECT_EQ(IsAcceptedCommandSender(st, Peer("10.1.2.3", 5555)), c.fromThirdHost);
        EXPECT_FALSE(IsAcceptedCommandSender(st, Peer("127.0.0.2", 0))) << "port 0 never";

        const std::string text = FormatSettingsText(st);
        const bool present = c.line[0] != '\0';
        EXPECT_EQ(text.find("ControlSenders=") != std::string::npos, present) << text;
        if (present) {
            const std::string value = std::string(c.line).substr(std::string(c.line).find('=') + 1);
            // The key's value is written back exactly as it was read, including invalid entries
            // and separators.
            EXPECT_NE(text.find("ControlSenders=" + value + "\n"), std::string::npos) << "written back unchanged";
        }
    }

    // An allowed second host commands and receives the output.
    SonarState& st = State();
    LoadSettingsText(st, "[Settings]\nIPAddress_Output1=127.0.0.1\nControlSenders=127.0.0.2\n");
    Command valid = CurrentCommand(st);
    valid[control::DisplayGain] = 77;
    EXPECT_EQ(Send(valid, 48, Peer("127.0.0.2", 5555)), ControlResult::Applied);
    EXPECT_EQ(st.settings.DisplayGain, 77);
    // Only the address is compared, so the 0 port passed to Peer plays no part.
    EXPECT_EQ(Destination().Address, Peer("127.0.0.2", 0).Address);
}

TEST_F(ExternalControlTest, OutputAddressThatIsNoIPv4AddressAcceptsNoSender) {
    SonarState& st = State();
    st.settings.IPAddress_Output1 = "survey-pc";
    // A host name as the output address matches no sender, so even the default peer is refused.
    EXPECT_EQ(Send(CurrentCommand(st)), ControlResult::DroppedSender);
}

TEST_F(ExternalControlTest, RecordingStartsWithDateTimeNamesLiveOnly) {
    SonarState& st = State();
    // Automatic names are off and the Date-Number type is chosen, so the next lines show that a
    // remote start replaces both settings.
    st.settings.AutoFilename = 0;
    st.settings.AutoFilenameType = 0;  // Date-Number chosen by the operator
    // The first command only takes control, so the start below is the only change.
    ASSERT_EQ(Send(CurrentCommand(st)), ControlResult::Applied);

    Command start = CurrentCommand(st);
    start[control::Recording] = 1;
    ASSERT_EQ(Send(start), ControlResult::Applied);
    ASSERT_TRUE(st.recording.recorder.RecordingOn);
    // The file is named from the fixture's clock as a date and time in the fixture directory.
    EXPECT_EQ(st.recording.recorder.RecordingFileName, dir.File("14dec2026-235959.qgk"));
    EXPECT_EQ(st.settings.AutoFilename, 1);
    EXPECT_EQ(st.settings.AutoFilenameType, 1);

    Command stop = CurrentCommand(st);
    stop[control::Recording] = 0;
    ASSERT_EQ(Send(stop), ControlResult::Applied);
    EXPECT_FALSE(st.recording.recorder.RecordingOn);

    // In playback the byte is not even remembered.
    st.settings.RunMode = 1;
    ASSERT_EQ(Send(start), ControlResult::Applied);
    EXPECT_FALSE(st.recording.recorder.RecordingOn);
    // LastRecording stays 0 after the playback start. The byte is neither acted on nor stored in
    // playback.
    EXPECT_EQ(st.outputs.control.LastRecording, 0);
}

TEST_F(ExternalControlTest, RecordingRestartedInTheSameSecondKeepsTheFirstFile) {
    SonarState& st = State();
    ASSERT_EQ(Send(CurrentCommand(st)), ControlResult::Applied);
    Command start = CurrentCommand(st);
    start[control::Recording] = 1;
    Command stop = start;
    stop[control::Recording] = 0;
    const size_t record = 36240 + 7168;
    // Both starts fall in the same second, so the second file gets a "-2" suffix and the first
    // file is left untouched.
    const char* names[] = {"14dec2026-235959.qgk", "14dec2026-235959-2.qgk"};
    for (int n = 0; n < 2; ++n) {
        ASSERT_EQ(Send(start), ControlResult::Applied);
        ASSERT_EQ(st.recording.recorder.RecordingFileName, dir.File(names[n]));
        // The two files get different numbers of records, so their sizes show which file each run
        // wrote to.
        for (int i = 0; i < 3 + n; ++i) WriteRecord(st, uint32_t(i));
        ASSERT_EQ(Send(stop), ControlResult::Applied);
    }
    // '-' sorts before '.', so the "-2" file comes first in the sorted list.
    EXPECT_EQ(FileNames(dir.Path()), (std::vector<std::string>{names[1], names[0]}));  // sorted
    EXPECT_EQ(ReadBytes(dir.File(names[0])).size(), 3 * record);
    EXPECT_EQ(ReadBytes(dir.File(names[1])).size(), 4 * record);
}

TEST_F(ExternalControlTest, LiveSoundVelocityGoesToTheProbe) {
    SonarState& st = State();
    Command c = CurrentCommand(st);
    // 14875 tenths is 1487.5.
    bytes::PutU16BE(c, control::SoundVelocity, 14875);
    ASSERT_EQ(Send(c), ControlResult::Applied);
    EXPECT_FLOAT_EQ(st.sensors.sv.ProbeValue, 1487.5f);
    EXPECT_TRUE(st.sensors.sv.ProbeActive);
    // Live, the value only becomes a pending probe reading, and the setting keeps 1500 until a
    // ping takes the reading in.
    EXPECT_FLOAT_EQ(st.settings.SoundVelocityMeters, 1500.0f);  // until the next ping

    // In playback the value rules at once and the probe no longer does.
    st.settings.RunMode = 1;
    bytes::PutU16BE(c, control::SoundVelocity, 14900);
    ASSERT_EQ(Send(c), ControlResult::Applied);
    EXPECT_FLOAT_EQ(st.settings.SoundVelocityMeters, 1490.0f);
    EXPECT_FALSE(st.sensors.sv.ProbeActive);
}

// Each idle ping counts toward hiding the indicator. Nine pings keep it shown, and the tenth hides
// it.
TEST_F(ExternalControlTest, IndicatorGoesAfterTenPingsWithoutACommand) {
    SonarState& st = State();
    ASSERT_EQ(Send(CurrentCommand(st)), ControlResult::Applied);
    for (int ping = 1; ping <= 9; ++ping) {
        CountExternalControlIdlePing(st);
        EXPECT_TRUE(st.outputs.control.IndicatorShown) << ping;
    }
    // A command restarts the count.
    ASSERT_EQ(Send(CurrentCommand(st)), ControlResult::Applied);
    for (int ping = 1; ping <= 9; ++ping) CountExternalControlIdlePing(st);
    EXPECT_TRUE(st.outputs.control.IndicatorShown);
    CountExternalControlIdlePing(st);
    EXPECT_FALSE(st.outputs.control.IndicatorShown);
    // The idle counter is reset once the indicator is hidden.
    EXPECT_EQ(st.pipeline.ExternalControlIdlePings, 0);
}

}  // namespace
}  // namespace varnok
