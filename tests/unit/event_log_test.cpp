/*
 * Checks that each event becomes one log line with a UTC time and a category, and that the
 * recorder, external control and clock sync log their events. An EventLogCapture gathers only the
 * lines logged while it exists. WaitForLine returns the first line holding every given piece, and
 * the tests read an empty result as "no such line". Lines() lists everything captured so far,
 * which is how the tests count repeats. StartEventLog and StopEventLog bracket a file sink that is
 * tested on its own, with stderr output switched off.
 */
#include "core/event_log.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/control_test_support.h"
#include "core/settings_file.h"
#include "engine/apply_range_frequency.h"
#include "engine/external_control.h"
#include "tests/support/qgk_test_support.h"
#include "engine/recorder.h"
#include "engine/udp_output.h"
#include "tests/support/sensor_test_state.h"
#include "sensors/clock_sync.h"
#include "sensors/nmea.h"
#include "tests/support/file_size_limit.h"

namespace varnok {
namespace {

using namespace testing_qgk;

TEST(EventLog, OneLinePerEventWithAUtcTimeAndACategory) {
    EventLogCapture log;
    LogEvent("head", "lost 127.0.0.1:4040");
    LogEvent("playback", "damaged a\nb\tc.qgk");
    // WaitForLine matches on pieces of the message, so the timestamp in front does not have to be
    // known in advance.
    const std::string first = log.WaitForLine({"[head] lost 127.0.0.1:4040"});
    // The whole line must be exactly: an ISO-style UTC time with milliseconds and a Z suffix, one
    // space, the category in brackets, then the message.
    EXPECT_TRUE(std::regex_match(first, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z \[head\] lost 127\.0\.0\.1:4040)")))
        << first;
    // The newline and the tab in the message each come out as '?', so one event can never look
    // like two log lines.
    EXPECT_NE(log.WaitForLine({"[playback] damaged a?b?c.qgk"}), "") << "control characters never split a line";
}

TEST(EventLog, NothingIsKeptWithoutASinkAndACaptureSeesOnlyItsOwnTime) {
    // No capture or file sink exists yet, so this line goes nowhere and must not appear in the
    // capture made next.
    LogEvent("program", "before any capture");
    EventLogCapture log;
    LogEvent("program", "during");
    // Waiting for "during" first makes sure every line logged up to then has reached the capture
    // before it is scanned.
    EXPECT_NE(log.WaitForLine({"during"}), "");
    for (const std::string& line : log.Lines()) EXPECT_EQ(line.find("before any capture"), std::string::npos);
}

// A file sink with a 4096-byte limit and two kept files. It is written far past three files'
// worth, so rotation must happen and must also discard the oldest files.
TEST(EventLog, TheFileIsRotatedBySizeAndKeepsAFewFiles) {
    TempDir dir;
    EventLogOptions options;
    options.FilePath = dir.File("varnok.log");
    // Stderr is switched off so the test output holds only the test's own lines.
    options.ToStderr = false;
    options.MaxFileBytes = 4096;
    options.KeptFiles = 2;
    // An empty string means the sink started, and a non-empty one is the error text, as the
    // unopenable-file test below shows.
    ASSERT_EQ(StartEventLog(options), "");
    // Each line is roughly 80 bytes with its timestamp, so 400 lines come to about 32 KB. That is
    // well past the 12 KB that the newest file and two older ones can hold.
    for (int i = 0; i < 400; ++i) LogEvent("test", "line " + std::to_string(i) + std::string(40, '.'));
    StopEventLog();  // writes out every queued line

    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.Path()))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    // Only the newest file and the two numbered older ones may remain, since KeptFiles is 2.
    EXPECT_EQ(names, (std::vector<std::string>{"varnok.1.log", "varnok.2.log", "varnok.log"}));
    const auto newest = ReadBytes(dir.File("varnok.log"));
    const std::string text(newest.begin(), newest.end());
    EXPECT_NE(text.find("[test] line 399"), std::string::npos);
    // The live file is rotated before a write would take it past MaxFileBytes, so it never exceeds
    // the limit.
    EXPECT_LE(newest.size(), 4096u);
}

TEST(EventLog, AFileThatCannotBeOpenedIsReportedAndTheLogGoesOn) {
    TempDir dir;
    // A regular file named "blocked" stands where the log's directory would have to be, so the log
    // file cannot be opened.
    WriteBytes(dir.File("blocked"), {'x'});
    EventLogOptions options;
    options.FilePath = dir.File("blocked/varnok.log");
    options.ToStderr = false;
    EventLogCapture log;
    // The open failure comes back as error text, yet the log keeps running for the capture.
    EXPECT_NE(StartEventLog(options), "");
    LogEvent("program", "still logged");
    EXPECT_NE(log.WaitForLine({"still logged"}), "");
    StopEventLog();
}

class RecordingLog : public ::testing::Test {
protected:
    RecorderState& Recorder() { return f.state->recording.recorder; }
    TempDir dir;
    LiveFixture f{dir.Path()};
    EventLogCapture log;
};

TEST_F(RecordingLog, StartSplitAndStopAreLoggedWithFileAndSize) {
    // MaximumFilesize is counted in units of kMegabyte. The split line reports 102,400,000 bytes
    // for a limit of 100, so kMegabyte is 1,024,000 bytes here.
    f.state->settings.MaximumFilesize = 100;
    // With automatic names off, the file name comes from the host's save-file answer queued on the
    // next line.
    f.state->settings.AutoFilename = 0;
    f.host.saveFileAnswers = {dir.File("line.qgk")};
    StartRecording(*f.state);
    ASSERT_TRUE(Recorder().RecordingOn);
    EXPECT_NE(log.WaitForLine({"[recording] started", dir.File("line.qgk")}), "");

    WriteRecord(*f.state, 1);
    // Setting the byte count by hand makes CheckFileSize see a full file without writing 100 units
    // of data.
    Recorder().BytesWritten = 100 * kMegabyte;  // as if full
    CheckFileSize(*f.state);
    EXPECT_NE(log.WaitForLine({"[recording] split", dir.File("line.qgk"), "102,400,000 bytes", "line-002.QGK"}), "");

    StopRecording(*f.state, StopCause::User);
    EXPECT_NE(log.WaitForLine({"[recording] stopped", "line-002.qgk", "by the operator"}), "");
}

TEST_F(RecordingLog, AFullDriveStopsTheRecordingWithADiskFullLine) {
    bool room = true;
    // The free-space hook reads `room` by reference, so flipping it later makes the very next
    // write see a full drive.
    f.state->recording.FreeSpaceTest = [&](const std::string&, uint64_t) { return room; };
    StartRecording(*f.state);
    WriteRecord(*f.state, 1);
    const std::string name = Recorder().RecordingFileName;
    room = false;
    WriteRecord(*f.state, 2);
    EXPECT_FALSE(Recorder().RecordingOn);
    // 43,408 bytes is one record of 36240 + 7168 bytes, the only one written before the drive
    // filled.
    EXPECT_NE(log.WaitForLine({"[recording] disk full:", name, "stopped at 43,408 bytes"}), "");

    StartRecording(*f.state);
    // With no room, a new recording is refused and logged as not started.
    EXPECT_NE(log.WaitForLine({"[recording] disk full:", "not started"}), "");
}

TEST_F(RecordingLog, AFailedWriteIsLoggedOnceAndTheRecoveryToo) {
    StartRecording(*f.state);
    const std::string name = Recorder().RecordingFileName;
    const size_t record = 36240 + 7168;
    WriteRecord(*f.state, 1);
    {
        // FileSizeLimit caps the process's file size at one and a half records while it is in
        // scope. Record 2 therefore fails partway, and record 3 fails as well.
        FileSizeLimit limit(record + record / 2);
        WriteRecord(*f.state, 2);
        WriteRecord(*f.state, 3);
    }
    // The limit is gone once the scope ends, so this write succeeds and the recovery line is
    // logged.
    WriteRecord(*f.state, 4);
    EXPECT_NE(log.WaitForLine({"[recording] disk full: write to", name, "failed at 43,408 bytes", "File too large"}),
              "");
    EXPECT_NE(log.WaitForLine({"[recording] writing", name, "again"}), "");
    int failures = 0;
    for (const std::string& line : log.Lines())
        if (line.find("write to") != std::string::npos) ++failures;
    // Records 2 and 3 both failed, yet only one failure line may appear.
    EXPECT_EQ(failures, 1);
}

TEST(ControlLog, ARefusedSenderAndAnObeyedCommandAreLogged) {
    TempDir dir;
    LiveFixture f{dir.Path()};
    SonarState& st = *f.state;
    st.settings.IPAddress_Output1 = "127.0.0.1";
    st.recording.FreeSpaceTest = [](const std::string&, uint64_t) { return true; };
    ForceApplyRangeAndFrequency(st, float(st.settings.Frequency));
    EventLogCapture log;

    testing_control::Command command = testing_control::CommandFromState(st);
    // The display gain is made to differ from the state, so the obeyed command really changes
    // something that the log line can name.
    command[control::DisplayGain] = uint8_t(st.settings.DisplayGain == 77 ? 78 : 77);
    DatagramPeer stranger;
    ASSERT_TRUE(ParseIPv4Address("127.0.0.9", stranger.Address));
    stranger.Port = 6001;
    // Three datagrams from a host that is not allowed: each one is dropped, but together they may
    // produce only one refusal line.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(HandleControlDatagram(st, command, command.size(), stranger), ControlResult::DroppedSender);
    EXPECT_NE(log.WaitForLine({"[control] refused", "127.0.0.9:6001"}), "");

    DatagramPeer output;
    ASSERT_TRUE(ParseIPv4Address("127.0.0.1", output.Address));
    // The sender shares the output address's host, so its port need not match for the command to
    // be obeyed.
    output.Port = 6002;
    EXPECT_EQ(HandleControlDatagram(st, command, command.size(), output), ControlResult::Applied);
    EXPECT_NE(log.WaitForLine({"[control] obeyed", "127.0.0.1:6002", "DisplayGain="}), "");

    int refusals = 0;
    for (const std::string& line : log.Lines())
        if (line.find("[control] refused") != std::string::npos) ++refusals;
    EXPECT_EQ(refusals, 1) << "a flood from one sender is not one line per datagram";
}

TEST(ClockLog, AStepAndARunOfRefusalsAreLogged) {
    testing_support::SensorTestState state;
    SonarState& st = *state;
    st.settings.UsePPSBox = 0;
    st.settings.AutoTimeSync = 0;
    EventLogCapture log;
    bool allowed = true;
    // The clock setter is stubbed. Its answer follows `allowed`, so the test decides whether a
    // clock step succeeds.
    st.sensors.clock.SetClock = [&](const UtcTime&) { return allowed; };
    const std::string zda = testing_support::Sentence("GPZDA,193913.00,07,09,2018,00,00");
    // A manual sync request before each ZDA sentence makes every feed attempt a clock step, even
    // with automatic sync off.
    auto feed = [&] {
        RequestManualClockSync(st);
        GpsByteHandler(st, reinterpret_cast<const uint8_t*>(zda.data()), zda.size());
    };
    feed();
    // The logged time is the time of day from the ZDA sentence.
    EXPECT_NE(log.WaitForLine({"[clock] stepped to GPS time 19:39:13"}), "");
    allowed = false;
    // Three refused steps in a row must yield a single refusal line, as the count below checks.
    for (int i = 0; i < 3; ++i) feed();
    EXPECT_NE(log.WaitForLine({"[clock] step to GPS time refused"}), "");
    int refusals = 0;
    for (const std::string& line : log.Lines())
        if (line.find("refused") != std::string::npos) ++refusals;
    EXPECT_EQ(refusals, 1);
}

}  // namespace
}  // namespace varnok
