/*
 * Tests the conversion of QGK recordings into S7P, S7B and XTF outputs. Covered are output naming,
 * command-line parsing and handling, staged outputs renamed at end of playback, per-type settings,
 * XTF ping numbering, and multi-file batches fed by the host's file dialog. Also covered is the
 * walker that splits a QGK file into records, video frames and damaged or cut-off bytes.
 * ConversionFixture replaces the S7 writers with recording hooks, while XTF output is really
 * written into a temporary folder.
 */
#include "engine/batch_conversion.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "core/event_log.h"

#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "core/byte_order.h"
#include "tests/support/qgk_test_support.h"
#include "engine/ping_outputs.h"
#include "engine/playback.h"
#include "formats/qgk_record.h"

namespace varnok {
namespace {

using namespace testing_qgk;

// Default source content: the tag 'QGK', a byte 2 and four zero bytes. Sources that must be
// refused use a wrong tag or a shorter file instead.
const std::vector<uint8_t> kQgkLead{'Q', 'G', 'K', 2, 0, 0, 0, 0};

// Each output keeps the source's folder and takes its lower-cased stem; XTF adds "_sss".
TEST(ConversionNames, OutputsBesideTheSource) {
    struct Case {
        std::string source, s7p, s7b, xtf;
    };
    const Case cases[] = {
        {"/survey/line1.qgk", "/survey/line1.S7P", "/survey/line1.S7B", "/survey/line1_sss.XTF"},
        // Only the file name is lower-cased: folders here are case-sensitive.
        {"/Survey/LINE1.QGK", "/Survey/line1.S7P", "/Survey/line1.S7B", "/Survey/line1_sss.XTF"},
        {"line1.qgk", "line1.S7P", "line1.S7B", "line1_sss.XTF"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(S7pOutputName(c.source), c.s7p);
        EXPECT_EQ(S7bOutputName(c.source), c.s7b);
        EXPECT_EQ(XtfOutputName(c.source), c.xtf);
    }
    EXPECT_STREQ(ConversionDialogTitle(ConversionType::S7P), "Convert .QGK Sonar File(s) To .S7P Format");
    EXPECT_STREQ(ConversionDialogTitle(ConversionType::S7B), "Convert .QGK Sonar File(s) To .S7B Format");
    EXPECT_STREQ(ConversionDialogTitle(ConversionType::XTF), "Convert .QGK Sidescan To .XTF Format");
}

TEST(CommandLine, NameRules) {
    struct Case {
        std::string text;
        bool ignored;
        std::string name;
        bool accepted, s7p, s7b, xtf;
    };
    // Columns are text, ignored, resulting name, name accepted, S7P, S7B and XTF. /x turns on S7P
    // and XTF, /b turns on only S7B, /p turns on only S7P, and an unknown or empty option turns on
    // none. A missing extension gains ".qgk" and text after ".qgk" is cut. Only a .qgk extension
    // in any case is accepted, though options are still read for other names. Empty text and 256
    // characters are ignored.
    const Case cases[] = {
        {"c:\\survey\\line1.qgk /x", false, "c:\\survey\\line1.qgk", true, true, false, true},
        {"/survey/line1.qgk /x", false, "/survey/line1.qgk", true, true, false, true},
        {"/survey/line1 /b", false, "/survey/line1.qgk", true, false, true, false},
        {"/survey/line1    /P", false, "/survey/line1.qgk", true, true, false, false},
        {"line1.qgk /X", false, "line1.qgk", true, true, false, true},
        {"line1.qgk /q", false, "line1.qgk", true, false, false, false},
        {"line1.qgk /", false, "line1.qgk", true, false, false, false},
        {"line1.qgkextra /p", false, "line1.qgk", true, true, false, false},
        {"/survey/line1.qgk", false, "/survey/line1.qgk", true, false, false, false},
        {"/survey/line1", false, "/survey/line1.qgk", true, false, false, false},
        {"LINE1.QGK", false, "LINE1.QGK", true, false, false, false},
        {"LINE1.QGK /x", false, "LINE1.QGK", true, true, false, true},
        {"Line1.QgK /p", false, "Line1.QgK", true, true, false, false},
        {"LINE1.QGKS /p", false, "LINE1.QGK", true, true, false, false},
        {"LINE1.QGX /p", false, "LINE1.QGX", false, true, false, false},
        {"line1.txt", false, "line1.txt", false, false, false, false},
        {".qgk", false, ".qgk.qgk", true, false, false, false},  // a leading '.' is not searched
        {"/x", false, "/x.qgk", true, false, false, false},  // a '/' that starts the text is a folder
        {"", true, "", false, false, false, false},
        {std::string(256, 'a'), true, "", false, false, false, false},
    };
    for (const Case& c : cases) {
        const CommandLineRequest r = ParseCommandLine(c.text);
        EXPECT_EQ(r.Ignored, c.ignored) << c.text;
        if (c.ignored) continue;
        EXPECT_EQ(r.FileName, c.name) << c.text;
        EXPECT_EQ(r.NameAccepted, c.accepted) << c.text;
        EXPECT_EQ(r.Outputs.S7p, c.s7p) << c.text;
        EXPECT_EQ(r.Outputs.S7b, c.s7b) << c.text;
        EXPECT_EQ(r.Outputs.Xtf, c.xtf) << c.text;
    }
    // 255 characters are still a command line.
    EXPECT_FALSE(ParseCommandLine(std::string(251, 'a') + ".qgk").Ignored);
}

// A desktop's selection arrives as one argument per file; a shell's "FILE /p"
// and an unquoted name with blanks must still make one text.
TEST(CommandLineOperandsTest, TheFirstRecordingIsTheTextAndTheOthersAreNamed) {
    // Columns are the argument list, the single text built from it, and the texts of the
    // recordings left unopened.
    struct Case {
        std::vector<std::string> operands;
        std::string text;
        std::vector<std::string> notOpened;
    };
    // The text takes words up to the first .qgk name plus at most one option. Each later .qgk name
    // starts an unopened entry that carries its own options, and a second option, as with the lone
    // /b, is left on its own.
    const Case cases[] = {
        {{}, "", {}},
        {{"line1.qgk"}, "line1.qgk", {}},
        {{"line1.qgk", "/p"}, "line1.qgk /p", {}},
        {{"/survey/line1", "/b"}, "/survey/line1 /b", {}},
        {{"my", "line.qgk", "/x"}, "my line.qgk /x", {}},
        {{"/d/a.qgk", "/d/B.QGK", "/d/c.Qgk"}, "/d/a.qgk", {"/d/B.QGK", "/d/c.Qgk"}},
        {{"a.qgk", "/p", "b.qgk", "/x"}, "a.qgk /p", {"b.qgk /x"}},
        {{"a.qgk", "b.qgk", "/p"}, "a.qgk", {"b.qgk /p"}},
        {{"/x"}, "/x", {}},
        {{"a.qgk", "/p", "/b"}, "a.qgk /p", {"/b"}},
        {{"line1"}, "line1", {}},
    };
    for (const Case& c : cases) {
        const CommandLineOperands split = SplitCommandLineOperands(c.operands);
        EXPECT_EQ(split.Text, c.text) << c.text;
        EXPECT_EQ(split.NotOpened, c.notOpened) << c.text;
    }
}

// A live state with a recording host and the S7 hooks recording what they were asked.
struct ConversionFixture {
    LiveFixture f;
    TempDir dir;
    // Names passed to each S7 open hook, in call order.
    std::vector<std::string> s7pOpened, s7bOpened;
    // Closes of S7P and S7B are counted together.
    int s7Closes = 0;
    // Returned by both open hooks; a test sets it false to make an S7 output fail to open.
    bool s7Succeeds = true;

    ConversionFixture() {
        S7OutputFiles& s7 = f.state->conversion.S7;
        s7.OpenS7p = [this](SonarState&, const std::string& name) {
            s7pOpened.push_back(name);
            return s7Succeeds;
        };
        s7.OpenS7b = [this](SonarState&, const std::string& name) {
            s7bOpened.push_back(name);
            return s7Succeeds;
        };
        s7.CloseS7p = [this](SonarState&) { ++s7Closes; };
        s7.CloseS7b = [this](SonarState&) { ++s7Closes; };
    }
    SonarState& S() { return *f.state; }
    // Writes the content into the temporary folder and returns the file's full path; by default
    // the file holds only the QGK lead.
    std::string Qgk(const std::string& name, const std::vector<uint8_t>& content = kQgkLead) {
        WriteBytes(dir.File(name), content);
        return dir.File(name);
    }
    bool Exists(const std::string& name) { return std::filesystem::exists(dir.File(name)); }
};

TEST(CommandLine, ValidFileOpensTheRequestedOutputs) {
    struct Case {
        const char* option;
        bool s7p, s7b, xtf;
        int detection, outputType;
        bool beamOutput;
    };
    // Columns are the option, the outputs opened (S7P, S7B, XTF), and the detection, output type
    // and beam output afterwards. With no option nothing opens and the -1 values set before the
    // call stay.
    const Case cases[] = {
        {" /x", true, false, true, 1, 1, false},
        {" /p", true, false, false, 1, 1, false},
        {" /b", false, true, false, 0, 2, true},
        {"", false, false, false, -1, -1, false},
    };
    for (const Case& c : cases) {
        ConversionFixture x;
        x.S().settings.ProfilePointDetection = -1;
        x.S().settings.DataOutputType = -1;
        const std::string source = x.Qgk("line1.qgk");
        EXPECT_EQ(HandleCommandLine(x.S(), source + c.option), CommandLineResult::Convert) << c.option;
        EXPECT_TRUE(x.S().conversion.Batch.CommandLineMode);
        EXPECT_EQ(x.S().recording.playback.PlaybackFileName, source);
        EXPECT_EQ(x.S().settings.RunMode, 1);
        // Written under temporary names beside the final ones until the file was played whole.
        const auto finals = [](const std::vector<std::string>& opened) {
            std::vector<std::string> names;
            for (const std::string& name : opened) names.push_back(FinalNameOfStaging(name));
            return names;
        };
        EXPECT_EQ(finals(x.s7pOpened), c.s7p ? std::vector<std::string>{x.dir.File("line1.S7P")} : std::vector<std::string>{});
        EXPECT_EQ(finals(x.s7bOpened), c.s7b ? std::vector<std::string>{x.dir.File("line1.S7B")} : std::vector<std::string>{});
        EXPECT_EQ(x.S().conversion.Xtf.Open, c.xtf) << c.option;
        EXPECT_FALSE(x.Exists("line1_sss.XTF")) << c.option;
        // The XTF file exists only at its staging path while open; the line above shows the final
        // name is still absent.
        EXPECT_EQ(c.xtf && std::filesystem::exists(x.S().conversion.Xtf.Path), c.xtf) << c.option;
        EXPECT_EQ(x.S().settings.ProfilePointDetection, c.detection) << c.option;
        EXPECT_EQ(x.S().settings.DataOutputType, c.outputType) << c.option;
        EXPECT_EQ(x.S().output.BeamOutputOn, c.beamOutput) << c.option;
        // A successful start neither asks the host to close nor shows a message.
        EXPECT_EQ(x.f.host.closeRequests, 0);
        EXPECT_TRUE(x.f.host.messages.empty());
    }
}

TEST(CommandLine, AnyFaultEndsTheProgramWithoutAMessage) {
    ConversionFixture x;
    const std::string wrong = x.Qgk("wrong.qgk", {'Q', 'G', 'X', 2});
    const std::string shortFile = x.Qgk("short.qgk", {'Q', 'G'});
    // These are a wrong tag, a file shorter than the tag, a missing file and a non-QGK name. Each
    // must give one close request, no message and no command-line mode.
    const std::string texts[] = {wrong + " /x", shortFile, x.dir.File("missing.qgk") + " /p",
                                 x.dir.File("line1.txt")};
    for (const std::string& text : texts) {
        const int before = x.f.host.closeRequests;
        EXPECT_EQ(HandleCommandLine(x.S(), text), CommandLineResult::CloseProgram) << text;
        EXPECT_EQ(x.f.host.closeRequests, before + 1) << text;
        EXPECT_FALSE(x.S().conversion.Batch.CommandLineMode) << text;
    }
    EXPECT_TRUE(x.f.host.messages.empty());
    EXPECT_TRUE(x.s7pOpened.empty());
    EXPECT_FALSE(x.Exists("LINE1_sss.XTF"));
    EXPECT_FALSE(x.Exists("line1_sss.XTF"));
    // Empty text is Ignored rather than closing the program.
    EXPECT_EQ(HandleCommandLine(x.S(), ""), CommandLineResult::Ignored);
}

TEST(CommandLine, TheExtensionIsTakenInAnyCase) {
    ConversionFixture x;
    ASSERT_EQ(HandleCommandLine(x.S(), x.Qgk("LINE1.QGK") + " /x"), CommandLineResult::Convert);
    EXPECT_TRUE(x.S().conversion.Batch.CommandLineMode);
    EXPECT_TRUE(x.S().settingsFile.LeaveAlone) << "a conversion leaves the settings alone";
    EXPECT_TRUE(x.S().conversion.Xtf.Open);
    ConversionEndOfPlayback(x.S());
    EXPECT_TRUE(x.Exists("line1_sss.XTF")) << "the output name is lower-cased as for any source";
    // End of playback in command-line mode asks the host to close once.
    EXPECT_EQ(x.f.host.closeRequests, 1);
}

// The log names outputs as they will be called and says a full drive as such.
TEST(ConversionOutputs, TheLogNamesTheFinalOutputAndAFullDrive) {
    ConversionFixture x;
    EventLogCapture log;
    const std::string final = x.dir.File("line1.S7P");
    // The output is opened under its staging name, yet the log must show the final name.
    const std::string staging = StagingName(final);
    ASSERT_TRUE(OpenConversionOutputAs(x.S(), ConversionType::S7P, staging));
    EXPECT_NE(log.WaitForLine({"[conversion] writing " + final}), "");
    CloseConversionOutputs(x.S());

    // A free-space test that always refuses makes the open fail and leave ENOSPC in errno.
    x.S().recording.FreeSpaceTest = [](const std::string&, uint64_t) { return false; };
    errno = 0;
    EXPECT_FALSE(OpenConversionOutputAs(x.S(), ConversionType::S7B, StagingName(x.dir.File("line1.S7B"))));
    EXPECT_EQ(errno, ENOSPC);
    EXPECT_NE(log.WaitForLine({"[conversion] cannot open " + x.dir.File("line1.S7B") + ": not enough free space"}), "");
    // No log line may reveal a staging name, which this test recognises by ".partial-".
    for (const std::string& line : log.Lines()) EXPECT_EQ(line.find(".partial-"), std::string::npos) << line;
}

TEST(CommandLine, EndOfPlaybackClosesOutputsAndTheProgram) {
    ConversionFixture x;
    ASSERT_EQ(HandleCommandLine(x.S(), x.Qgk("line1.qgk") + " /x"), CommandLineResult::Convert);
    ASSERT_TRUE(x.S().conversion.Xtf.Open);
    EXPECT_FALSE(x.Exists("line1_sss.XTF"));
    ConversionEndOfPlayback(x.S());
    EXPECT_FALSE(x.S().conversion.Xtf.Open);
    EXPECT_TRUE(x.Exists("line1_sss.XTF")) << "renamed into place at the end of the file";
    // Two S7 close calls are counted in all, although /x opened only S7P.
    EXPECT_EQ(x.s7Closes, 2);
    EXPECT_EQ(x.f.host.closeRequests, 1);
}

TEST(ConversionOutput, SettingsByTypeAndTheOutputCounterRestarts) {
    struct Case {
        ConversionType type;
        int detection, outputType;
        bool beamOutput;
    };
    const Case cases[] = {
        {ConversionType::S7P, 1, 1, false},
        {ConversionType::S7B, 0, 2, true},
        {ConversionType::XTF, 1, 1, false},
    };
    for (const Case& c : cases) {
        ConversionFixture x;
        x.S().settings.ProfilePointDetection = 7;
        x.S().settings.DataOutputType = 7;
        x.S().output.BeamOutputOn = !c.beamOutput;
        x.S().pipeline.OutputPingCounter = 99;
        x.S().pipeline.PreviousOutputPingCounter = 99;
        ASSERT_TRUE(OpenConversionOutput(x.S(), c.type, x.dir.File("a.qgk")));
        EXPECT_EQ(x.S().settings.ProfilePointDetection, c.detection);
        EXPECT_EQ(x.S().settings.DataOutputType, c.outputType);
        EXPECT_EQ(x.S().output.BeamOutputOn, c.beamOutput);
        // Opening restarts both output ping counters at zero.
        EXPECT_EQ(x.S().pipeline.OutputPingCounter, 0u);
        EXPECT_EQ(x.S().pipeline.PreviousOutputPingCounter, 0u);

        // A file that cannot be created changes nothing.
        x.s7Succeeds = false;
        x.S().settings.DataOutputType = 7;
        x.S().pipeline.OutputPingCounter = 5;
        // A path under a missing folder fails, and DataOutputType and the counter keep the values
        // set just before the call.
        EXPECT_FALSE(OpenConversionOutput(x.S(), c.type, x.dir.File("no/such/folder/b.qgk")));
        EXPECT_EQ(x.S().settings.DataOutputType, 7);
        EXPECT_EQ(x.S().pipeline.OutputPingCounter, 5u);
    }
    // Without its writer an S7 output is simply not created.
    ConversionFixture bare;
    bare.S().conversion.S7 = S7OutputFiles{};
    EXPECT_FALSE(OpenConversionOutput(bare.S(), ConversionType::S7P, bare.dir.File("a.qgk")));
    CloseConversionOutputs(bare.S());
}

// The XTF ping is appended by the pipeline's output step, after the point and
// beam outputs, and carries the output ping counter they advanced.
TEST(ConversionOutput, XtfPingsFollowThePointAndBeamOutputsOfEachPing) {
    struct Case {
        const char* what;
        int display, detection, outputType;
        bool beamOutput;
        uint32_t after;
    };
    // Columns are the label, display type, detection, output type, beam output, and the counter
    // after three pings. Points or beams each advance the counter once per ping, and both together
    // still advance it once. Display type 4 writes no XTF ping at all.
    const Case cases[] = {
        {"points", 3, 1, 1, false, 3},
        {"beams", 3, 0, 2, true, 3},
        {"beams with points: counted once", 3, 1, 2, true, 3},
        {"beam selection that sends nothing", 3, 0, 3, true, 3},
        {"neither: pings numbered 0", 3, 0, 1, false, 0},
        {"Beam Test: nothing written", 4, 1, 1, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ConversionFixture x;
        x.S().pipeline.OutputPingCounter = 40;
        ASSERT_TRUE(OpenConversionOutput(x.S(), ConversionType::XTF, x.dir.File("a.qgk"), false));
        EXPECT_EQ(x.S().pipeline.OutputPingCounter, 0u) << "opening restarts the count";
        x.S().settings.DisplayType = c.display;
        x.S().settings.ProfilePointDetection = c.detection;
        x.S().settings.DataOutputType = c.outputType;
        x.S().output.BeamOutputOn = c.beamOutput;
        x.S().timing.DetectionMs = 100;  // no beam pacing wait
        for (int i = 0; i < 3; ++i) {
            BeginPingOutputs(x.S());
            RunPingOutputs(x.S());
        }
        EXPECT_EQ(x.S().pipeline.OutputPingCounter, c.after);
        CloseConversionOutputs(x.S());
        const std::vector<uint8_t> file = ReadBytes(x.dir.File("a_sss.XTF"));
        if (c.display == 4) {
            EXPECT_TRUE(file.empty());
            continue;
        }
        // A 1024-byte file header, then 1384 bytes per ping: 1024 + 3 × 1384 = 5176 bytes.
        ASSERT_EQ(file.size(), 1024u + 3u * 1384u);
        for (uint32_t ping = 0; ping < 3; ++ping) {
            const size_t at = 1024 + ping * 1384;
            // Each ping must begin with the 16-bit value 0xFACE. The number at offset 28 is 1, 2,
            // 3 when pings were counted, and 0 otherwise.
            EXPECT_EQ(bytes::GetU16LE(file, at), 0xFACE);
            EXPECT_EQ(bytes::GetU32LE(file, at + 28), c.after == 0 ? 0u : ping + 1) << "ping number";
        }
    }
}

// Batch fixture; the host's file dialog answers are queued in openFileAnswers before StartBatch.
class BatchTest : public ::testing::Test {
protected:
    ConversionFixture x;
    SonarState& S() { return x.S(); }
    std::vector<std::string> Files(int count, const std::string& stem = "line") {
        std::vector<std::string> files;
        for (int i = 1; i <= count; ++i) files.push_back(x.Qgk(stem + std::to_string(i) + ".qgk"));
        return files;
    }
    // Counts only messages with the completion text, so warnings do not count.
    int CompleteMessages() {
        int n = 0;
        for (const auto& m : x.f.host.messages) n += m.text == kConversionCompleteText;
        return n;
    }
};

TEST_F(BatchTest, ThreeFilesInDialogOrderThenOneCompletionMessage) {
    const auto files = Files(3);
    x.f.host.openFileAnswers = {files};
    StartBatch(S(), ConversionType::XTF);
    std::vector<std::string> played{S().recording.playback.PlaybackFileName};
    EXPECT_TRUE(S().conversion.Xtf.Open);
    for (int end = 0; end < 3; ++end) {
        EXPECT_EQ(CompleteMessages(), 0);
        ConversionEndOfPlayback(S());
        played.push_back(S().recording.playback.PlaybackFileName);
    }
    // Each end of playback loads the next file. The third end finds none left, so files[2] stays
    // loaded and is listed twice.
    EXPECT_EQ(played, (std::vector<std::string>{files[0], files[1], files[2], files[2]}));
    ASSERT_EQ(CompleteMessages(), 1);
    EXPECT_EQ(x.f.host.messages.back().caption, "Convert .QGK Sidescan To .XTF Format");
    for (int i = 1; i <= 3; ++i) EXPECT_TRUE(x.Exists("line" + std::to_string(i) + "_sss.XTF")) << i;
    // The last file plays on without an output.
    EXPECT_TRUE(S().recording.playback.PlaybackFileOpen);
    EXPECT_FALSE(S().conversion.Xtf.Open);
    EXPECT_TRUE(S().conversion.Batch.BatchFinished);
    // FileCount returns to 0 once the batch has finished.
    EXPECT_EQ(S().conversion.Batch.FileCount, 0);
    // Further wraps do not start anything new.
    ConversionEndOfPlayback(S());
    EXPECT_EQ(CompleteMessages(), 1);
}

TEST_F(BatchTest, OneFileFinishesAfterItsFirstPass) {
    const auto files = Files(1);
    x.f.host.openFileAnswers = {files};
    StartBatch(S(), ConversionType::S7B);
    EXPECT_EQ(x.s7bOpened, std::vector<std::string>{x.dir.File("line1.S7B")});
    ConversionEndOfPlayback(S());
    ASSERT_EQ(CompleteMessages(), 1);
    EXPECT_EQ(x.f.host.messages.back().caption, "Convert .QGK Sonar File(s) To .S7B Format");
    // The single S7B output is opened once, under its final name, and the first end of playback
    // completes the batch.
    EXPECT_EQ(x.s7bOpened.size(), 1u);
    EXPECT_EQ(S().recording.playback.PlaybackFileName, files[0]);
}

TEST_F(BatchTest, AtMostAThousandFiles) {
    std::vector<std::string> names;
    // There are 1001 names; only the first 1000 are kept, the last being n999.qgk.
    for (int i = 0; i < 1001; ++i) {
        std::string name = std::to_string(i);
        name.append(".qgk");
        names.push_back(x.dir.File("n" + name));
    }
    x.f.host.openFileAnswers = {names};
    StartBatch(S(), ConversionType::XTF);
    EXPECT_EQ(S().conversion.Batch.Files.size(), 1000u);
    EXPECT_EQ(S().conversion.Batch.FileCount, 1000);
    EXPECT_EQ(S().conversion.Batch.Files.back(), names[999]);
}

TEST_F(BatchTest, CancelledDialogDoesNothing) {
    // No dialog answer is queued, so the dialog acts as cancelled.
    StartBatch(S(), ConversionType::XTF);
    EXPECT_EQ(S().conversion.Batch.FileCount, 0);
    EXPECT_FALSE(S().recording.playback.PlaybackFileOpen);
    EXPECT_TRUE(x.f.host.messages.empty());
}

TEST_F(BatchTest, ARefusedFileStopsTheBatchWithTheWarning) {
    auto files = Files(3);
    // The second file gets a wrong lead, so it is refused when the first file's playback ends.
    WriteBytes(files[1], {'N', 'O', 'P', 'E'});
    x.f.host.openFileAnswers = {files};
    StartBatch(S(), ConversionType::XTF);
    ConversionEndOfPlayback(S());
    ASSERT_EQ(x.f.host.messages.size(), 1u);
    EXPECT_EQ(x.f.host.messages[0].caption, "Open a Sonar File For Playback");
    EXPECT_EQ(x.f.host.messages[0].text, "Data type is incorrect --> check file format");
    EXPECT_FALSE(S().recording.playback.PlaybackFileOpen);
    EXPECT_FALSE(x.Exists("line2_sss.XTF"));
    EXPECT_FALSE(x.Exists("line3_sss.XTF"));
    EXPECT_EQ(S().conversion.Batch.FileCount, 3);  // the batch state stays as it was
}

TEST_F(BatchTest, AnOutputThatCannotBeCreatedLeavesOnlyThatFileWithout) {
    const auto files = Files(2);
    std::filesystem::create_directory(x.dir.File("line1_sss.XTF"));  // a folder where the file should go
    x.f.host.openFileAnswers = {files};
    StartBatch(S(), ConversionType::XTF);
    // Only the first file goes without output; its playback still starts, and no message is shown.
    EXPECT_FALSE(S().conversion.Xtf.Open);
    EXPECT_TRUE(S().recording.playback.PlaybackFileOpen);
    ConversionEndOfPlayback(S());
    EXPECT_TRUE(S().conversion.Xtf.Open);
    EXPECT_TRUE(x.Exists("line2_sss.XTF"));
    EXPECT_TRUE(x.f.host.messages.empty());
}

TEST_F(BatchTest, ClosesTheVideoPlaybackWindowFirst) {
    S().recording.video.VideoPlaybackShown = 1;
    StartBatch(S(), ConversionType::XTF);
    EXPECT_EQ(S().recording.video.VideoPlaybackShown, 0);
    ASSERT_FALSE(x.f.host.windows.empty());
    // The first window request hides the video playback window.
    EXPECT_EQ(x.f.host.windows.front(), std::make_pair(std::string(kVideoPlaybackWindow), false));
}

// ---------------------------------------------------------------- walking a file

std::vector<uint8_t> Record(int gain) {
    // Builds one complete record whose ping data and Gain setting both carry the gain, so playback
    // can tell the records apart by the Gain it leaves behind.
    LiveFixture f;
    FillPingRecord(*f.state, 1500, uint8_t(gain));
    f.state->settings.Gain = gain;
    return BuildRecord(*f.state, RecordContext{});
}

std::vector<uint8_t> Frame(uint32_t declared, size_t actual) {
    // A frame-like block: 'B', 'M', then the declared length little-endian at byte 2, with 0x55
    // filling up to the actual size.
    std::vector<uint8_t> frame(actual, 0x55);
    frame[0] = 'B';
    frame[1] = 'M';
    bytes::PutU32LE(frame, 2, declared);
    return frame;
}

TEST(QgkWalker, SeesWhatPlaybackSees) {
    const auto r1 = Record(1), r2 = Record(2), r3 = Record(3), r4 = Record(4);
    std::vector<uint8_t> content;
    AppendBytes(content, r1);
    AppendBytes(content, Frame(200, 200));
    AppendBytes(content, r2);
    AppendBytes(content, std::vector<uint8_t>(777, 'x'));  // damaged bytes
    AppendBytes(content, r3);
    AppendBytes(content, Frame(0xFFFFFFFFu, 60));  // a frame that cannot be
    AppendBytes(content, r4);
    AppendBytes(content, std::vector<uint8_t>(r1.begin(), r1.begin() + 3000));  // cut off

    TempDir dir;
    WriteBytes(dir.File("walk.qgk"), content);
    const int fd = ::open(dir.File("walk.qgk").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    QgkWalk walk{fd, int64_t(content.size())};
    std::vector<QgkItem> items;
    QgkItem item;
    while (NextQgkItem(walk, item)) items.push_back(item);
    ::close(fd);

    using K = QgkItem::Kind;
    const int64_t n1 = int64_t(r1.size());
    // The offsets add up as follows. r2 starts at n1 + 200, after r1 and the 200-byte frame, and
    // 777 damaged bytes follow it. r3 starts at 2n1 + 977, and the 60-byte impossible frame after
    // it counts as damage. r4 starts at 3n1 + 1037, and 3000 cut-off bytes end the file.
    const struct {
        K kind;
        int64_t offset, length;
    } expected[] = {
        {K::Record, 0, n1},
        {K::VideoFrame, n1, 200},
        {K::Record, n1 + 200, n1},
        {K::Damaged, 2 * n1 + 200, 777},
        {K::Record, 2 * n1 + 977, n1},
        {K::Damaged, 3 * n1 + 977, 60},
        {K::Record, 3 * n1 + 1037, n1},
        {K::Truncated, 4 * n1 + 1037, 3000},
    };
    ASSERT_EQ(items.size(), std::size(expected));
    for (size_t i = 0; i < items.size(); ++i) {
        EXPECT_EQ(items[i].kind, expected[i].kind) << i;
        EXPECT_EQ(items[i].Offset, expected[i].offset) << i;
        EXPECT_EQ(items[i].Length, expected[i].length) << i;
        // Only records and video frames come without a problem text.
        EXPECT_EQ(items[i].Problem.empty(), items[i].kind == K::Record || items[i].kind == K::VideoFrame) << i;
    }

    // Playback plays the same four records before it wraps.
    LiveFixture f;
    f.state->settings.RunMode = 1;
    ASSERT_TRUE(OpenPlaybackFile(*f.state, dir.File("walk.qgk")));
    std::vector<int> gains;
    // Reads until EndOfFile. The Gain left after each read shows which record played, so 1 to 4 in
    // order proves the frame and the damage were skipped.
    for (RecordRead r; (r = ReadOneRecord(*f.state).read) != RecordRead::EndOfFile;) gains.push_back(f.state->settings.Gain);
    EXPECT_EQ(gains, (std::vector<int>{1, 2, 3, 4}));
}

TEST(QgkWalker, RecordLongerThanAnyReadBufferIsDamage) {
    std::vector<uint8_t> bad = Record(1);
    // A return length near 2^31 makes the record unreadable. The walker must report damage
    // spanning exactly the record's bytes and then find the next record.
    bytes::PutU32LE(bad, qgk::ReturnLength, 0x7FFFFFF0u);
    std::vector<uint8_t> content = bad;
    AppendBytes(content, Record(2));
    TempDir dir;
    WriteBytes(dir.File("long.qgk"), content);
    const int fd = ::open(dir.File("long.qgk").c_str(), O_RDONLY | O_CLOEXEC);
    QgkWalk walk{fd, int64_t(content.size())};
    QgkItem item;
    ASSERT_TRUE(NextQgkItem(walk, item));
    EXPECT_EQ(item.kind, QgkItem::Kind::Damaged);
    EXPECT_EQ(item.Length, int64_t(bad.size()));
    ASSERT_TRUE(NextQgkItem(walk, item));
    EXPECT_EQ(item.kind, QgkItem::Kind::Record);
    EXPECT_FALSE(NextQgkItem(walk, item));
    ::close(fd);
}

}  // namespace
}  // namespace varnok
