/*
 * Tests how the recorder chooses file names, starts, stops and splits recordings, and handles
 * refused free space, failed writes, lost files or folders, and resuming after a full disk, plus
 * the title, logging-status and settings texts. Each test builds a LiveFixture in a temporary
 * folder whose host collects dialog answers, window titles and message boxes. The tests call
 * StartRecording, WriteRecord, NewRecordingFile and StopRecording on the fixture state, then check
 * the folder, the RecorderState fields and what the host received. Clock, free-space check and
 * file sync are std::function fields, so tests replace them to control time and failures.
 */
#include "engine/recorder.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/byte_order.h"
#include "core/event_log.h"
#include "engine/acquisition.h"
#include "tests/support/qgk_test_support.h"
#include "engine/free_space.h"
#include "formats/qgk_record.h"
#include "tests/support/file_size_limit.h"

namespace varnok {
namespace {

using namespace testing_qgk;

// A recorder in a temporary start directory. Manual names come from `saveFileAnswers`.
class RecorderTest : public ::testing::Test {
protected:
    // Turns automatic names off so StartRecording asks the host's save dialog; successive dialogs
    // take the answers in order (a.qgk, then b.qgk in StartOnlyLiveAndOnlyWhenIdle).
    void UseManualNames(std::vector<std::string> answers) {
        f.state->settings.AutoFilename = 0;
        f.host.saveFileAnswers = std::move(answers);
    }

    // The newest title the host was given, or an empty string if no title was set yet.
    std::string Title() const { return f.host.titles.empty() ? std::string{} : f.host.titles.back(); }
    RecorderState& Recorder() { return f.state->recording.recorder; }

    // Three known bytes, so a test can later prove the recorder did not truncate or overwrite the
    // file.
    void Touch(const std::string& name) { WriteBytes(dir.File(name), {1, 2, 3}); }

    // Declared before the fixture, since members are built in declaration order and the fixture is
    // given this folder's path as its start directory.
    TempDir dir;
    LiveFixture f{dir.Path()};
};

// Only the part after the last slash is lowered: folder names keep their case, and a path ending
// in a slash has no file name and comes back unchanged.
TEST(RecorderNames, LowerCasingTouchesOnlyTheFileName) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"SURVEY.QGK", "survey.qgk"},
        {"/Data/Run 1/Line-A.Qgk", "/Data/Run 1/line-a.qgk"},
        {"rel/Dir/14DEC2026-0007.QGK", "rel/Dir/14dec2026-0007.qgk"},
        {"/Only/Dir/", "/Only/Dir/"},
    };
    for (const Case& c : cases) EXPECT_EQ(LowerCaseFileName(c.in), c.out);

    // The extension check ignores case but needs a dot and exactly these three letters at the end,
    // so "qgk" alone, "a.qgk2" and "a.qg" are refused.
    for (const char* yes : {"a.qgk", "A.QGK", "x/y.QgK"}) EXPECT_TRUE(HasQgkExtension(yes)) << yes;
    for (const char* no : {"a.qgk2", "qgk", "a.s7p", "", "a.qg"}) EXPECT_FALSE(HasQgkExtension(no)) << no;
}

// The next number is one more than the largest number found among the fixture day's .qgk files in
// the start directory, with case ignored. Other days, other extensions, five-digit numbers and
// numbers with no leading digit are ignored. A number such as "12ab" counts as its leading 12,
// giving 0013, and 9999 stays 9999.
TEST_F(RecorderTest, DateNumberTakesTheLargestNumberOfTheDayPlusOne) {
    struct Case {
        std::vector<const char*> existing;
        const char* expected;
    } cases[] = {
        {{}, "14DEC2026-0001.QGK"},
        {{"14dec2026-0003.qgk", "14DEC2026-0010.QGK"}, "14DEC2026-0011.QGK"},
        {{"14dec2026-9999.qgk"}, "14DEC2026-9999.QGK"},  // held at 9999
        {{"13dec2026-0042.qgk", "14dec2026-0002.s7p", "14dec2026-00002.qgk"}, "14DEC2026-0001.QGK"},
        {{"14dec2026-12ab.qgk"}, "14DEC2026-0013.QGK"},  // leading digits count
        {{"14dec2026-abcd.qgk"}, "14DEC2026-0001.QGK"},
    };
    for (const Case& c : cases) {
        // A new folder for each case, so files from an earlier case cannot raise the number.
        TempDir folder;
        f.state->recording.recorder.StartDirectory = folder.Path();
        // Empty files are enough: only the names are read.
        for (const char* name : c.existing) WriteBytes(folder.File(name), {});
        EXPECT_EQ(DateNumberFileName(*f.state), folder.File(c.expected));
    }
}

// Type 1 is date-time: the name is the fixture day and hhmmss from the fixture clock, built in
// upper case; the file created on disk is lower-cased.
TEST_F(RecorderTest, DateTimeNameIsInTheStartDirectory) {
    f.state->settings.AutoFilenameType = 1;
    EXPECT_EQ(AutomaticFileName(*f.state), dir.File("14DEC2026-235959.QGK"));
    StartRecording(*f.state);
    EXPECT_TRUE(Recorder().RecordingOn);
    EXPECT_EQ(FileNames(dir.Path()), std::vector<std::string>{"14dec2026-235959.qgk"});
}

// With number 3 already on disk the next is 4. Once recording, the menu item turns into the stop
// item, and the start raises no message.
TEST_F(RecorderTest, AutomaticStartCreatesTheLowerCasedNextNumber) {
    Touch("14DEC2026-0003.QGK");
    StartRecording(*f.state);
    ASSERT_TRUE(Recorder().RecordingOn);
    const std::string expected = dir.File("14dec2026-0004.qgk");
    EXPECT_EQ(Recorder().RecordingFileName, expected);
    EXPECT_EQ(Title(), "Varnok Multibeam Sonar - Recording to 14dec2026-0004.qgk");  // the name, not the folder
    EXPECT_EQ(Recorder().RecordMenuText, "&Record Stop...\t  Ctrl+E");
    EXPECT_TRUE(f.host.messages.empty());
}

TEST_F(RecorderTest, DialogNamesAreCheckedAndLowerCased) {
    struct Case {
        std::string answer;
        bool recording;
        const char* caption;
        std::string text;
        std::vector<std::string> files;
    } cases[] = {
        {dir.File("Survey.QGK"), true, nullptr, "", {"survey.qgk"}},
        {dir.File("Survey.dat"), false, "Open a Sonar File For Recording", "File extension must be .QGK", {}},
        {"", false, nullptr, "", {}},  // cancelled
        {dir.File("missing/folder.qgk"), false, "Open a Sonar File For Recording",
         "Cannot create the recording file " + dir.File("missing/folder.qgk") + ": No such file or directory", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        // Each case starts from an empty folder: the loop body deletes every file the case left
        // behind.
        LiveFixture fresh(dir.Path());
        fresh.state->settings.AutoFilename = 0;
        fresh.host.saveFileAnswers = {c.answer};
        fresh.state->host = fresh.host.MakeHost();
        StartRecording(*fresh.state);
        EXPECT_EQ(fresh.state->recording.recorder.RecordingOn, c.recording);
        if (c.caption) {
            ASSERT_EQ(fresh.host.messages.size(), 1u);
            EXPECT_EQ(fresh.host.messages[0].caption, c.caption);
            EXPECT_EQ(fresh.host.messages[0].text, c.text);
        } else {
            EXPECT_TRUE(fresh.host.messages.empty());
        }
        EXPECT_EQ(FileNames(dir.Path()), c.files);
        // Called even for the refused cases, where nothing is recording.
        StopRecording(*fresh.state, StopCause::User);
        for (const auto& name : FileNames(dir.Path())) std::filesystem::remove(dir.File(name));
    }
}

// RunMode 1 is playback: neither Start nor New opens the save dialog there, so all three answers
// stay unused.
TEST_F(RecorderTest, StartOnlyLiveAndOnlyWhenIdle) {
    UseManualNames({dir.File("a.qgk"), dir.File("b.qgk"), dir.File("c.qgk")});
    f.state->host = f.host.MakeHost();
    f.state->settings.RunMode = 1;
    StartRecording(*f.state);
    NewRecordingFile(*f.state);
    EXPECT_FALSE(Recorder().RecordingOn);
    EXPECT_EQ(f.host.saveFileAnswers.size(), 3u);  // no dialog during playback

    // Back in live mode the first answer, a.qgk, is taken.
    f.state->settings.RunMode = 0;
    StartRecording(*f.state);
    ASSERT_TRUE(Recorder().RecordingOn);
    StartRecording(*f.state);  // Ctrl+S while recording does nothing
    EXPECT_EQ(Recorder().RecordingFileName, dir.File("a.qgk"));
    NewRecordingFile(*f.state);  // Ctrl+N closes a.qgk and starts b.qgk at once
    EXPECT_TRUE(Recorder().RecordingOn);
    EXPECT_EQ(Recorder().RecordingFileName, dir.File("b.qgk"));
    // a.qgk got no ping, so it was removed when it was closed.
    EXPECT_EQ(FileNames(dir.Path()), (std::vector<std::string>{"b.qgk"}));

    // Stopping puts back the plain title and the start menu text.
    StopRecording(*f.state, StopCause::User);
    EXPECT_FALSE(Recorder().RecordingOn);
    EXPECT_EQ(Title(), "Varnok Multibeam Sonar");
    EXPECT_EQ(Recorder().RecordMenuText, "&Record Start...\t  Ctrl+S");
}

TEST_F(RecorderTest, FreeSpaceRefusalAtStartWritesNothing) {
    // The replaced free-space test refuses everything, so the start stops before any file is
    // created and the message says data can NOT be recorded.
    f.state->recording.FreeSpaceTest = [](const std::string&, uint64_t) { return false; };
    StartRecording(*f.state);
    EXPECT_FALSE(Recorder().RecordingOn);
    ASSERT_EQ(f.host.messages.size(), 1u);
    EXPECT_EQ(f.host.messages[0].caption, "CheckAvailableDiskSpace");
    EXPECT_EQ(f.host.messages[0].text, "Disk Drive is full.\nData can NOT be recorded.");
    EXPECT_TRUE(FileNames(dir.Path()).empty());
}

TEST_F(RecorderTest, FreeSpaceRefusalWhileWritingStopsAfterOneWarning) {
    bool room = true;
    std::vector<uint64_t> asked;
    // Records the byte count asked for on each call, so the test can check the question is asked
    // before a record is written and with that record's full size.
    f.state->recording.FreeSpaceTest = [&](const std::string&, uint64_t bytes) {
        asked.push_back(bytes);
        return room;
    };
    StartRecording(*f.state);
    WriteRecord(*f.state, 1);
    const std::string name = Recorder().RecordingFileName;
    const auto before = ReadBytes(name);
    ASSERT_EQ(before.size(), size_t(36240 + 7168));
    EXPECT_EQ(asked.back(), uint64_t(36240 + 7168));  // asked for the record about to be written

    // From here the check refuses: record 2 is not written, recording stops and the file stays
    // byte for byte as it was.
    room = false;
    WriteRecord(*f.state, 2);
    EXPECT_FALSE(Recorder().RecordingOn);
    EXPECT_EQ(ReadBytes(name), before);
    ASSERT_EQ(f.host.messages.size(), 1u);
    EXPECT_EQ(f.host.messages[0].caption, "CheckAvailableDiskSpace");
    EXPECT_EQ(f.host.messages[0].text, "Disk Drive is full.\nData will NOT be recorded.");
    // One refusal counted and one warning shown, with the "will NOT" wording used while recording,
    // unlike the "can NOT" at start.
    EXPECT_EQ(f.state->recording.FreeSpaceRefusals, 1);
    EXPECT_EQ(Title(), "Varnok Multibeam Sonar");
    // The refused record still counts for the next record's back-pointer.
    EXPECT_EQ(Recorder().PreviousRecordLength, uint32_t(36240 + 7168));
}

TEST(FreeSpace, DriveQueryAndReserve) {
    TempDir dir;
    LiveFixture f;
    // An existing folder gives a positive free byte count; a folder that does not exist gives -1.
    // The check refuses a request of exactly the reported free bytes, and accepts when the drive
    // cannot be queried, leaving failure to the write itself.
    const int64_t available = AvailableBytesFor(dir.File("x.qgk"));
    ASSERT_GT(available, 0);
    EXPECT_EQ(AvailableBytesFor("/no/such/folder/x.qgk"), -1);
    // Asking for more than the drive holds is refused; an unknown drive leaves it to the write.
    EXPECT_FALSE(CheckAvailableDiskSpace(*f.state, dir.File("x.qgk"), uint64_t(available)));
    EXPECT_TRUE(CheckAvailableDiskSpace(*f.state, "/no/such/folder/x.qgk", 1));
}

// The size limit lets record 2 be written only halfway. The recorder cuts the file back to the end
// of record 1, sets WriteFailed and keeps recording, and the status shows Disk Full. Record 3 then
// writes normally and clears WriteFailed.
TEST_F(RecorderTest, FailedWriteLosesOnlyThatRecord) {
    StartRecording(*f.state);
    const std::string name = Recorder().RecordingFileName;
    const size_t record = 36240 + 7168;
    WriteRecord(*f.state, 1);
    {
        // The limit holds only inside this block, so record 3 has no limit.
        FileSizeLimit limit(record + record / 2);
        WriteRecord(*f.state, 2);
    }
    EXPECT_TRUE(Recorder().WriteFailed);
    EXPECT_TRUE(Recorder().RecordingOn);
    EXPECT_EQ(ReadBytes(name).size(), record);  // the half-written record was taken back
    EXPECT_EQ(Recorder().BytesWritten, record);
    EXPECT_EQ(RefreshLoggingStatus(*f.state).Text.substr(0, 10), "Disk Full ");

    WriteRecord(*f.state, 3);
    EXPECT_FALSE(Recorder().WriteFailed);
    const auto file = ReadBytes(name);
    ASSERT_EQ(file.size(), 2 * record);
    // Byte 377 of a record holds its ping number and byte 59 the previous record's length, here
    // 43408 (36240 + 7168).
    EXPECT_EQ(bytes::GetU32LE(file, record + 377), 3u);
    EXPECT_EQ(bytes::GetU32LE(file, record + 59), uint32_t(record));
}

// MaximumFilesize is in units of 1 024 000 bytes. Every record is filled to kPingRecordCapacity so
// each has the same size. At the first split the first file takes the -001 name with an upper-case
// extension, and later files are -002, -003, ... SplitCounter goes back to 0 on stop.
TEST_F(RecorderTest, ManualNameSplitsIntoNumberedFiles) {
    UseManualNames({dir.File("A.qgk")});
    f.state->host = f.host.MakeHost();
    f.state->settings.MaximumFilesize = 1;  // 1 024 000 bytes
    FillPingRecord(*f.state, kPingRecordCapacity, 2);
    const size_t record = size_t(kPingRecordCapacity) + 7168;  // 13 records pass the limit, 12 do not
    StartRecording(*f.state);
    // 40 records: three full files of 13 and one record in the fourth.
    for (int i = 0; i < 3 * 13 + 1; ++i) WriteRecord(*f.state, uint32_t(i));
    EXPECT_EQ(Recorder().SplitCounter, 4);
    EXPECT_EQ(Recorder().RecordingFileName, dir.File("a-004.qgk"));
    StopRecording(*f.state, StopCause::User);
    EXPECT_EQ(Recorder().SplitCounter, 0);

    EXPECT_EQ(FileNames(dir.Path()), (std::vector<std::string>{"a-001.QGK", "a-002.qgk", "a-003.qgk", "a-004.qgk"}));
    const struct {
        const char* name;
        size_t records;
        uint32_t firstPing;
    } expected[] = {{"a-001.QGK", 13, 0}, {"a-002.qgk", 13, 13}, {"a-003.qgk", 13, 26}, {"a-004.qgk", 1, 39}};
    // Each file must start with the ping after the last one of the file before: 0, 13, 26, 39.
    for (const auto& e : expected) {
        const auto file = ReadBytes(dir.File(e.name));
        EXPECT_EQ(file.size(), e.records * record) << e.name;
        if (!file.empty()) {
            EXPECT_EQ(bytes::GetU32LE(file, 377), e.firstPing) << e.name;
        }
    }
}

// Limit 0: the first record already fills b.qgk. Its -001 name is taken, so the earlier file is
// left untouched, b.qgk keeps its own name and the next file is b-002.
TEST_F(RecorderTest, FirstSplitNeverReplacesAnEarlierFile) {
    Touch("b-001.QGK");
    const auto earlier = ReadBytes(dir.File("b-001.QGK"));
    UseManualNames({dir.File("b.qgk")});
    f.state->host = f.host.MakeHost();
    f.state->settings.MaximumFilesize = 0;  // every record fills the file
    StartRecording(*f.state);
    WriteRecord(*f.state, 1);
    EXPECT_EQ(Recorder().RecordingFileName, dir.File("b-002.qgk"));
    EXPECT_EQ(ReadBytes(dir.File("b-001.QGK")), earlier);
    EXPECT_EQ(ReadBytes(dir.File("b.qgk")).size(), size_t(36240 + 7168));  // keeps its name
}

TEST_F(RecorderTest, AutomaticNamesSplitToTheNextName) {
    f.state->settings.MaximumFilesize = 0;
    // Three records fill three files, and the third split opens a fourth.
    StartRecording(*f.state);
    for (int i = 0; i < 3; ++i) WriteRecord(*f.state, uint32_t(i));
    StopRecording(*f.state, StopCause::User);
    // The fourth file, opened by the last split, got no ping: it is not left behind.
    EXPECT_EQ(FileNames(dir.Path()), (std::vector<std::string>{"14dec2026-0001.qgk", "14dec2026-0002.qgk",
                                                                "14dec2026-0003.qgk"}));
}

// At a date-time split in the same second, the next name equals the current one, so the recording
// stays in the current file past the size limit. Once the clock moves on, record 3 still goes into
// the old file, which then holds 3 records, and the split after it opens the new second's name.
TEST_F(RecorderTest, SplitThatWouldReuseTheSameNameWaitsForANewOne) {
    f.state->settings.AutoFilenameType = 1;  // Date-Time: the same second gives the same name
    f.state->settings.MaximumFilesize = 0;
    StartRecording(*f.state);
    WriteRecord(*f.state, 1);
    WriteRecord(*f.state, 2);
    EXPECT_EQ(ReadBytes(dir.File("14dec2026-235959.qgk")).size(), size_t(2 * (36240 + 7168)));

    f.now = {2026, 12, 15, 0, 0, 0, 0};
    // The recorder sees the new time only after UpdateWallClock has read the fixture clock.
    UpdateWallClock(*f.state);
    WriteRecord(*f.state, 3);
    EXPECT_EQ(Recorder().RecordingFileName, dir.File("15dec2026-000000.qgk"));
    EXPECT_EQ(ReadBytes(dir.File("14dec2026-235959.qgk")).size(), size_t(3 * (36240 + 7168)));
}

// Stop and start within one second, by the menu and by Ctrl+N: each
// recording keeps all its records under its own name.
TEST_F(RecorderTest, RestartInTheSameSecondKeepsBothRecordings) {
    // Recording n gets n + 1 records, so each file's size shows which recording it holds.
    // Date-time restarts in the same second add -2, -3; Date-Number just counts on.
    const size_t record = 36240 + 7168;
    struct Case {
        int type;
        bool newFileKey;
        std::vector<std::string> names;
    } cases[] = {
        {1, false, {"14dec2026-235959.qgk", "14dec2026-235959-2.qgk", "14dec2026-235959-3.qgk"}},
        {1, true, {"14dec2026-235959.qgk", "14dec2026-235959-2.qgk", "14dec2026-235959-3.qgk"}},
        {0, false, {"14dec2026-0001.qgk", "14dec2026-0002.qgk", "14dec2026-0003.qgk"}},
    };
    for (const Case& c : cases) {
        // Type times ten plus the key flag, e.g. 11 for Date-Time with Ctrl+N.
        SCOPED_TRACE(c.type * 10 + c.newFileKey);
        TempDir folder;
        LiveFixture fresh(folder.Path());
        fresh.state->settings.AutoFilenameType = c.type;
        // On the first pass StopRecording runs with nothing open and the Start or New opens the
        // first file.
        for (size_t n = 0; n < c.names.size(); ++n) {
            if (c.newFileKey) {
                NewRecordingFile(*fresh.state);
            } else {
                StopRecording(*fresh.state, StopCause::User);
                StartRecording(*fresh.state);
            }
            ASSERT_EQ(fresh.state->recording.recorder.RecordingFileName, folder.File(c.names[n]));
            for (size_t i = 0; i <= n; ++i) WriteRecord(*fresh.state, uint32_t(i));
        }
        StopRecording(*fresh.state, StopCause::User);
        std::vector<std::string> sorted = c.names;
        std::sort(sorted.begin(), sorted.end());
        EXPECT_EQ(FileNames(folder.Path()), sorted);
        for (size_t n = 0; n < c.names.size(); ++n)
            EXPECT_EQ(ReadBytes(folder.File(c.names[n])).size(), (n + 1) * record) << c.names[n];
        EXPECT_TRUE(fresh.host.messages.empty());
    }
}

TEST_F(RecorderTest, TakenNameIsNeverTruncated) {
    // A Date-Number race (the name appears after it was chosen) and a dialog
    // name that exists: both go on to a free name.
    Touch("14dec2026-0001.qgk");
    const std::string taken = dir.File("14dec2026-0001.qgk");
    // The name already exists when BeginRecording gets it, so the next free number, 0002, is used
    // and the existing file stays as it was.
    ASSERT_TRUE(BeginRecording(*f.state, taken));
    EXPECT_EQ(Recorder().RecordingFileName, dir.File("14dec2026-0002.qgk"));
    StopRecording(*f.state, StopCause::User);

    Touch("line.qgk");
    // A dialog name that exists, in any case, becomes "line-2.qgk" instead of overwriting
    // "line.qgk".
    UseManualNames({dir.File("Line.QGK")});
    f.state->host = f.host.MakeHost();
    StartRecording(*f.state);
    EXPECT_EQ(Recorder().RecordingFileName, dir.File("line-2.qgk"));
    StopRecording(*f.state, StopCause::User);
    EXPECT_EQ(ReadBytes(taken), (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_EQ(ReadBytes(dir.File("line.qgk")), (std::vector<uint8_t>{1, 2, 3}));
}

TEST_F(RecorderTest, ReadOnlyFolderSaysWhyTheRecordingCannotBeCreated) {
    // root can write into a 0555 folder, so for root the start directory is set to a plain file
    // and creation fails with "Not a directory"; other users get "Permission denied".
    if (::geteuid() == 0) {
        // root writes into a 0555 folder; a name under a plain file fails for everyone.
        Touch("plain");
        f.state->recording.recorder.StartDirectory = dir.File("plain");
    } else {
        ::chmod(dir.Path().c_str(), 0555);
    }
    // Write permission is given back right after the attempt, so the temporary folder can be
    // removed afterwards.
    StartRecording(*f.state);
    ::chmod(dir.Path().c_str(), 0755);
    EXPECT_FALSE(Recorder().RecordingOn);
    ASSERT_EQ(f.host.messages.size(), 1u);
    EXPECT_EQ(f.host.messages[0].caption, "Open a Sonar File For Recording");
    EXPECT_NE(f.host.messages[0].text.find("Cannot create the recording file " + Recorder().StartDirectory), std::string::npos);
    EXPECT_NE(f.host.messages[0].text.find(::geteuid() == 0 ? "Not a directory" : "Permission denied"),
              std::string::npos);
    EXPECT_EQ(RefreshLoggingStatus(*f.state).Text.substr(0, 11), "Not Logging");
}

// GroupThousands puts a comma every three digits from the right. The title shows the file size in
// kB, rounded down: 30 x 43408 = 1 302 240 bytes, / 1024 = 1271.7, shown as 1,271. It is set only
// when that number changes: no title at 0 kB and none for a repeated value.
TEST_F(RecorderTest, TitleShowsKilobytesWhenTheyChange) {
    for (const auto& [value, text] : std::vector<std::pair<uint64_t, std::string>>{
             {0, "0"}, {999, "999"}, {1000, "1,000"}, {12345, "12,345"}, {1234567, "1,234,567"}, {100000, "100,000"}})
        EXPECT_EQ(GroupThousands(value), text);

    StartRecording(*f.state);
    const std::string name = Recorder().RecordingFileName;
    const size_t titles = f.host.titles.size();
    UpdateRecordingTitle(*f.state);
    EXPECT_EQ(f.host.titles.size(), titles);  // 0 kB: unchanged
    for (int i = 0; i < 30; ++i) WriteRecord(*f.state, uint32_t(i));
    UpdateRecordingTitle(*f.state);
    EXPECT_EQ(Title(), "Varnok Multibeam Sonar - Recording to " + name.substr(name.rfind('/') + 1) +
                           " - 1,271 kB");  // 30 x 43408 / 1024
    UpdateRecordingTitle(*f.state);
    EXPECT_EQ(f.host.titles.size(), titles + 1);
}

TEST_F(RecorderTest, LoggingIndicatorStatesAndDots) {
    std::vector<std::string> texts;
    // One dot is added per call, from none to seven, and the ninth call starts again with none.
    for (int i = 0; i < 9; ++i) texts.push_back(RefreshLoggingStatus(*f.state).Text);
    EXPECT_EQ(texts.front(), "Not Logging ");
    EXPECT_EQ(texts[7], "Not Logging .......");
    EXPECT_EQ(texts[8], "Not Logging ");
    EXPECT_EQ(RefreshLoggingStatus(*f.state).Colour, LoggingColour::Red);

    StartRecording(*f.state);
    // The dot count carries on across states: this is the eleventh call, 10 mod 8 gives two dots,
    // and the next call gives three.
    LoggingStatus s = RefreshLoggingStatus(*f.state);
    EXPECT_EQ(s.Text, "Logging ..");
    EXPECT_EQ(s.Colour, LoggingColour::Green);
    Recorder().WriteFailed = true;
    s = RefreshLoggingStatus(*f.state);
    EXPECT_EQ(s.Text, "Disk Full ...");
    EXPECT_EQ(s.Colour, LoggingColour::Red);

    // Playback shows a fixed text without dots, in the dark colour, even with WriteFailed still
    // set.
    f.state->settings.RunMode = 1;
    s = RefreshLoggingStatus(*f.state);
    EXPECT_EQ(s.Text, "File Playback");
    EXPECT_EQ(s.Colour, LoggingColour::Dark);
}

// Each toggle flips AutoFilename between 1 and 0.
TEST_F(RecorderTest, AutomaticNameMenuItems) {
    ToggleAutoFilename(*f.state);
    EXPECT_EQ(f.state->settings.AutoFilename, 0);
    ToggleAutoFilename(*f.state);
    EXPECT_EQ(f.state->settings.AutoFilename, 1);
    SetAutoFilenameType(*f.state, 1);
    EXPECT_EQ(f.state->settings.AutoFilenameType, 1);
    SetAutoFilenameType(*f.state, 7);  // anything but 1 is Date-Number
    EXPECT_EQ(f.state->settings.AutoFilenameType, 0);
}

TEST_F(RecorderTest, MaximumFilesizeDialog) {
    f.state->settings.MaximumFilesize = 300;
    MaximumFilesizeDialog d = OpenMaximumFilesizeDialog(*f.state);
    EXPECT_EQ(d.Text(), "300");
    // The arrows stop at the ends of the 100 to 1000 range: nine steps up from 300 reach 1000 and
    // twelve steps down from there reach 100.
    for (int i = 0; i < 9; ++i) d.ArrowUp();
    EXPECT_EQ(d.Value, 1000);
    for (int i = 0; i < 12; ++i) d.ArrowDown();
    EXPECT_EQ(d.Value, 100);
    EXPECT_TRUE(AcceptMaximumFilesize(*f.state, d));
    EXPECT_EQ(f.state->settings.MaximumFilesize, 100);
    // Default sets 1000.
    d.Default();
    EXPECT_EQ(d.Value, 1000);

    // A stored value outside the range (a settings file edited by hand) is not taken.
    f.state->settings.MaximumFilesize = 50;
    // The dialog opens with the stored 50 as it is; Accept refuses it with one message and leaves
    // the value at 50.
    d = OpenMaximumFilesizeDialog(*f.state);
    EXPECT_FALSE(AcceptMaximumFilesize(*f.state, d));
    ASSERT_EQ(f.host.messages.size(), 1u);
    EXPECT_EQ(f.host.messages[0].caption, "Maximum Filesize");
    EXPECT_EQ(f.host.messages[0].text, "Maximum Filesize is out of range!\nUse 100 to 1000 MBytes.");
    EXPECT_EQ(d.Value, 50);
}

// Stopping a file that got no ping deletes it and logs why; one ping keeps it. The file is
// unlinked and a new one created under the same name, so the name no longer points at the file the
// recorder opened, and the stop leaves it in place.
TEST_F(RecorderTest, ARecordingNoPingReachedIsRemovedAndSaidSo) {
    EventLogCapture log;
    StartRecording(*f.state);
    const std::string empty = Recorder().RecordingFileName;
    ASSERT_TRUE(Recorder().RecordingOn);
    StopRecording(*f.state, StopCause::User);
    EXPECT_FALSE(::access(empty.c_str(), F_OK) == 0) << empty << " is left behind";
    // Log lines come from the log's own thread, so the test waits for the line instead of reading
    // at once.
    EXPECT_NE(log.WaitForLine({"[recording] removed " + empty + ": no ping was recorded"}), "");

    // One ping keeps the file.
    StartRecording(*f.state);
    const std::string kept = Recorder().RecordingFileName;
    WriteRecord(*f.state, 1);
    StopRecording(*f.state, StopCause::User);
    EXPECT_EQ(::access(kept.c_str(), F_OK), 0);
    // A file put in its place after the start is not ours to remove.
    StartRecording(*f.state);
    const std::string replaced = Recorder().RecordingFileName;
    ASSERT_EQ(::unlink(replaced.c_str()), 0);
    WriteBytes(replaced, {});
    StopRecording(*f.state, StopCause::User);
    EXPECT_EQ(::access(replaced.c_str(), F_OK), 0);
}

TEST_F(RecorderTest, TheLoggingStatusSaysWhenNoPingsArrive) {
    double now = 1000.0;
    // A clock the test moves by hand, so the silence check sees exactly the elapsed time set here.
    f.state->timing.Clock = [&now] { return now; };
    f.state->settings.RunMode = kHeadRunMode;
    f.state->link.AcquisitionRunning = 1;
    f.state->link.AwaitingPingSince = now;
    StartRecording(*f.state);
    ASSERT_TRUE(Recorder().RecordingOn);
    EXPECT_EQ(RefreshLoggingStatus(*f.state).Text.rfind("Logging ", 0), 0u);
    EXPECT_EQ(RefreshLoggingStatus(*f.state).Colour, LoggingColour::Green);
    // The head has been silent longer than kSilentHeadSeconds since AwaitingPingSince: the status
    // turns to "No Pings" in red.
    now += kSilentHeadSeconds + 0.5;  // the head's silence that raises the banner
    const LoggingStatus silent = RefreshLoggingStatus(*f.state);
    EXPECT_EQ(silent.Text.rfind("No Pings ", 0), 0u) << silent.Text;
    EXPECT_EQ(silent.Colour, LoggingColour::Red);
    // A fresh AwaitingPingSince brings "Logging " back.
    f.state->link.AwaitingPingSince = now;  // a ping came
    EXPECT_EQ(RefreshLoggingStatus(*f.state).Text.rfind("Logging ", 0), 0u);
    f.state->link.AcquisitionRunning = 0;
}

}  // namespace
}  // namespace varnok

namespace varnok {
namespace {

using namespace testing_qgk;

// Lines reach the capture through the log's own thread: a marker logged last
// says when every earlier line is there.
size_t CountLines(const EventLogCapture& log, std::initializer_list<std::string_view> parts) {
    // A counter kept across calls gives every marker its own text, so one call never matches the
    // marker of an earlier call.
    static int markers = 0;
    const std::string marker = "all lines so far " + std::to_string(++markers);
    LogEvent("test", marker);
    EXPECT_NE(log.WaitForLine({marker}), "");
    size_t n = 0;
    for (const std::string& line : log.Lines()) {
        bool all = true;
        // A line counts only if it contains every part.
        for (std::string_view p : parts) all = all && line.find(p) != std::string::npos;
        n += all;
    }
    return n;
}

// The folder or the file taken away while recording: noticed within half a
// second of the clock, said in the log and in a warning, and the recording goes
// on in the next file of the naming rule with every later ping.
TEST(RecorderFileLoss, AGoneOrReplacedFileIsNoticedAndTheRecordingGoesOn) {
    // Each case starts recording in a survey folder, writes pings 1 to 3, applies its fault, moves
    // the clock 0.6 s and writes pings 4 to 6. The loss is noticed before ping 4, logged once and
    // warned once, and pings 4 to 6 land in the next file. When the folder or file is gone, number
    // 1 is free again; a replaced file still holds its name, so the next is number 2.
    struct Case {
        const char* name;
        std::function<void(const std::string& folder, const std::string& file)> fault;
        const char* next;
    } cases[] = {
        {"folder removed", [](const std::string& folder, const std::string&) { std::filesystem::remove_all(folder); },
         "14dec2026-0001.qgk"},
        {"file removed", [](const std::string&, const std::string& file) { std::filesystem::remove(file); },
         "14dec2026-0001.qgk"},
        {"file replaced",
         [](const std::string&, const std::string& file) {
             WriteBytes(file + ".other", {1, 2, 3});
             std::filesystem::rename(file + ".other", file);
         },
         "14dec2026-0002.qgk"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string folder = dir.File("survey");
        LiveFixture f(folder);
        double now = 100.0;
        f.state->timing.Clock = [&now] { return now; };
        f.state->settings.AutoFilename = 1;
        EventLogCapture log;
        StartRecording(*f.state);
        const std::string first = f.state->recording.recorder.RecordingFileName;
        ASSERT_EQ(first, folder + "/14dec2026-0001.qgk");
        for (uint32_t ping = 1; ping <= 3; ++ping) WriteRecord(*f.state, ping);
        c.fault(folder, first);
        // More than the half-second between checks, so the next write looks at the file.
        now += 0.6;
        for (uint32_t ping = 4; ping <= 6; ++ping) WriteRecord(*f.state, ping);

        // Each line must appear once: a repeated report would show a loss being noticed again.
        EXPECT_EQ(CountLines(log, {"lost " + first, "pings 1 to 3"}), 1u);
        EXPECT_EQ(CountLines(log, {"going on in " + folder + "/" + c.next, "from ping 4"}), 1u);
        ASSERT_EQ(f.host.messages.size(), 1u);
        EXPECT_NE(f.host.messages[0].text.find("pings 1 to 3 are lost"), std::string::npos) << f.host.messages[0].text;
        EXPECT_TRUE(f.state->recording.recorder.RecordingOn);
        const auto file = ReadBytes(folder + "/" + c.next);
        ASSERT_EQ(file.size(), size_t(3 * (36240 + 7168)));
        EXPECT_EQ(bytes::GetU32LE(file, 377), 4u);
        StopRecording(*f.state, StopCause::User);
    }
}

TEST(RecorderFileLoss, AFolderThatCannotBeMadeAgainStopsTheRecordingAndSaysFromWhichPing) {
    TempDir dir;
    const std::string folder = dir.File("survey");
    LiveFixture f(folder);
    double now = 100.0;
    f.state->timing.Clock = [&now] { return now; };
    f.state->settings.AutoFilename = 1;
    EventLogCapture log;
    StartRecording(*f.state);
    WriteRecord(*f.state, 1);
    std::filesystem::remove_all(folder);
    // A plain file where the folder was, so the folder cannot be made again.
    WriteBytes(folder, {0});  // a file where the folder was
    now += 0.4;
    WriteRecord(*f.state, 2);  // not looked at yet
    EXPECT_TRUE(f.state->recording.recorder.RecordingOn);
    now += 0.2;
    // 0.6 s after the start the check runs. Ping 2 had gone into the lost file, so the log counts
    // pings 1 to 2 as lost, and recording stops before ping 3.
    WriteRecord(*f.state, 3);
    EXPECT_FALSE(f.state->recording.recorder.RecordingOn);
    EXPECT_EQ(CountLines(log, {"lost ", "pings 1 to 2"}), 1u);
    EXPECT_EQ(CountLines(log, {"stopped after losing", "pings from 3 on are not recorded"}), 1u);
    EXPECT_EQ(f.host.messages.size(), 1u);
}

// The sync of a stopped or split file runs on the closer's thread, never on
// the thread that writes the pings, and the file is reported closed after it.
TEST(RecorderFileLoss, SplitsAndStopsSyncOffTheWritingThread) {
    TempDir dir;
    LiveFixture f(dir.Path());
    f.state->settings.AutoFilename = 1;
    // Limit 0: each of the three records fills a file, giving three splits, plus the empty fourth
    // file closed by the stop, so four syncs.
    f.state->settings.MaximumFilesize = 0;  // every record fills its file
    std::mutex m;
    std::vector<std::thread::id> syncedOn;
    // The sync hook runs on other threads while the test thread reads the results, hence the mutex
    // around the vector.
    f.state->recording.recorder.SyncFile = [&](int fd) {
        std::lock_guard<std::mutex> guard(m);
        syncedOn.push_back(std::this_thread::get_id());
        return ::fsync(fd);
    };
    EventLogCapture log;
    StartRecording(*f.state);
    for (uint32_t ping = 1; ping <= 3; ++ping) WriteRecord(*f.state, ping);
    StopRecording(*f.state, StopCause::User);
    // The test reads syncedOn only after FinishClosingRecordings has been called.
    FinishClosingRecordings(*f.state);
    std::lock_guard<std::mutex> guard(m);
    ASSERT_EQ(syncedOn.size(), 4u);
    for (const auto& id : syncedOn) EXPECT_NE(id, std::this_thread::get_id());
    EXPECT_EQ(CountLines(log, {"closed ", "on disk"}), 4u);
    // The first file's closing line gives its size of one record, 43,408 bytes.
    EXPECT_EQ(CountLines(log, {"closed " + dir.File("14dec2026-0001.qgk"), "43,408 bytes on disk"}), 1u);
}

}  // namespace
}  // namespace varnok

namespace varnok {
namespace {

using namespace testing_qgk;

// After a disk-full stop the free space is looked at every 10 s; once it is
// back the recording goes on in a new file, unless the settings keep it off.
TEST(RecorderDiskFull, RecordingGoesOnInANewFileOnceTheSpaceIsBack) {
    // A missing setting counts as 1, so recording resumes; only 0 keeps it off.
    struct Case {
        const char* name;
        std::optional<int> setting;
        bool resumes;
    } cases[] = {{"no key", std::nullopt, true}, {"ResumeAfterDiskFull=1", 1, true}, {"ResumeAfterDiskFull=0", 0, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        LiveFixture f(dir.Path());
        double now = 100.0;
        f.state->timing.Clock = [&now] { return now; };
        f.state->settings.AutoFilename = 1;
        f.state->settings.ResumeAfterDiskFull = c.setting;
        bool room = true;
        f.state->recording.FreeSpaceTest = [&](const std::string&, uint64_t) { return room; };
        EventLogCapture log;
        // Copies the ping loop: while recording is off, the resume check runs before each write.
        const auto ping = [&](uint32_t n) {
            if (!f.state->recording.recorder.RecordingOn) ResumeRecordingWhenSpace(*f.state);
            WriteRecord(*f.state, n);
        };
        StartRecording(*f.state);
        ping(1);
        room = false;
        ping(2);
        ASSERT_FALSE(f.state->recording.recorder.RecordingOn);
        // Ping 2 was refused at t = 100. At t = 130 the space is looked at and still missing; at t
        // = 135 room is back but the last look was 5 s ago, so nothing happens; at t = 140 the
        // look finds space and ping 5 opens 0002.
        now += 30.0;
        ping(3);  // still full
        EXPECT_FALSE(f.state->recording.recorder.RecordingOn);
        room = true;
        now += 5.0;
        ping(4);  // looked at 5 s ago
        EXPECT_FALSE(f.state->recording.recorder.RecordingOn);
        now += 5.0;
        ping(5);
        EXPECT_EQ(f.state->recording.recorder.RecordingOn, c.resumes);
        if (!c.resumes) continue;
        EXPECT_EQ(f.state->recording.recorder.RecordingFileName, dir.File("14dec2026-0002.qgk"));
        const auto file = ReadBytes(dir.File("14dec2026-0002.qgk"));
        ASSERT_EQ(file.size(), size_t(36240 + 7168));
        EXPECT_EQ(bytes::GetU32LE(file, 377), 5u);
        EXPECT_NE(log.WaitForLine({"the disk has space again"}), "");
        StopRecording(*f.state, StopCause::User);
    }
}

TEST(RecorderDiskFull, ARecordingTheOperatorStoppedStaysStopped) {
    TempDir dir;
    LiveFixture f(dir.Path());
    double now = 100.0;
    f.state->timing.Clock = [&now] { return now; };
    f.state->settings.AutoFilename = 1;
    bool room = true;
    f.state->recording.FreeSpaceTest = [&](const std::string&, uint64_t) { return room; };
    StartRecording(*f.state);
    room = false;
    // The refused ping stops recording for a full disk; the operator's stop that follows keeps it
    // stopped when space comes back.
    WriteRecord(*f.state, 1);
    StopRecording(*f.state, StopCause::User);
    room = true;
    now += 60.0;
    ResumeRecordingWhenSpace(*f.state);
    EXPECT_FALSE(f.state->recording.recorder.RecordingOn);
}

}  // namespace
}  // namespace varnok
