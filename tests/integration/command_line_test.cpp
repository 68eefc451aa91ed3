// The programs as a shell user meets them: one form for usage errors, values
// after '=', a settings file that is missing or belongs to another program,
// command-line conversions that leave the settings alone, the converter's
// output folder and terminal, the dump reading standard input.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "tests/support/simulated_recording.h"
#include "test_paths.h"

// Declared here so RunProgram can walk the test process's environment entry by entry and pass a
// filtered copy to each program.
extern char** environ;

namespace varnok {
namespace {

namespace fs = std::filesystem;

// A private temporary folder per test. Its contents, including the programs' caught output, event
// log and settings, are removed with it.
class Folder {
public:
    Folder() {
        // mkdtemp replaces the trailing XXXXXX in place, which is why the pattern is a writable
        // std::string passed through data().
        std::string pattern = (fs::temp_directory_path() / "varnok-cli-XXXXXX").string();
        // path_ is set only when the folder was really made, so the destructor below removes
        // nothing otherwise.
        if (::mkdtemp(pattern.data())) path_ = pattern;
    }
    ~Folder() {
        // The error_code overload of remove_all keeps cleanup from throwing out of a destructor.
        std::error_code ignored;
        if (!path_.empty()) fs::remove_all(path_, ignored);
    }
    // Only joins the names. Nested names such as "state/varnok/varnok.log" or "converted/day 1"
    // are not created here.
    std::string File(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// The whole file as raw bytes. A file that cannot be opened reads as an empty string, so callers
// see "" rather than an error.
std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The temporary stream truncates the file and is flushed and closed at the end of the statement.
void WriteText(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// status stays -1 when the program could not be found or started; otherwise it holds the exit
// code, or 128 plus the signal number.
struct ProgramRun {
    int status = -1;
    std::string out, err;
};

// Runs a program of the build in `dir`'s own environment: its event log and
// configuration go into the folder; `input` (a path) becomes standard input.
ProgramRun RunProgram(const Folder& dir, const std::string& program, const std::vector<std::string>& args,
               const std::string& input = "/dev/null") {
    // Returned as-is on the early failures below, with status -1 and empty texts, so the caller's
    // expectations fail as well.
    ProgramRun run;
    // Programs are taken from the build folder, not from PATH.
    const std::string path = std::string(VARNOK_BINARY_DIR) + "/" + program;
    if (!fs::exists(path)) {
        // ADD_FAILURE records the failure and lets the test go on, unlike ASSERT, which could not
        // return a value from this function.
        ADD_FAILURE() << path << " is missing";
        return run;
    }
    // The caught output is named after the program, so each run of the same program in the same
    // folder overwrites the previous run's files.
    const std::string out = dir.File(program + ".out"), err = dir.File(program + ".err");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard input is opened read-only from `input`; the default /dev/null gives the program an
    // empty input at once.
    posix_spawn_file_actions_addopen(&actions, 0, input.c_str(), O_RDONLY, 0);
    // O_TRUNC clears what an earlier run left, so ReadText sees only this run's output.
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // argv[0] is the full path. The char pointers below point into `words`, which must stay alive
    // and unchanged until posix_spawn has copied them.
    std::vector<std::string> words{path};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    std::vector<std::string> env;
    // Every variable is copied except the four below. rfind(prefix, 0) matches only at position 0,
    // so it tests for a prefix.
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        // Like a service or a console login: no XDG_RUNTIME_DIR.
        if (entry.rfind("XDG_STATE_HOME=", 0) != 0 && entry.rfind("XDG_CONFIG_HOME=", 0) != 0 &&
            entry.rfind("QT_QPA_PLATFORM=", 0) != 0 && entry.rfind("XDG_RUNTIME_DIR=", 0) != 0)
            env.push_back(entry);
    }
    // With XDG_STATE_HOME in the folder, the event log lands at state/varnok/varnok.log, which
    // EventLog reads.
    env.push_back("XDG_STATE_HOME=" + dir.File("state"));
    // Any settings the programs look up by default are kept inside the folder, away from the
    // user's own.
    env.push_back("XDG_CONFIG_HOME=" + dir.File("config"));
    // The offscreen Qt platform lets the window program run without a display.
    env.push_back("QT_QPA_PLATFORM=offscreen");
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = -1;
    // posix_spawn reports failure through its return value, not through pid, so pid is reset to
    // mark the failure.
    if (posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) pid = -1;
    // The file actions are needed only during the spawn call and can be released whether or not it
    // succeeded.
    posix_spawn_file_actions_destroy(&actions);
    if (pid < 0) {
        ADD_FAILURE() << "cannot start " << path;
        return run;
    }
    // The wait must come before the reads below, so the output files are complete.
    int status = 0;
    ::waitpid(pid, &status, 0);
    // The shell's convention: a run killed by SIGTERM (15) gives 143, one killed by SIGINT (2)
    // gives 130.
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    run.out = ReadText(out);
    run.err = ReadText(err);
    return run;
}

// The log path follows from the XDG_STATE_HOME that RunProgram sets. It reads as empty when the
// program wrote no log.
std::string EventLog(const Folder& dir) { return ReadText(dir.File("state/varnok/varnok.log")); }

// A small settings file whose text is compared byte for byte after a run, to show that the program
// saved nothing into it.
constexpr const char* kLoopbackSettings =
    "[Settings]\nIPAddress_Sonar1=127.0.0.1\nIPAddress_Output1=127.0.0.1\nRunMode=0\n";

// Each case is a program, its arguments and the single line expected after "program: " on standard
// error.
TEST(ProgramCommandLine, EveryProgramSaysAUsageErrorInOneLineAndAHint) {
    struct Case {
        const char* program;
        std::vector<std::string> args;
        const char* line;
    };
    const Case cases[] = {
        {"varnok", {"--bogus"}, "unknown option --bogus"},
        {"varnok", {"--settings"}, "--settings needs a value"},
        {"varnok", {"--settings="}, "--settings needs a file name"},
        {"varnok", {"--demo-offscreen=soon"}, "--demo-offscreen needs a whole number of seconds from 1 to 86400"},
        {"varnok-headsim", {"--bogus"}, "unknown option --bogus"},
        {"varnok-headsim", {"--port"}, "--port needs a value"},
        {"varnok-headsim", {"--port=70000"}, "unusable value for --port: 70000"},
        {"varnok-headsim", {"--depth", "-3"}, "unusable value for --depth: -3"},
        {"varnok-headsim", {"stray"}, "unexpected argument stray"},
        {"varnok-convert", {"--bogus"}, "unknown option --bogus"},
        {"varnok-convert", {"--jobs=0", "--s7p", "x.qgk"}, "--jobs needs a number from 1 to 1024, not 0"},
        {"varnok-dump", {"--bogus"}, "unknown option --bogus"},
        {"varnok-sensorsim", {"--lat=95"}, "bad value for --lat: 95"},
    };
    // One folder serves all cases; each run overwrites the caught output of the previous run of
    // the same program.
    Folder dir;
    for (const Case& c : cases) {
        // The trace names the program and its first argument, so a failing case can be told apart.
        SCOPED_TRACE(std::string(c.program) + " " + (c.args.empty() ? "" : c.args[0]));
        // The window program is not built in every tree; its cases are then passed over instead of
        // failing as missing.
        if (!VARNOK_WINDOW_PROGRAM_BUILT && std::string(c.program) == "varnok") continue;
        const ProgramRun run = RunProgram(dir, c.program, c.args);
        // Status 2 marks a usage error, which is distinct from the status 1 of a failed run.
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.out, "");
        // The full text is exact. For example, varnok-headsim with --port=70000 must print
        // "varnok-headsim: unusable value for --port: 70000" and then "Try 'varnok-headsim --help'
        // for more information." on the next line.
        EXPECT_EQ(run.err, std::string(c.program) + ": " + c.line + "\nTry '" + c.program +
                               " --help' for more information.\n");
    }
}

TEST(ProgramCommandLine, AMissingSettingsFileIsSaidAndNotMadeByAConversion) {
    if (!VARNOK_WINDOW_PROGRAM_BUILT) GTEST_SKIP() << "this tree does not build the window program";
    Folder dir;
    // This name is never created by the test, so the program meets a missing settings file.
    const std::string settings = dir.File("nosuch.ini");
    // The value after '=' is taken; the missing recording ends the run with status 1.
    const ProgramRun run = RunProgram(dir, "varnok", {"--settings=" + settings, dir.File("missing.qgk"), "/p"});
    // The status comes from the missing recording, not from the missing settings file, which only
    // earns a notice.
    EXPECT_EQ(run.status, 1) << run.err;
    const std::string said = settings + " does not exist: the factory values are used";
    // The same sentence must reach both the terminal and the event log.
    EXPECT_TRUE(Contains(run.err, said)) << run.err;
    EXPECT_TRUE(Contains(EventLog(dir), said)) << EventLog(dir);
    // The recording's error is prefixed with the program name and the path; only that prefix is
    // fixed here.
    EXPECT_TRUE(Contains(run.err, "varnok: " + dir.File("missing.qgk") + ": ")) << run.err;
    // Reading a missing settings file must not make it come into being.
    EXPECT_FALSE(fs::exists(settings));
}

TEST(ProgramCommandLine, AFileWithoutAKnownSettingIsNamedInAWarning) {
    Folder dir;
    // A file under a name unrelated to the programs, as a user might pass one by mistake.
    const std::string foreign = dir.File("services");
    // A comment, a line without '=', a key outside any section and a [Settings] section with an
    // unknown key: none of them is a known setting.
    const std::string text = "# Network services\nssh 22/tcp\nsmtp=25\n[Settings]\nNoSuchKey=1\n";
    WriteText(foreign, text);
    const std::string warning = "warning: " + foreign + " holds no Varnok setting";
    if (VARNOK_WINDOW_PROGRAM_BUILT) {
        // The separate-word form "--settings FILE" is used here, while the converter below uses
        // "--settings=FILE", so both forms are covered.
        const ProgramRun run = RunProgram(dir, "varnok", {"--settings", foreign, dir.File("missing.qgk"), "/p"});
        EXPECT_EQ(run.status, 1);
        EXPECT_TRUE(Contains(run.err, warning)) << run.err;
        EXPECT_TRUE(Contains(EventLog(dir), warning)) << EventLog(dir);
        // The foreign file must be left exactly as it was written.
        EXPECT_EQ(ReadText(foreign), text);
    }
    // The recording does not exist; only the settings warning is checked, not the status.
    const ProgramRun convert = RunProgram(dir, "varnok-convert", {"--s7p", "--settings=" + foreign, dir.File("none.qgk")});
    // The converter prefixes the same warning with its own name.
    EXPECT_TRUE(Contains(convert.err, "varnok-convert: " + warning)) << convert.err;

    // A real settings file, in any case of its keys, passes without a word.
    const std::string real = dir.File("Varnok.INI");
    // Section and key are lower-case and the file name mixes cases; the match must still count
    // this key as a setting.
    WriteText(real, "[settings]\nipaddress_sonar1=127.0.0.1\n");
    const ProgramRun quiet = RunProgram(dir, "varnok-convert", {"--s7p", "--settings=" + real, dir.File("none.qgk")});
    // Only the absence of the warning is checked; the missing recording still produces other
    // errors.
    EXPECT_FALSE(Contains(quiet.err, "holds no Varnok setting")) << quiet.err;
}

TEST(ProgramCommandLine, AnUpperCaseRecordingIsConvertedAndTheSettingsAreLeftAlone) {
    if (!VARNOK_WINDOW_PROGRAM_BUILT) GTEST_SKIP() << "this tree does not build the window program";
    Folder dir;
    // MakeRecording writes a 3-ping recording. It is then renamed to an all-upper-case name, as it
    // might come from another system.
    testsupport::MakeRecording(dir.File("made.qgk"), 3);
    fs::rename(dir.File("made.qgk"), dir.File("LINE1.QGK"));
    const std::string settings = dir.File("Varnok.INI");
    WriteText(settings, kLoopbackSettings);
    const ProgramRun run = RunProgram(dir, "varnok", {"--settings=" + settings, dir.File("LINE1.QGK"), "/p"});
    EXPECT_EQ(run.status, 0) << run.err;
    // The output takes the recording's stem in lower case with an upper-case extension: LINE1.QGK
    // gives line1.S7P.
    EXPECT_GT(fs::file_size(dir.File("line1.S7P")), 0u);
    // No RunMode=1 (nor anything else) is saved: the next start is a normal one.
    EXPECT_EQ(ReadText(settings), kLoopbackSettings);
    // Qt's runtime-folder note is not one of the operator's events.
    EXPECT_FALSE(Contains(run.err, "XDG_RUNTIME_DIR")) << run.err;
    // The same holds for the event log, which is read from the folder.
    EXPECT_FALSE(Contains(EventLog(dir), "XDG_RUNTIME_DIR"));
}

// Several files selected on the desktop: the first is converted, the second
// is named as not opened and the status tells a script so.
TEST(ProgramCommandLine, OfSeveralRecordingsTheFirstIsOpenedAndTheOthersAreNamed) {
    if (!VARNOK_WINDOW_PROGRAM_BUILT) GTEST_SKIP() << "this tree does not build the window program";
    Folder dir;
    testsupport::MakeRecording(dir.File("a.qgk"), 3);
    testsupport::MakeRecording(dir.File("b.qgk"), 3);
    const std::string settings = dir.File("Varnok.INI");
    WriteText(settings, kLoopbackSettings);
    const ProgramRun run =
        RunProgram(dir, "varnok", {"--settings=" + settings, dir.File("a.qgk"), "/p", dir.File("b.qgk"), "/p"});
    // Status 1 even though the first file converted, so a script can tell that not every file was
    // handled.
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_GT(fs::file_size(dir.File("a.S7P")), 0u);
    // The second file is not converted at all.
    EXPECT_FALSE(fs::exists(dir.File("b.S7P")));
    // The second file is reported as not opened rather than as failing to open.
    EXPECT_FALSE(Contains(run.err, "cannot open")) << run.err;
    EXPECT_TRUE(Contains(run.err, "not opened: " + dir.File("b.qgk") + " /p")) << run.err;
    EXPECT_TRUE(Contains(EventLog(dir), "not opened: " + dir.File("b.qgk") + " /p"));
}

TEST(ProgramCommandLine, ConvertMakesItsOutputFolderAndLogsFinalNames) {
    Folder dir;
    // One good 3-ping recording and one file too short to hold a whole record.
    testsupport::MakeRecording(dir.File("line1.qgk"), 3);
    WriteText(dir.File("cut.qgk"), "QGK not a whole record");
    // The output folder does not exist yet, lies two levels deep and has a space in its name.
    const std::string out = dir.File("converted/day 1");
    const ProgramRun run = RunProgram(dir, "varnok-convert",
                               {"--s7p", "--xtf", "--no-progress", "-o", out, dir.File("line1.qgk"), dir.File("cut.qgk")});
    // The cut file makes the status 1, while the good file is still converted.
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_GT(fs::file_size(out + "/line1.S7P"), 0u);
    // XTF output takes the "_sss" suffix; the S7P output keeps the plain stem.
    EXPECT_GT(fs::file_size(out + "/line1_sss.XTF"), 0u);
    const std::string log = EventLog(dir);
    EXPECT_TRUE(Contains(log, "writing " + out + "/line1.S7P")) << log;
    // The log gives the source, the ping count and the final output path.
    EXPECT_TRUE(Contains(log, "converted " + dir.File("line1.qgk") + ": 3 pings -> " + out + "/line1.S7P")) << log;
    // The cut file is reported with offset 0, where its bad content starts.
    EXPECT_TRUE(Contains(log, dir.File("cut.qgk") + ": offset 0: ")) << log;
    // Outputs are written under temporary names and renamed when done; only the final names may
    // reach the log.
    EXPECT_FALSE(Contains(log, ".partial-")) << "no temporary name in the log:\n" << log;

    // A plain file where the folder should be is refused as a usage error.
    WriteText(dir.File("plain"), "x");
    // The plain file stands where the output folder should be.
    const ProgramRun refused = RunProgram(dir, "varnok-convert", {"--s7p", "-o", dir.File("plain"), dir.File("line1.qgk")});
    EXPECT_EQ(refused.status, 2);
    // The message names the option as --out even though it was given as -o.
    EXPECT_TRUE(Contains(refused.err, "varnok-convert: --out " + dir.File("plain") + ": cannot make the folder"))
        << refused.err;
}

// The whole terminal output of a run on a pseudo-terminal.
std::string RunOnTerminal(const std::vector<std::string>& args) {
    // The converter is started directly with execv, so it inherits the test's environment
    // unchanged.
    const std::string path = std::string(VARNOK_BINARY_DIR) + "/varnok-convert";
    std::vector<std::string> words{path};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    int master = -1;
    // forkpty makes the pseudo-terminal the child's standard input, output and error, so the
    // converter sees a terminal and draws its progress bar.
    const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
    if (pid == 0) {
        ::execv(path.c_str(), argv.data());
        ::_exit(127);
    }
    // A failed fork gives an empty text, which fails the caller's first search.
    if (pid < 0) return {};
    std::string text;
    char buffer[4096];
    // Reading goes on until read returns zero or less; on Linux, once the child has exited and the
    // terminal's other end is closed, read on the master fails and ends the loop.
    for (ssize_t got; (got = ::read(master, buffer, sizeof buffer)) > 0;) text.append(buffer, size_t(got));
    ::close(master);
    ::waitpid(pid, nullptr, 0);
    return text;
}

TEST(ProgramCommandLine, ConvertClearsItsProgressBarBeforeEveryResultAndAtTheEnd) {
    Folder dir;
    // Two recordings of 4 pings each, so each result line ends in ": 4 pings -> ".
    testsupport::MakeRecording(dir.File("a.qgk"), 4);
    testsupport::MakeRecording(dir.File("b.qgk"), 4);
    // -j 1 converts one file at a time, so the results come in the order the files were given.
    const std::string text = RunOnTerminal({"--s7p", "--s7b", "-j", "1", dir.File("a.qgk"), dir.File("b.qgk")});
    // A carriage return followed by the terminal's erase-to-end-of-line sequence: the form a
    // cleared bar must take.
    const std::string clear = "\r\033[K";
    // The bar is recognised by the word "files". Without a drawn bar, the checks below would prove
    // nothing.
    ASSERT_TRUE(Contains(text, "files")) << "a progress bar was drawn:\n" << text;
    for (const std::string& source : {dir.File("a.qgk"), dir.File("b.qgk")}) {
        const size_t result = text.find(source + ": 4 pings -> ");
        ASSERT_NE(result, std::string::npos) << text;
        // Whatever was on the line before the result was the cleared bar.
        const size_t lineStart = text.rfind('\n', result);
        // When no newline precedes the result, its line starts at offset 0.
        const std::string before = text.substr(lineStart == std::string::npos ? 0 : lineStart + 1,
                                               result - (lineStart == std::string::npos ? 0 : lineStart + 1));
        // When a bar was drawn on that line, its very last bytes must be the clear sequence, so
        // the result is not printed after a visible bar.
        if (Contains(before, "files")) {
            EXPECT_EQ(before.substr(before.size() - clear.size()), clear) << before;
        }
    }
    // After the last result line a bar may have been drawn, but the run ends with its line cleared.
    const size_t last = text.rfind(dir.File("b.qgk") + ": 4 pings -> ");
    // Everything after the last result line; a bar drawn there must also end cleared.
    const std::string tail = text.substr(text.find('\n', last) + 1);
    if (Contains(tail, "files")) {
        // The size check keeps the substr below from starting before the text.
        ASSERT_GE(tail.size(), clear.size());
        EXPECT_EQ(tail.substr(tail.size() - clear.size()), clear) << "a bar left after the last result: " << tail;
    }
    // The first file counts as done only after its beam pass: no bar says
    // "1/2 files" before the first result line.
    const size_t firstResult = text.find(dir.File("a.qgk") + ": 4 pings -> ");
    EXPECT_FALSE(Contains(text.substr(0, firstResult), "1/2 files")) << text;
}

TEST(ProgramCommandLine, DumpReadsStandardInputFromAFileOrAPipe) {
    Folder dir;
    const std::string recording = dir.File("line1.qgk");
    // A 2-ping recording keeps the dump short.
    testsupport::MakeRecording(recording, 2);
    // The dump of the file by name serves as the reference.
    const ProgramRun named = RunProgram(dir, "varnok-dump", {recording});
    ASSERT_EQ(named.status, 0) << named.err;
    std::string expected = named.out;
    // Each quoted path is replaced by "-", which is how the dump names standard input; the length
    // covers the two quotes. For example, "/tmp/varnok-cli-ab12cd/line1.qgk" in quotes becomes "-"
    // in quotes.
    for (size_t at; (at = expected.find("\"" + recording + "\"")) != std::string::npos;)
        expected.replace(at, recording.size() + 2, "\"-\"");

    // The same recording, now given as standard input through a redirected file.
    const ProgramRun redirected = RunProgram(dir, "varnok-dump", {"-"}, recording);
    EXPECT_EQ(redirected.status, 0) << redirected.err;
    EXPECT_EQ(redirected.out, expected);

    // Through a pipe the input is copied first; the result is the same.
    const std::string script = dir.File("pipe.sh");
    // Single quotes keep paths with spaces intact in the shell script.
    WriteText(script, "cat '" + recording + "' | '" + std::string(VARNOK_BINARY_DIR) + "/varnok-dump' - > '" +
                          dir.File("piped.out") + "'\n");
    // std::system returns the shell's status, which is that of the last command in the pipe, the
    // dump.
    EXPECT_EQ(std::system(("sh '" + script + "'").c_str()), 0);
    EXPECT_EQ(ReadText(dir.File("piped.out")), expected);

    // The default standard input is /dev/null, so the dump reads an empty input.
    const ProgramRun empty = RunProgram(dir, "varnok-dump", {"-"});
    EXPECT_EQ(empty.status, 1);
    // The whole standard error is exact: one line naming standard input and why nothing was shown.
    EXPECT_EQ(empty.err, "varnok-dump: standard input: empty file, no record to show\n");
}

}  // namespace
}  // namespace varnok
