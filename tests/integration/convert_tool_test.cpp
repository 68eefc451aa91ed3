// The headless tools on recordings made here: synthetic pings from the head
// simulator's packet builder, collected into per-ping records with the
// program's own commands, decoded and written by the real recorder. Then
// varnok-convert turns them into XTF and varnok-dump lists them as JSON lines.

#include <gtest/gtest.h>

#include <csignal>

#include <sys/stat.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <signal.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <thread>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/byte_order.h"
#include "engine/playback_step.h"
#include "engine/ping_pipeline.h"
#include "link/return_decoding.h"
#include "core/settings_file.h"
#include "state/sonar_model.h"
#include "engine/apply_range_frequency.h"
#include "state/sonar_state.h"
#include "link/switch_command.h"
#include "engine/batch_conversion.h"
#include "engine/playback.h"
#include "formats/qgk_record.h"
#include "engine/recorder.h"
#include "formats/xtf_writer.h"
#include "tests/support/simulated_recording.h"
#include "test_paths.h"

// SpawnTool passes the environment unchanged, so variables set with setenv in a test reach the
// spawned programs.
extern char** environ;

namespace varnok {
namespace {

namespace fs = std::filesystem;

// ---------------------------------------------------------------- files and programs

class TempDir {
public:
    // Made the same way as the other folder: mkdtemp fills in the XXXXXX, and the path stays empty
    // on failure.
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "varnok-convert-XXXXXX").string();
        if (::mkdtemp(pattern.data())) path_ = pattern;
    }
    ~TempDir() {
        std::error_code ignored;
        // The error_code overload keeps cleanup from throwing out of the destructor.
        if (!path_.empty()) fs::remove_all(path_, ignored);
    }
    std::string File(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// A file that cannot be opened reads as an empty vector.
std::vector<uint8_t> ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Truncates any earlier content; an empty vector leaves an empty file.
void WriteBytes(const std::string& path, const std::vector<uint8_t>& data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
}

std::string ReadText(const std::string& path) {
    const auto bytes = ReadBytes(path);
    return std::string(bytes.begin(), bytes.end());
}

// The text is split at '\n' without the newlines. A last line without a newline is kept, and a
// final newline adds no empty line.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// status is -1 when the program never ran; otherwise it is the exit code, or 128 plus the signal
// number.
struct ToolRun {
    int status = -1;
    std::string out, err;
};

// Starts a program of the build without waiting for it.
pid_t SpawnTool(const std::string& program, const std::vector<std::string>& args, const TempDir& dir) {
    const std::string path = std::string(VARNOK_BINARY_DIR) + "/" + program;
    // Output is caught in files named after the program. Standard input is not redirected and
    // stays the test's own.
    const std::string out = dir.File(program + ".out"), err = dir.File(program + ".err");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<std::string> argvText{path};
    argvText.insert(argvText.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // The argv pointers point into argvText, which stays alive until posix_spawn returns.
    for (std::string& a : argvText) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    // posix_spawn reports failure through its return value, so pid is reset to -1 to mark it.
    if (posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    // The caller must wait for the child, or kill it; nothing here reaps it.
    return pid;
}

// Runs a program of the build with its output caught in files.
ToolRun RunTool(const std::string& program, const std::vector<std::string>& args, const TempDir& dir) {
    ToolRun run;
    const std::string path = std::string(VARNOK_BINARY_DIR) + "/" + program;
    // A missing program fails the test but returns a run with status -1, so the caller's
    // expectations fail as well.
    if (!fs::exists(path)) {
        ADD_FAILURE() << path << " is missing: build the tools first";
        return run;
    }
    const pid_t pid = SpawnTool(program, args, dir);
    if (pid < 0) {
        ADD_FAILURE() << "cannot start " << path;
        return run;
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A killed program gives 128 plus the signal number, as a shell reports it.
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    // The output is read only after the wait, when the files are complete.
    run.out = ReadText(dir.File(program + ".out"));
    run.err = ReadText(dir.File(program + ".err"));
    return run;
}

// ---------------------------------------------------------------- a strict JSON reader

// Checks one JSON value and keeps the top-level fields of an object: strings
// unquoted (escapes kept as written), everything else as its text.
class Json {
public:
    // true only when the whole text is one JSON object with nothing but whitespace around it.
    // fields then holds each top-level key. For example, {"a":"x\n","b":[1,2]} gives a = x\n, with
    // the backslash kept, and b = [1,2].
    static bool Object(const std::string& text, std::map<std::string, std::string>& fields) {
        Json j(text);
        // top_ points at the caller's map only for this parse; Value fills it at depth 0.
        j.top_ = &fields;
        j.Space();
        // The Peek test rejects a top-level array or scalar before any parsing is done.
        if (j.Peek() != '{' || !j.Value(0)) return false;
        j.Space();
        // Anything after the object, such as a second object, fails.
        return j.at_ == text.size();
    }

private:
    explicit Json(const std::string& text) : s_(text) {}
    // Past the end, '\0' is returned. No branch of Value accepts it, so truncated text fails.
    char Peek() const { return at_ < s_.size() ? s_[at_] : '\0'; }
    void Space() {
        while (at_ < s_.size() && std::isspace(static_cast<unsigned char>(s_[at_]))) ++at_;
    }
    // The comparison is shorter than the word when too little text is left, so a cut "tru" fails.
    bool Literal(const char* word) {
        const std::string w(word);
        if (s_.compare(at_, w.size(), w) != 0) return false;
        at_ += w.size();
        return true;
    }
    // Checks a string at the cursor, which must be at a quote. Raw control characters fail, and
    // only JSON's escapes pass. When out is given, it receives the raw text between the quotes,
    // with escapes undecoded.
    bool String(std::string* out) {
        if (Peek() != '"') return false;
        // start is the first byte after the opening quote.
        const size_t start = ++at_;
        while (at_ < s_.size() && s_[at_] != '"') {
            const auto c = static_cast<unsigned char>(s_[at_]);
            if (c < 0x20) return false;
            if (c == '\\') {
                ++at_;
                if (at_ >= s_.size()) return false;
                if (s_[at_] == 'u') {
                    // The loop leaves at_ on the fourth hex digit; the shared ++at_ below steps
                    // past it.
                    for (int k = 0; k < 4; ++k)
                        if (++at_ >= s_.size() || !std::isxdigit(static_cast<unsigned char>(s_[at_]))) return false;
                } else if (std::string("\"\\/bfnrt").find(s_[at_]) == std::string::npos) {
                    return false;
                }
            }
            ++at_;
        }
        // Running off the end means that the closing quote was never found.
        if (at_ >= s_.size()) return false;
        if (out) *out = s_.substr(start, at_ - start);
        // Steps over the closing quote.
        ++at_;
        return true;
    }
    // An optional minus, one or more digits, an optional fraction with at least one digit, and an
    // optional exponent with an optional sign.
    bool Number() {
        const size_t start = at_;
        if (Peek() == '-') ++at_;
        if (!std::isdigit(static_cast<unsigned char>(Peek()))) return false;
        while (std::isdigit(static_cast<unsigned char>(Peek()))) ++at_;
        if (Peek() == '.') {
            ++at_;
            // "1." and "1.e5" fail, since the fraction needs at least one digit.
            if (!std::isdigit(static_cast<unsigned char>(Peek()))) return false;
            while (std::isdigit(static_cast<unsigned char>(Peek()))) ++at_;
        }
        if (Peek() == 'e' || Peek() == 'E') {
            ++at_;
            if (Peek() == '+' || Peek() == '-') ++at_;
            if (!std::isdigit(static_cast<unsigned char>(Peek()))) return false;
            while (std::isdigit(static_cast<unsigned char>(Peek()))) ++at_;
        }
        return at_ > start;
    }
    // Checks one value of any kind. depth counts enclosing containers, so only the members of the
    // outermost object (depth 0) are recorded.
    bool Value(int depth) {
        Space();
        switch (Peek()) {
            case '{': {
                ++at_;
                Space();
                // An empty object is accepted.
                if (Peek() == '}') return ++at_, true;
                for (;;) {
                    Space();
                    std::string key;
                    // Keys must be strings. A comma followed by '}' fails here, so a trailing
                    // comma is refused.
                    if (!String(&key)) return false;
                    Space();
                    if (Peek() != ':') return false;
                    ++at_;
                    Space();
                    // The value's start is kept so that its raw text can be cut out after it has
                    // been checked.
                    const size_t start = at_;
                    if (!Value(depth + 1)) return false;
                    if (depth == 0 && top_) {
                        std::string v = s_.substr(start, at_ - start);
                        // A string value loses its quotes, so "\"abc\"" becomes abc. Numbers,
                        // literals and nested containers are kept as written, and a repeated key
                        // keeps its last value.
                        if (v.size() >= 2 && v.front() == '"') v = v.substr(1, v.size() - 2);
                        (*top_)[key] = v;
                    }
                    Space();
                    if (Peek() == ',') {
                        ++at_;
                        continue;
                    }
                    if (Peek() == '}') return ++at_, true;
                    return false;
                }
            }
            case '[': {
                ++at_;
                Space();
                // An empty array is accepted. A comma followed by ']' fails in Value, since ']' is
                // not a number.
                if (Peek() == ']') return ++at_, true;
                for (;;) {
                    if (!Value(depth + 1)) return false;
                    Space();
                    if (Peek() == ',') {
                        ++at_;
                        continue;
                    }
                    if (Peek() == ']') return ++at_, true;
                    return false;
                }
            }
            // Strings inside arrays or nested objects are only checked, not kept.
            case '"': return String(nullptr);
            case 't': return Literal("true");
            case 'f': return Literal("false");
            case 'n': return Literal("null");
            default: return Number();
        }
    }

    // A reference to the caller's text, which must outlive the reader; Object keeps both within
    // one call.
    const std::string& s_;
    size_t at_ = 0;
    // Stays null when no fields are wanted.
    std::map<std::string, std::string>* top_ = nullptr;
};

// Each line must be exactly one JSON object. A line that fails still adds its fields, so the
// indexes stay in step with the lines.
std::vector<std::map<std::string, std::string>> JsonLines(const std::string& text) {
    std::vector<std::map<std::string, std::string>> objects;
    for (const std::string& line : Lines(text)) {
        std::map<std::string, std::string> fields;
        EXPECT_TRUE(Json::Object(line, fields)) << "not one JSON object: " << line;
        objects.push_back(fields);
    }
    return objects;
}

// ---------------------------------------------------------------- recordings

using testsupport::MakeRecording;
using testsupport::Navigation;
// The sizes of one simulated return and one whole record, as MakeRecording writes them.
constexpr int kReturnLength = testsupport::kSimulatedReturnLength;
constexpr int kRecordLength = testsupport::kSimulatedRecordLength;

struct XtfFile {
    XtfFileHeader header;
    std::vector<XtfPacket> pings;
    size_t size = 0;
};

// The file header is read first; packets then follow one another from kXtfFileHeaderSize, each
// advanced by its own NumBytesThisRecord.
XtfFile ReadXtf(const std::string& path) {
    XtfFile f;
    const std::vector<uint8_t> bytes = ReadBytes(path);
    // The size is kept even when parsing fails, so callers can still check it.
    f.size = bytes.size();
    std::string error;
    if (!ParseXtfFileHeader(bytes, f.header, error)) {
        // A missing file reads as empty and fails here.
        ADD_FAILURE() << path << ": " << error;
        return f;
    }
    for (size_t at = kXtfFileHeaderSize; at < bytes.size();) {
        XtfPacket packet;
        if (!ParseXtfPacket(std::span<const uint8_t>(bytes).subspan(at), f.header, packet, error)) {
            ADD_FAILURE() << path << " at " << at << ": " << error;
            // The first packet that does not parse ends the reading; the pings read so far are
            // kept.
            break;
        }
        at += packet.NumBytesThisRecord;
        f.pings.push_back(std::move(packet));
    }
    return f;
}

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// ---------------------------------------------------------------- tests

class ConvertToolTest : public ::testing::Test {
protected:
    // Every test gets a fresh folder, so output names never collide between tests.
    TempDir dir;
};

TEST_F(ConvertToolTest, RecordingBecomesXtfWithOnePingPerRecord) {
    const std::string source = dir.File("line1.qgk");
    // Default navigation values, which are compared with each ping below.
    const Navigation nav;
    MakeRecording(source, 6, nav);

    // Two jobs on a single file; the output must be the same as any other run.
    const ToolRun run = RunTool("varnok-convert", {"--xtf", "--no-progress", "-j", "2", source}, dir);
    EXPECT_EQ(run.status, 0) << run.err;
    // A clean conversion writes nothing to standard error.
    EXPECT_EQ(run.err, "");
    EXPECT_TRUE(Contains(run.out, source + ": 6 pings -> " + dir.File("line1_sss.XTF"))) << run.out;

    const XtfFile xtf = ReadXtf(dir.File("line1_sss.XTF"));
    // A 1024-byte file header followed by six packets of 1384 bytes each: 1024 + 8304 = 9328
    // bytes.
    EXPECT_EQ(xtf.size, 1024u + 6u * 1384u);
    EXPECT_EQ(xtf.header.FileFormat, 123);
    EXPECT_EQ(xtf.header.SonarName, "S71 Sidescan");
    EXPECT_EQ(xtf.header.NumberOfSonarChannels, 2);
    EXPECT_EQ(xtf.header.Channels[0].ChannelName, "PORT");
    EXPECT_EQ(xtf.header.Channels[1].ChannelName, "STBD");
    EXPECT_EQ(xtf.header.Channels[0].SamplesPerChannel, 500u);
    ASSERT_EQ(xtf.pings.size(), 6u);

    // The dump of the source gives each record's time, to compare with each ping's.
    const ToolRun dump = RunTool("varnok-dump", {source}, dir);
    const auto records = JsonLines(dump.out);
    ASSERT_EQ(records.size(), 6u);

    int echoes = 0;
    for (size_t i = 0; i < xtf.pings.size(); ++i) {
        const XtfPacket& p = xtf.pings[i];
        EXPECT_EQ(p.HeaderType, 0);
        EXPECT_EQ(p.NumChansToFollow, 2);
        EXPECT_EQ(p.NumBytesThisRecord, 1384u);
        EXPECT_EQ(p.PingNumber, i + 1);
        char time[40];
        // The ping time is formatted like the start of the dump's ISO time.
        // "YYYY-MM-DDTHH:MM:SS.hh" is exactly 22 characters, hence the substr.
        std::snprintf(time, sizeof time, "%04d-%02d-%02dT%02d:%02d:%02d.%02d", p.Year, p.Month, p.Day, p.Hour,
                      p.Minute, p.Second, p.HSeconds);
        EXPECT_EQ(std::string(time), records[i].at("time").substr(0, 22)) << "ping " << i;
        // The simulated pings are a tenth of a second apart from second 0; ping index 3, for
        // example, gives Second*100+HSeconds = 30.
        EXPECT_EQ(p.Second * 100 + p.HSeconds, int(i) * 10) << "ping " << i;
        EXPECT_EQ(p.JulianDay, 60);
        EXPECT_FLOAT_EQ(p.SoundVelocity, 750.0f);
        // The position passes through single precision on its way into the file, so the expected
        // value is rounded through float the same way.
        EXPECT_EQ(p.ShipYcoordinate, double(float(nav.latitude)));
        EXPECT_EQ(p.ShipXcoordinate, double(float(nav.longitude)));
        EXPECT_FLOAT_EQ(p.ShipSpeed, nav.speed);
        EXPECT_FLOAT_EQ(p.ShipGyro, nav.heading);
        EXPECT_FLOAT_EQ(p.SensorPitch, nav.pitch);
        EXPECT_FLOAT_EQ(p.SensorRoll, nav.roll);
        EXPECT_FLOAT_EQ(p.Heave, nav.heave);
        ASSERT_EQ(p.Channels.size(), 2u);
        // Channel 0 is port and channel 1 starboard, as the header names them.
        for (int side = 0; side < 2; ++side) {
            const XtfChannel& ch = p.Channels[size_t(side)];
            EXPECT_EQ(ch.ChannelNumber, side);
            EXPECT_EQ(ch.NumSamples, 500u);
            EXPECT_FLOAT_EQ(ch.SlantRange, 30.0f);
            EXPECT_NEAR(ch.TimeDuration, 0.04f, 1e-6f);
            // Non-zero samples are counted over every ping and both sides, 6 × 2 × 500 = 6000
            // samples in all.
            for (uint8_t v : ch.Samples) echoes += v > 0;
        }
    }
    // The seabed shows in the sidescan.
    EXPECT_GT(echoes, 1000);
}

TEST_F(ConvertToolTest, DumpPrintsOneJsonObjectPerRecord) {
    const std::string source = dir.File("line2.qgk");
    MakeRecording(source, 4);
    const ToolRun qgk = RunTool("varnok-dump", {source}, dir);
    EXPECT_EQ(qgk.status, 0) << qgk.err;
    const auto records = JsonLines(qgk.out);
    ASSERT_EQ(records.size(), 4u);
    for (size_t i = 0; i < records.size(); ++i) {
        // A copy is taken so that operator[] can be used; records itself is const.
        auto r = records[i];
        EXPECT_EQ(r["type"], "qgk_record");
        EXPECT_EQ(r["index"], std::to_string(i));
        // Records lie back to back, so record i starts at i × kRecordLength.
        EXPECT_EQ(r["offset"], std::to_string(i * size_t(kRecordLength)));
        EXPECT_EQ(r["length"], std::to_string(kRecordLength));
        EXPECT_EQ(r["ping_number"], std::to_string(i + 1));
        EXPECT_EQ(r["data_points"], "500");
        EXPECT_EQ(r["return_lead"], "QMKD");
        EXPECT_EQ(r["version_text"], "Version 1.02.31 (20APR26)");
        // The first record has no predecessor and gives 0.
        EXPECT_EQ(r["previous_length"], i == 0 ? "0" : std::to_string(kRecordLength));
    }

    // -q silences the converter's result line; only the status matters here.
    ASSERT_EQ(RunTool("varnok-convert", {"--xtf", "-q", source}, dir).status, 0);
    const ToolRun xtf = RunTool("varnok-dump", {"--samples", dir.File("line2_sss.XTF")}, dir);
    EXPECT_EQ(xtf.status, 0) << xtf.err;
    const auto packets = JsonLines(xtf.out);
    // One object for the file header and one for each of the 4 pings.
    ASSERT_EQ(packets.size(), 5u);
    auto header = packets[0];
    EXPECT_EQ(header["type"], "xtf_file_header");
    EXPECT_EQ(header["recording_program_name"], "Tolvarex");
    EXPECT_EQ(header["this_file_name"], "tolvarex.xtf");
    for (size_t i = 1; i < packets.size(); ++i) {
        auto p = packets[i];
        EXPECT_EQ(p["type"], "xtf_ping");
        EXPECT_EQ(p["ping_number"], std::to_string(i));
        // Ping i starts after the 1024-byte header and i - 1 packets of 1384 bytes: the third
        // ping, for example, is at 1024 + 2 × 1384 = 3792.
        EXPECT_EQ(p["offset"], std::to_string(1024 + (i - 1) * 1384));
        EXPECT_EQ(p["julian_day"], "60");
    }
}

TEST_F(ConvertToolTest, DamagedFilesAreReportedAndTheNextFileFollows) {
    const std::string good = dir.File("good.qgk");
    MakeRecording(good, 3);
    const std::vector<uint8_t> clean = ReadBytes(good);
    // The bytes of the i-th whole record of the clean 3-record file.
    auto record = [&](int i) {
        return std::vector<uint8_t>(clean.begin() + long(i) * kRecordLength,
                                    clean.begin() + long(i + 1) * kRecordLength);
    };

    // Two records, 1000 damaged bytes, a record, half a record.
    std::vector<uint8_t> damaged = record(0);
    const auto r1 = record(1), r2 = record(2);
    // The layout is r0, r1, 1000 bytes of 0xAB at offset 2L, r2 at 2L + 1000, then the first 20000
    // bytes of r1 at 3L + 1000, where L is kRecordLength.
    damaged.insert(damaged.end(), r1.begin(), r1.end());
    damaged.insert(damaged.end(), 1000, 0xAB);
    damaged.insert(damaged.end(), r2.begin(), r2.end());
    damaged.insert(damaged.end(), r1.begin(), r1.begin() + 20000);
    WriteBytes(dir.File("damaged.qgk"), damaged);

    // The second record's packet 0 is not a return any more.
    std::vector<uint8_t> undecodable = clean;
    // One byte of the second record (index 1) is changed. Its other records stay whole, so only
    // that ping fails.
    undecodable[size_t(kRecordLength) + kReturnBlockOffset + 1152] = 'X';
    WriteBytes(dir.File("undecodable.qgk"), undecodable);

    // 5000 bytes that hold no record start at all.
    WriteBytes(dir.File("notqgk.qgk"), std::vector<uint8_t>(5000, 0x5A));

    // Five inputs with three jobs: each file must be handled and reported whatever went wrong with
    // the others.
    const ToolRun run = RunTool("varnok-convert",
                                {"--xtf", "--no-progress", "-j", "3", dir.File("damaged.qgk"), dir.File("notqgk.qgk"),
                                 dir.File("missing.qgk"), dir.File("undecodable.qgk"), good},
                                dir);
    // One bad file is enough for status 1.
    EXPECT_EQ(run.status, 1);
    const std::string& err = run.err;
    // The garbage starts right after the two whole records.
    const std::string gap = std::to_string(2 * kRecordLength);
    EXPECT_TRUE(Contains(err, dir.File("damaged.qgk") + ": offset " + gap + ": no record starts here; 1000 bytes skipped"))
        << err;
    // The trailing piece starts after three records and the 1000 skipped bytes, and holds 20000 of
    // the record's bytes.
    EXPECT_TRUE(Contains(err, dir.File("damaged.qgk") + ": offset " + std::to_string(3 * kRecordLength + 1000) +
                                  ": record cut off: 20000 of " + std::to_string(kRecordLength) + " bytes"))
        << err;
    EXPECT_TRUE(Contains(err, dir.File("notqgk.qgk") + ": offset 0: not a .QGK recording")) << err;
    EXPECT_TRUE(Contains(err, dir.File("missing.qgk") + ": cannot open")) << err;
    // The damaged record is reported as record 2, counting from 1, at the offset of the second
    // record.
    EXPECT_TRUE(Contains(err, dir.File("undecodable.qgk") + ": record 2 at offset " + std::to_string(kRecordLength) +
                                  ": the ping could not be decoded"))
        << err;

    // The damaged file still gives its three whole records; the cut piece gives none.
    EXPECT_EQ(ReadXtf(dir.File("damaged_sss.XTF")).pings.size(), 3u);
    EXPECT_EQ(ReadXtf(dir.File("undecodable_sss.XTF")).pings.size(), 2u);
    EXPECT_EQ(ReadXtf(dir.File("good_sss.XTF")).pings.size(), 3u);
    // Files with no readable ping leave no output behind.
    EXPECT_FALSE(fs::exists(dir.File("notqgk_sss.XTF")));
    EXPECT_FALSE(fs::exists(dir.File("missing_sss.XTF")));

    // The inspector lists the whole records and reports the same damage.
    const ToolRun dump = RunTool("varnok-dump", {dir.File("damaged.qgk"), dir.File("notqgk.qgk"), good}, dir);
    EXPECT_EQ(dump.status, 1);
    const auto objects = JsonLines(dump.out);
    // Three records from the damaged file and three from the good one; the file with no record
    // gives no object.
    EXPECT_EQ(objects.size(), 6u);
    EXPECT_TRUE(Contains(dump.err, "offset " + gap + ": no record starts here; 1000 bytes skipped")) << dump.err;
    EXPECT_TRUE(Contains(dump.err, "record cut off")) << dump.err;
    // The dump words the same file differently from the converter: as bytes passed over rather
    // than as a file of the wrong kind.
    EXPECT_TRUE(Contains(dump.err, dir.File("notqgk.qgk") + ": offset 0: no record starts here; 5000 bytes skipped"))
        << dump.err;
}

// Cut files and length fields that lie: the converter never crashes, converts
// the pings it can read, says what was wrong and where, and exits with 1.
TEST_F(ConvertToolTest, CutFilesAndFalseLengthFieldsAreSurvived) {
    const std::string good = dir.File("four.qgk");
    MakeRecording(good, 4);
    const std::vector<uint8_t> clean = ReadBytes(good);
    // The first `length` bytes of the clean 4-record file.
    const auto cut = [&](size_t length) { return std::vector<uint8_t>(clean.begin(), clean.begin() + long(length)); };
    // A copy of the clean file with a little-endian 32-bit value written at `offset`.
    const auto withU32 = [&](size_t offset, uint32_t value) {
        std::vector<uint8_t> bytes = clean;
        for (int i = 0; i < 4; ++i) bytes[offset + size_t(i)] = uint8_t(value >> (8 * i));
        return bytes;
    };
    // Offsets below are counted in whole records: L is the start of record 2, 2L that of record 3.
    const size_t L = size_t(kRecordLength);
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        int status;
        std::string message;  // expected on stderr; empty: nothing
        // The same count is expected in both the XTF and the S7P output.
        size_t pings;  // converted to XTF and S7P
    };
    const Case cases[] = {
        {"cut", cut(2 * L + 5000), 1,
         ": offset " + std::to_string(2 * L) + ": record cut off: 5000 of " + std::to_string(L) + " bytes", 2},
        {"cutheader", cut(L + 1000), 1, ": offset " + std::to_string(L) + ": record header cut off: 1000 of 2048 bytes",
         1},
        {"hugereturn", withU32(L + 91, 0x7FFFFFF0u), 1,
         ": offset " + std::to_string(L) + ": record claims", 3},
        {"hugemotion", withU32(L + 107, 0xFFFFFFFFu), 1,
         ": offset " + std::to_string(L) + ": record claims", 3},
        // Record 2 ends inside its own return: it cannot be decoded, and the
        // rest of it is passed over up to record 3.
        {"shortreturn", withU32(L + 91, 1000), 1,
         ": offset " + std::to_string(L + 8168) + ": no record starts here; " + std::to_string(L - 8168) +
             " bytes skipped",
         3},
        // Record 2 swallows the first byte of record 3, which is lost.
        {"longreturn", withU32(L + 91, uint32_t(kReturnLength + 1)), 1,
         ": offset " + std::to_string(2 * L + 1) + ": no record starts here; " + std::to_string(L - 1) +
             " bytes skipped",
         3},
        // Readers go by the block lengths; the total at offset 4 is not relied on.
        {"falsetotal", withU32(L + 4, 12), 0, "", 4},
    };
    // Each case gets its own source name, so its outputs do not collide with those of the other
    // cases.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string source = dir.File(std::string(c.name) + ".qgk");
        WriteBytes(source, c.bytes);
        // XTF and S7P together, so the ping counts of both outputs can be compared.
        const ToolRun run = RunTool("varnok-convert", {"--xtf", "--s7p", "--no-progress", source}, dir);
        EXPECT_EQ(run.status, c.status) << run.err;
        if (c.message.empty()) {
            // The falsetotal case must convert without a word.
            EXPECT_EQ(run.err, "");
        } else {
            EXPECT_TRUE(Contains(run.err, source + c.message)) << run.err;
        }
        EXPECT_EQ(ReadXtf(dir.File(std::string(c.name) + "_sss.XTF")).pings.size(), c.pings);
        const std::vector<uint8_t> points = ReadBytes(dir.File(std::string(c.name) + ".S7P"));
        ASSERT_FALSE(points.empty());
        // The first S7P packet's length is the big-endian 16-bit value at bytes 4 and 5. A file of
        // 2 pings must then be exactly twice that length.
        const size_t packet = size_t(points[4]) << 8 | points[5];
        ASSERT_GT(packet, 0u);
        EXPECT_EQ(points.size(), c.pings * packet) << "one S7P record per converted ping";
    }
}

// The program's own command line: FILE /x, /p, /b or nothing. The file plays
// once through the pipeline with the requested outputs beside it, numbered
// from 1, then the outputs close and the program ends. (The S7P and S7B
// writers create their files under lower-cased names.)
TEST_F(ConvertToolTest, CommandLineConversionPlaysTheFileOnceAndEndsTheProgram) {
    // The option is appended after a space to the path, as the program receives it. " /B" checks
    // that the letter's case does not matter, and "" gives no conversion output.
    struct Case {
        const char* option;
        bool s7p, s7b, xtf;
    } cases[] = {{" /x", true, false, true}, {" /p", true, false, false}, {" /B", false, true, false},
                 {"", false, false, false}};
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("option '") + c.option + "'");
        // ++n gives line1 to line4, a fresh recording per case.
        const std::string stem = dir.File("line" + std::to_string(++n));
        MakeRecording(stem + ".qgk", 3);

        auto state = std::make_unique<SonarState>();
        // The host counts the requests to close the program, so the test can see the program end.
        RecordingHost host;
        state->host = host.MakeHost();
        // Factory values come first and the output hooks after them, as at start-up.
        LoadFactoryValues(*state);
        InstallOutputFileHooks(*state);
        // The whole command line is one string: the path plus the option. Even with no option the
        // result is Convert.
        ASSERT_EQ(HandleCommandLine(*state, stem + c.option), CommandLineResult::Convert);
        EXPECT_EQ(state->settings.RunMode, 1);
        // Start-up goes on with the file as the data source.
        ASSERT_TRUE(OpenPlaybackFile(*state, state->recording.playback.PlaybackFileName));
        int played = 0;
        // Every step until end of file must play and decode a record, and the program must not be
        // asked to close in the middle of the file.
        for (PlaybackStep step; (step = RunPlaybackStep(*state)).read != RecordRead::EndOfFile; ++played) {
            ASSERT_EQ(step.read, RecordRead::Play);
            ASSERT_TRUE(step.decoded);
            ASSERT_EQ(host.closeRequests, 0);
        }
        EXPECT_EQ(played, 3);
        // Only the end of playback closes the outputs and asks exactly once for the program to
        // close.
        ConversionEndOfPlayback(*state);
        EXPECT_EQ(host.closeRequests, 1) << "the program ends after one pass";
        EXPECT_FALSE(state->outputs.s7p.Open);
        EXPECT_FALSE(state->outputs.s7b.Open);
        EXPECT_FALSE(state->conversion.Xtf.Open);
        // The settings text now carries RunMode=1 from the state.
        EXPECT_TRUE(Contains(FormatSettingsText(*state), "\nRunMode=1\n"));

        const std::vector<uint8_t> points = ReadBytes(stem + ".S7P");
        // A file that was not written reads as empty, which is how its absence is checked.
        EXPECT_EQ(!points.empty(), c.s7p);
        // Walks the S7P packets in turn: each starts with "S7P", has its ping number as a
        // big-endian 32-bit value at 93 and its length at 4. After the third packet the walk must
        // land exactly at the end of the file.
        for (size_t i = 0, at = 0; c.s7p && i < 3; ++i) {
            ASSERT_LE(at + 256, points.size());
            EXPECT_EQ(std::string(points.begin() + long(at), points.begin() + long(at) + 3), "S7P");
            EXPECT_EQ(bytes::GetU32BE(points, at + 93), uint32_t(i + 1));
            at += bytes::GetU16BE(points, at + 4);
            if (i == 2) {
                EXPECT_EQ(at, points.size());
            }
        }
        const std::vector<uint8_t> beams = ReadBytes(stem + ".S7B");
        EXPECT_EQ(!beams.empty(), c.s7b);
        if (c.s7b) {
            // All S7B packets have one length: a 256-byte header plus beam count (16 bits at 70)
            // times samples per beam (16 bits at 72). For example, 2 beams of 3 samples would give
            // 262 bytes.
            const size_t length = 256 + size_t(bytes::GetU16BE(beams, 70)) * bytes::GetU16BE(beams, 72);
            ASSERT_EQ(beams.size(), 3 * length);
            for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(bytes::GetU32BE(beams, i * length + 93), i + 1);
        }
        // Only the /x option adds the XTF output.
        EXPECT_EQ(fs::exists(stem + "_sss.XTF"), c.xtf);
        if (c.xtf) {
            const XtfFile xtf = ReadXtf(stem + "_sss.XTF");
            ASSERT_EQ(xtf.pings.size(), 3u);
            for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(xtf.pings[i].PingNumber, i + 1);
        }
    }
}

TEST_F(ConvertToolTest, DumpKeepsUtf8NamesAndRefusesEmptyFiles) {
    // A name in UTF-8 with non-ASCII characters; the dump must print it unchanged in the "file"
    // field.
    const std::string named = dir.File("\xC3\xA9\xE6\x97\xA5\xE6\x9C\xAC.qgk");  // é日本.qgk
    MakeRecording(named, 1);
    const ToolRun run = RunTool("varnok-dump", {named}, dir);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("\"file\":\"" + named + "\""), std::string::npos) << run.out;

    // A byte that is no UTF-8 becomes U+FFFD.
    const std::string broken = dir.File("a\xFF" "b.qgk");
    MakeRecording(broken, 1);
    const ToolRun replaced = RunTool("varnok-dump", {broken}, dir);
    EXPECT_EQ(replaced.status, 0) << replaced.err;
    // The dump replaces that byte with EF BF BD, which is U+FFFD in UTF-8.
    EXPECT_NE(replaced.out.find(dir.File("a\xEF\xBF\xBD" "b.qgk")), std::string::npos) << replaced.out;

    const std::string empty = dir.File("empty.qgk");
    WriteBytes(empty, {});
    // An empty file gives status 1, nothing on standard output and a message on standard error.
    const ToolRun none = RunTool("varnok-dump", {empty}, dir);
    EXPECT_EQ(none.status, 1);
    EXPECT_TRUE(none.out.empty());
    EXPECT_NE(none.err.find(empty + ": empty file"), std::string::npos) << none.err;
}

TEST_F(ConvertToolTest, SettingsThatAreNoSmallRegularFileAreRefused) {
    const std::string source = dir.File("line.qgk");
    MakeRecording(source, 1);
    const std::string big = dir.File("big.ini");
    {
        std::ofstream out(big, std::ios::binary);
        // 10 << 20 is 10485760 bytes of ';' after a section line, well over the 1 MB limit.
        out << "[Sonar Settings]\n" << std::string(10 << 20, ';');
    }
    const struct {
        std::string path;
        std::string message;
    } cases[] = {
        {"/dev/zero", "/dev/zero is not a regular file"},
        {big, big + " is larger than 1 MB"},
        {dir.File("missing.ini"), "cannot read " + dir.File("missing.ini") + ": No such file or directory"},
    };
    for (const auto& c : cases) {
        const ToolRun run = RunTool("varnok-convert", {"--xtf", "-q", "--settings", c.path, source}, dir);
        // A refused settings file is a usage error, status 2, and the conversion does not start.
        EXPECT_EQ(run.status, 2) << c.path;
        EXPECT_NE(run.err.find("the settings file is refused: " + c.message), std::string::npos) << run.err;
        // No output may be made for a refused run.
        EXPECT_FALSE(fs::exists(dir.File("line_sss.XTF"))) << c.path;
    }
}

TEST_F(ConvertToolTest, ProfilePointsAndBeamsAreWrittenBesideTheRecording) {
    struct Case {
        const char* option;
        const char* extension;
    } cases[] = {{"--s7p", ".S7P"}, {"--s7b", ".S7B"}};
    for (const Case& c : cases) {
        // c.option + 2 skips the "--", so the source is named ptss7p.qgk or ptss7b.qgk.
        const std::string source = dir.File(std::string("pts") + (c.option + 2) + ".qgk");
        MakeRecording(source, 4);
        const ToolRun run = RunTool("varnok-convert", {c.option, "--no-progress", source}, dir);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_TRUE(Contains(run.out, "4 pings -> ")) << run.out;
        // The ".qgk" is cut off and the extension put in its place: ptss7p.qgk gives ptss7p.S7P.
        const std::string output = source.substr(0, source.size() - 4) + c.extension;
        const auto bytes = ReadBytes(output);
        ASSERT_FALSE(bytes.empty()) << output << "\n" << run.out << run.err;
        EXPECT_EQ(bytes[0], 'S');
        EXPECT_EQ(bytes[1], '7');
    }
}


// ---------------------------------------------------------------- conversions a script can trust

// Files of a folder, by name, minus the tools' caught output.
std::vector<std::string> FolderListing(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        // The tools' caught output (.out and .err) is left out. Hidden entries such as temporary
        // outputs are kept and listed.
        if (name.size() > 4 && (name.ends_with(".out") || name.ends_with(".err"))) continue;
        names.push_back(name);
    }
    // The names are sorted, so listings can be compared whatever order the directory gives them
    // in.
    std::sort(names.begin(), names.end());
    return names;
}

// All outputs come from one pass over the file, with detection on for the
// points; the beams must still be the bytes of a run of their own (detection
// off): also with only the points shown, and with the artificial bottom,
// which marks the beam image and so sends the beams to a pass of their own.
TEST_F(ConvertToolTest, OneRunForSeveralOutputsEqualsSeparateRuns) {
    const std::string source = dir.File("multi.qgk");
    MakeRecording(source, 5);
    const struct {
        const char* name;
        std::string settings;
    } cases[] = {
        {"factory", ""},
        {"points shown alone", "[Settings]\nProfileDisplayType=3\nProfilePointIntensityOutput=1\n"},
        {"artificial bottom", "[Settings]\nProfilePointType=1\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> settings;
        // The factory case uses no settings file; the others write theirs to case.ini, overwriting
        // the previous case's file.
        if (!c.settings.empty()) {
            const std::string ini = dir.File("case.ini");
            WriteBytes(ini, std::vector<uint8_t>(c.settings.begin(), c.settings.end()));
            settings = {"--settings", ini};
        }
        // Appends the case's settings arguments to each command.
        const auto args = [&](std::vector<std::string> a) {
            a.insert(a.end(), settings.begin(), settings.end());
            return a;
        };
        // Three runs with one output each, written beside the source, give the reference bytes.
        for (const char* option : {"--s7p", "--s7b", "--xtf"}) {
            const ToolRun run = RunTool("varnok-convert", args({option, "--no-progress", source}), dir);
            ASSERT_EQ(run.status, 0) << option << ": " << run.err;
        }
        const std::string out = dir.File("out");
        // The output folder is emptied for every case, so the listing below sees only this case's
        // files.
        fs::remove_all(out);
        fs::create_directory(out);
        const ToolRun all =
            RunTool("varnok-convert", args({"--s7p", "--s7b", "--xtf", "--no-progress", "--out", out, source}), dir);
        ASSERT_EQ(all.status, 0) << all.err;
        EXPECT_EQ(all.err, "");
        // One line per source, naming the outputs in the order S7P, S7B, XTF.
        EXPECT_EQ(all.out, source + ": 5 pings -> " + out + "/multi.S7P, " + out + "/multi.S7B, " + out +
                               "/multi_sss.XTF\n");
        for (const char* name : {"multi.S7P", "multi.S7B", "multi_sss.XTF"}) {
            const auto separate = ReadBytes(dir.File(name));
            ASSERT_FALSE(separate.empty()) << name;
            EXPECT_TRUE(ReadBytes(out + "/" + name) == separate) << name << " differs from its separate run";
        }
        // Nothing but the outputs is left behind.
        EXPECT_EQ(FolderListing(out), (std::vector<std::string>{"multi.S7B", "multi.S7P", "multi_sss.XTF"}));
    }
}

// The "stats:" lines of a run: the heading's ping count and each stage's p50 and p99.
struct StageStats {
    long pings = -1;
    std::vector<std::string> names;
    std::vector<std::pair<double, double>> ms;
};

StageStats ParseStageStats(const std::string& out) {
    StageStats stats;
    for (const std::string& line : Lines(out)) {
        if (!line.starts_with("stats: ")) continue;
        const std::string rest = line.substr(7);
        // The heading looks like "stats: 5 pings; stage p50 ms / p99 ms:", and stol reads its
        // leading number. It is taken first, since it also contains " / ".
        if (rest.ends_with(" pings; stage p50 ms / p99 ms:")) {
            stats.pings = std::stol(rest);
            continue;
        }
        const size_t slash = rest.find(" / ");
        // The name may contain spaces, so the last space before " / " separates the name from p50.
        // For example, "render 1.5 / 3.25" gives slash 10 and space 6, so the name is "render",
        // p50 is 1.5 and p99 is 3.25.
        const size_t space = rest.rfind(' ', slash == std::string::npos ? 0 : slash - 1);
        if (slash == std::string::npos || space == std::string::npos) {
            ADD_FAILURE() << "not a stage line: " << line;
            continue;
        }
        stats.names.push_back(rest.substr(0, space));
        stats.ms.emplace_back(std::stod(rest.substr(space + 1, slash - space - 1)), std::stod(rest.substr(slash + 3)));
    }
    return stats;
}

TEST_F(ConvertToolTest, StatsGiveEachStageOfEveryPingAndLeaveTheOutputsAlone) {
    const std::string first = dir.File("stats1.qgk"), second = dir.File("stats2.qgk");
    MakeRecording(first, 5);
    MakeRecording(second, 3);
    struct Case {
        const char* name;
        std::vector<std::string> sources;
        long pings;
    } cases[] = {{"one file", {first}, 5}, {"two files at once", {first, second}, 8}};
    const std::vector<std::string> stages{"decode",  "beam forming and detection", "side traces", "render",
                                          "outputs", "whole ping"};
    for (const Case& c : cases) {
        // The folder names contain spaces, which --out must take as one path.
        const std::string plain = dir.File(std::string("plain ") + c.name), timed = dir.File(std::string("timed ") + c.name);
        fs::create_directory(plain);
        fs::create_directory(timed);
        std::vector<std::string> args{"--s7p", "--xtf", "--s7b", "-j", "2", "--no-progress", "--out", plain};
        args.insert(args.end(), c.sources.begin(), c.sources.end());
        const ToolRun without = RunTool("varnok-convert", args, dir);
        ASSERT_EQ(without.status, 0) << c.name << ": " << without.err;
        EXPECT_FALSE(Contains(without.out, "stats:")) << c.name;
        // Index 7 is the folder after --out; it is replaced before the insertion at the front
        // moves it.
        args[7] = timed;
        args.insert(args.begin(), {"--stats", "-q"});
        const ToolRun with = RunTool("varnok-convert", args, dir);
        ASSERT_EQ(with.status, 0) << c.name << ": " << with.err;
        EXPECT_EQ(with.err, "") << c.name;

        // -q leaves only the statistics.
        EXPECT_EQ(Lines(with.out).size(), stages.size() + 1) << c.name << ":\n" << with.out;
        const StageStats stats = ParseStageStats(with.out);
        EXPECT_EQ(stats.pings, c.pings) << c.name;
        ASSERT_EQ(stats.names, stages) << c.name;
        // The whole ping is the last stage and bounds the others.
        const auto whole = stats.ms.back();
        EXPECT_GT(whole.first, 0.0) << c.name;
        for (size_t i = 0; i < stages.size(); ++i) {
            const auto [p50, p99] = stats.ms[i];
            EXPECT_GE(p50, 0.0) << c.name << ", " << stages[i];
            EXPECT_LE(p50, p99) << c.name << ", " << stages[i];
            // Every stage lies inside its ping, so no percentile of a stage exceeds the whole ping's.
            EXPECT_LE(p50, whole.first) << c.name << ", " << stages[i];
            EXPECT_LE(p99, whole.second) << c.name << ", " << stages[i];
        }

        const std::vector<std::string> names = FolderListing(plain);
        // Three outputs per source.
        EXPECT_EQ(names.size(), 3 * c.sources.size()) << c.name;
        EXPECT_EQ(FolderListing(timed), names) << c.name;
        for (const std::string& name : names)
            EXPECT_TRUE(ReadBytes(plain + "/" + name) == ReadBytes(timed + "/" + name))
                << c.name << ": " << name << " differs with --stats";
    }
}


// The size of the first temporary output in `folder`, or -1 while there is none.
int64_t PartialSize(const std::string& folder) {
    // Returns the size of the first ".partial-" entry in the directory's iteration order. With
    // error_code, an entry renamed or removed between the listing and the size query is passed
    // over.
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (!entry.path().filename().string().starts_with(".partial-")) continue;
        std::error_code ec;
        const auto size = fs::file_size(entry.path(), ec);
        if (!ec) return int64_t(size);
    }
    return -1;
}

TEST_F(ConvertToolTest, InterruptedConversionLeavesNoPartialFileAndARerunGivesTheSameBytes) {
    const std::string source = dir.File("big.qgk");
    // 400 pings make the conversion long enough to be caught in the middle.
    MakeRecording(source, 400);
    const std::string reference = dir.File("reference");
    fs::create_directory(reference);
    // An uninterrupted run gives the reference bytes.
    const ToolRun whole =
        RunTool("varnok-convert", {"--s7p", "--xtf", "--s7b", "--no-progress", "--out", reference, source}, dir);
    ASSERT_EQ(whole.status, 0) << whole.err;
    const char* outputs[] = {"big.S7P", "big.S7B", "big_sss.XTF"};

    const struct {
        int signal;
        int status;
        const char* name;
    } cases[] = {{SIGINT, 130, "SIGINT"}, {SIGTERM, 143, "SIGTERM"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string target = dir.File(std::string("run-") + c.name);
        fs::create_directory(target);
        const pid_t pid =
            SpawnTool("varnok-convert", {"--s7p", "--xtf", "--s7b", "--no-progress", "--out", target, source}, dir);
        ASSERT_GT(pid, 0);
        // Interrupt in the middle: once a temporary output exists and has grown.
        int status = 0;
        bool exited = false;
        // Polls without sleeping. The first non-zero size of a temporary output is remembered, and
        // the loop breaks once it has grown past that size, so writing is under way. A child that
        // ends first is noted instead.
        for (int64_t first = -1;;) {
            if (::waitpid(pid, &status, WNOHANG) == pid) {
                exited = true;
                break;
            }
            const int64_t size = PartialSize(target);
            if (first < 0 && size > 0) first = size;
            if (first > 0 && size > first) break;
            std::this_thread::yield();
        }
        ASSERT_FALSE(exited) << "the conversion ended before it could be interrupted";
        ::kill(pid, c.signal);
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        // The program must catch the signal and exit by itself, not die from it.
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), c.status);
        // SpawnTool caught the standard error under the program's name in the test folder.
        const std::string err = ReadText(dir.File("varnok-convert.err"));
        EXPECT_TRUE(Contains(err, std::string("interrupted by ") + c.name)) << err;
        EXPECT_TRUE(Contains(err, "not finished: ")) << err;
        // Whatever is under a final name is complete; no temporary is left.
        for (const std::string& name : FolderListing(target)) {
            EXPECT_FALSE(name.starts_with(".partial-")) << name;
            // Any file under a final name must equal the reference byte for byte.
            EXPECT_TRUE(ReadBytes(target + "/" + name) == ReadBytes(reference + "/" + name)) << name << " is partial";
            EXPECT_TRUE(Contains(err, target + "/" + name)) << "finished files are listed: " << err;
        }
        // A rerun gives the bytes of the uninterrupted run.
        const ToolRun again =
            RunTool("varnok-convert", {"--s7p", "--xtf", "--s7b", "--no-progress", "--out", target, source}, dir);
        ASSERT_EQ(again.status, 0) << again.err;
        for (const char* name : outputs)
            EXPECT_TRUE(ReadBytes(target + "/" + name) == ReadBytes(reference + "/" + name)) << name;
        // Exactly the three outputs remain, and no temporary.
        EXPECT_EQ(FolderListing(target).size(), 3u);
    }
}

TEST_F(ConvertToolTest, CommandLineConversionOfABadFileSaysSoAndExitsWithOne) {
    if (!VARNOK_WINDOW_PROGRAM_BUILT) GTEST_SKIP() << "this tree does not build the window program";
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // Its own settings file: one program per settings file, and tests run side by side.
    ::setenv("XDG_CONFIG_HOME", dir.File("config").c_str(), 1);
    const std::string good = dir.File("good.qgk");
    MakeRecording(good, 1);
    const std::vector<uint8_t> clean = ReadBytes(good);
    // Four bad inputs: an empty file, a line of text and the first 3000 bytes of a recording,
    // along with missing.qgk, which is never written.
    WriteBytes(dir.File("empty.qgk"), {});
    const std::string text = "not a recording\n";
    WriteBytes(dir.File("text.qgk"), std::vector<uint8_t>(text.begin(), text.end()));
    WriteBytes(dir.File("cut.qgk"), std::vector<uint8_t>(clean.begin(), clean.begin() + 3000));
    const struct {
        const char* file;
        const char* message;
    } cases[] = {
        {"missing.qgk", "cannot open"},
        {"empty.qgk", "the file is empty"},
        {"text.qgk", "not a .QGK recording"},
        {"cut.qgk", "record cut off: 3000 of"},
    };
    for (const auto& c : cases) {
        for (const char* option : {"/p", "/x"}) {
            SCOPED_TRACE(std::string(c.file) + " " + option);
            // The window program gets the path and the option as separate arguments here.
            const ToolRun run = RunTool("varnok", {dir.File(c.file), option}, dir);
            EXPECT_EQ(run.status, 1);
            EXPECT_TRUE(Contains(run.err, "varnok: " + dir.File(c.file) + ": ")) << run.err;
            EXPECT_TRUE(Contains(run.err, c.message)) << run.err;
        }
    }
    // The cut file holds no whole record, so no output of it may remain.
    EXPECT_FALSE(fs::exists(dir.File("cut.S7P")));
    EXPECT_FALSE(fs::exists(dir.File("cut_sss.XTF")));
}

// Every number the dump prints for `key` inside `json`, in order.
std::vector<double> NumbersOf(const std::string& json, const std::string& key) {
    std::vector<double> values;
    const std::string pattern = "\"" + key + "\":";
    for (size_t at = json.find(pattern); at != std::string::npos; at = json.find(pattern, at + 1))
        values.push_back(std::strtod(json.c_str() + at + pattern.size(), nullptr));
    return values;
}

// Reads the numbers of a flat array: "[1,2,3]" gives {1,2,3} and "[]" gives nothing. Reading stops
// at ']' or at the first text that is not a number.
std::vector<double> ArrayOf(const std::string& text) {
    std::vector<double> values;
    const char* p = text.c_str();
    if (*p == '[') ++p;
    while (*p && *p != ']') {
        char* end = nullptr;
        values.push_back(std::strtod(p, &end));
        if (end == p) break;
        p = *end == ',' ? end + 1 : end;
    }
    return values;
}

// beam holds the record index i, not the displayed beam number; the dump's "beam" is compared with
// it.
struct ConverterPoint {
    int beam;
    double depth, across;
};

// The converter's own points: the pipeline's tenths and beam angles, ping by ping.
std::vector<std::vector<ConverterPoint>> PipelinePoints(const std::string& source, const std::string& s7p) {
    std::vector<std::vector<ConverterPoint>> pings;
    auto state = std::make_unique<SonarState>();
    LoadFactoryValues(*state);
    // An empty settings text leaves the factory values as they are.
    LoadSettingsText(*state, "");
    state->settings.RunMode = kFileRunMode;
    state->display.NoDisplay = true;
    InstallOutputFileHooks(*state);
    // The S7P output is opened, so the run can be checked to be byte-identical to the converter's.
    if (!OpenPlaybackFile(*state, source) || !OpenConversionOutputAs(*state, ConversionType::S7P, s7p)) {
        ADD_FAILURE() << "cannot convert " << source;
        return pings;
    }
    for (PlaybackStep step; (step = RunPlaybackStep(*state)).read != RecordRead::EndOfFile;) {
        if (step.read != RecordRead::Play) continue;
        std::vector<ConverterPoint> points;
        const ProfilePoints& p = state->points;
        // Metres per sample: for example, 30 m over 500 points gives 0.06 m. Tenths of 2500 then
        // mean 250 samples, or 15 m, plus RangeOffset.
        const double perSample = double(state->range.RangeMeters) / state->settings.DataPoints;
        for (int i = 0; i < p.PointRecordCount; ++i) {
            const int32_t tenths = p.PointTenths[size_t(i)];
            // Zero tenths means that record has no point; it is left out, as in the dump.
            if (tenths == 0) continue;
            const double range = tenths / 10.0 * perSample + state->settings.RangeOffset;
            // Record i is displayed beam B - 1 - i; the fan's own angle of that beam
            // is positive to starboard.
            const int beam = p.PointRecordCount - 1 - i;
            // BeamMargin shifts the index into the fan's angle table.
            const double angle = state->beams.fan.BeamAngle[size_t(beam + state->beams.fan.BeamMargin)];
            // The slant range is split by the beam angle: depth is range × cos, and the
            // across-track distance range × sin, positive to starboard.
            points.push_back({i, range * std::cos(angle), range * std::sin(angle)});
        }
        pings.push_back(points);
    }
    // Commit writes the S7P file that the caller compares with the converter's.
    CommitConversionOutputs(*state);
    ClosePlayback(*state);
    return pings;
}

// Plays `source` into `stem`.S7P/.XTF, then `stem`.S7B, as the program does
// on its command line, in display mode `displayType`, drawing or not.
void ConvertInProcess(const std::string& source, const std::string& stem, int displayType, bool noDisplay) {
    // Two passes: the first writes S7P and XTF together, the second S7B alone, so the beams come
    // from a run of their own.
    for (const bool beams : {false, true}) {
        auto state = std::make_unique<SonarState>();
        LoadFactoryValues(*state);
        // The display type comes in through the settings text; everything else keeps its factory
        // value.
        LoadSettingsText(*state, "[Settings]\nDisplayType=" + std::to_string(displayType) + "\n");
        state->settings.RunMode = kFileRunMode;
        state->display.NoDisplay = noDisplay;
        InstallOutputFileHooks(*state);
        ASSERT_TRUE(OpenPlaybackFile(*state, source));
        if (beams) {
            ASSERT_TRUE(OpenConversionOutputAs(*state, ConversionType::S7B, stem + ".S7B"));
        } else {
            ASSERT_TRUE(OpenConversionOutputAs(*state, ConversionType::S7P, stem + ".S7P"));
            ASSERT_TRUE(OpenConversionOutputAs(*state, ConversionType::XTF, stem + ".XTF", false));
        }
        int played = 0;
        for (PlaybackStep step; (step = RunPlaybackStep(*state)).read != RecordRead::EndOfFile;)
            played += step.read == RecordRead::Play;
        // The caller's recording has 5 pings; every one must play.
        EXPECT_EQ(played, 5);
        // The outputs appear under their names only once committed.
        ASSERT_TRUE(CommitConversionOutputs(*state));
        ClosePlayback(*state);
    }
}

// The headless converter builds no display tables' pixels and draws nothing;
// what it writes must be what the program writes while it shows the pings.
TEST_F(ConvertToolTest, OutputsWithoutADisplayAreThoseOfTheShowingProgram) {
    const std::string source = dir.File("shown.qgk");
    MakeRecording(source, 5);
    for (const int displayType : {0, 1, 2, 3}) {
        SCOPED_TRACE("display type " + std::to_string(displayType));
        const std::string shown = dir.File("shown" + std::to_string(displayType));
        const std::string hidden = dir.File("hidden" + std::to_string(displayType));
        // The same recording is converted with and without drawing, into differently named stems.
        ConvertInProcess(source, shown, displayType, false);
        ConvertInProcess(source, hidden, displayType, true);
        for (const char* extension : {".S7P", ".S7B", ".XTF"}) {
            const std::vector<uint8_t> expected = ReadBytes(shown + extension);
            // Requiring more than 256 bytes keeps two empty or header-only files from passing as
            // equal.
            EXPECT_GT(expected.size(), 256u) << extension;
            EXPECT_TRUE(ReadBytes(hidden + extension) == expected) << extension << " differs without a display";
        }
    }
}

TEST_F(ConvertToolTest, DumpReadsConvertedPointsAndBeamsBackStopsAtACutAndPassesOverDamage) {
    const std::string source = dir.File("line.qgk");
    MakeRecording(source, 4);
    // The converter's outputs are written beside the source.
    const ToolRun conversion = RunTool("varnok-convert", {"--s7p", "--s7b", "--no-progress", source}, dir);
    ASSERT_EQ(conversion.status, 0) << conversion.err;
    const std::vector<uint8_t> points = ReadBytes(dir.File("line.S7P"));
    const std::vector<uint8_t> beams = ReadBytes(dir.File("line.S7B"));
    // A second, in-process run over the same file gives the expected points.
    const auto expected = PipelinePoints(source, dir.File("inprocess.S7P"));
    ASSERT_EQ(expected.size(), 4u);
    // Identical bytes show that the in-process points are the ones the converter wrote.
    ASSERT_TRUE(ReadBytes(dir.File("inprocess.S7P")) == points) << "the in-process run is the converter's";

    // S7P: every header field and every point.
    const ToolRun dump = RunTool("varnok-dump", {dir.File("line.S7P")}, dir);
    ASSERT_EQ(dump.status, 0) << dump.err;
    const std::vector<std::string> lines = Lines(dump.out);
    ASSERT_EQ(lines.size(), 4u);
    size_t at = 0, pointsSeen = 0;
    for (size_t i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE("S7P packet " + std::to_string(i));
        std::map<std::string, std::string> f;
        ASSERT_TRUE(Json::Object(lines[i], f)) << lines[i];
        // A view starting at the current packet, so the offsets below are relative to the packet.
        const std::span<const uint8_t> b(points.data() + at, points.size() - at);
        const size_t length = bytes::GetU16BE(b, 4);
        const int count = bytes::GetU16BE(b, 70);
        // Each numeric field of the dump is paired with the value read from the packet at a fixed
        // offset: mostly big-endian 16-bit values, little-endian floats, single bytes, fixed
        // constants, and a 24-bit big-endian value at 97 to 99 for range_offset_mm.
        const std::map<std::string, double> numbers = {
            {"offset", double(double(at))}, {"length", double(double(length))}, {"version", double(12)}, {"ping_number", double(double(i + 1))},
            {"beam_count", double(count)}, {"data_points", double(bytes::GetU16BE(b, 72))}, {"sector", double(bytes::GetU16BE(b, 74))},
            {"start_angle_field", double(bytes::GetU16BE(b, 76))}, {"beam_spacing_hundredths", double(b[78])},
            {"range", double(bytes::GetU16BE(b, 79))}, {"frequency_khz", double(bytes::GetU16BE(b, 81))},
            {"sound_velocity_field", double(bytes::GetU16BE(b, 83))}, {"sample_spacing", double(bytes::GetU16BE(b, 85))},
            {"pulse_length_us", double(bytes::GetU16BE(b, 87))}, {"tilt_field", double(bytes::GetU16BE(b, 89))},
            {"ping_period_ms", double(bytes::GetU16BE(b, 91))}, {"pitch_field", double(bytes::GetU16BE(b, 64))},
            {"roll_field", double(bytes::GetU16BE(b, 66))}, {"heading_field", double(bytes::GetU16BE(b, 68))},
            {"speed_tenths_knot", double(b[61])}, {"course_tenths_degree", double(bytes::GetU16BE(b, 62))},
            {"x_offset", double(bytes::GetF32LE(b, 100))}, {"y_offset", double(bytes::GetF32LE(b, 104))},
            {"depth_offset", double(bytes::GetF32LE(b, 108))}, {"constant_5", double(5)}, {"constant_1", double(1)},
            {"latency_tenths_ms", double(bytes::GetU16BE(b, 120))}, {"flags", double(b[123])}, {"averaging_depth", double(b[125])},
            {"lag_span_tenths_ms", double(bytes::GetU16BE(b, 126))}, {"heave", double(bytes::GetF32LE(b, 128))},
            {"altitude", double(bytes::GetF32LE(b, 133))}, {"attitude_flags", double(b[137])},
            {"motion_pitch", double(bytes::GetF32LE(b, 138))}, {"motion_roll", double(bytes::GetF32LE(b, 142))},
            {"gps_heading", double(bytes::GetF32LE(b, 146))}, {"event_mark", double(b[155])}, {"head_id", double(bytes::GetI16BE(b, 157))},
            {"head_temperature", double(bytes::GetF32LE(b, 159))},
            {"range_offset_mm", double(double(uint32_t(b[97]) << 16 | uint32_t(b[98]) << 8 | b[99]))},
        };
        for (const auto& [key, value] : numbers) {
            // Every listed field must be present in the object.
            ASSERT_TRUE(f.count(key)) << key;
            // Floats are printed in their shortest single-precision form.
            EXPECT_FLOAT_EQ(float(std::strtod(f[key].c_str(), nullptr)), float(value)) << key;
        }
        // Reads up to `width` bytes of text, stopping at the first zero byte.
        const auto text = [&](size_t offset, size_t width) {
            std::string t;
            for (size_t k = 0; k < width && b[offset + k]; ++k) t += char(b[offset + k]);
            return t;
        };
        EXPECT_EQ(f["type"], "s7p_packet");
        EXPECT_EQ(f["date"], text(8, 12));
        EXPECT_EQ(f["time"], text(20, 9));
        EXPECT_EQ(f["hundredths"], text(29, 3));
        EXPECT_EQ(f["latitude"], text(33, 14));
        EXPECT_EQ(f["longitude"], text(47, 14));
        EXPECT_EQ(f["milliseconds"], text(112, 4));
        // Byte 117 set to 1 means an intensity follows each tenths value.
        EXPECT_EQ(f["intensities_follow"], b[117] == 1 ? "true" : "false");
        const std::vector<double> tenths = ArrayOf(f["tenths"]);
        ASSERT_EQ(tenths.size(), size_t(count));
        // The tenths start at 256, two bytes each; the intensities follow them at 256 + 2 × count.
        for (int k = 0; k < count; ++k) EXPECT_EQ(tenths[size_t(k)], bytes::GetU16BE(b, 256 + 2 * size_t(k)));
        if (b[117] == 1) {
            const std::vector<double> levels = ArrayOf(f["intensities"]);
            ASSERT_EQ(levels.size(), size_t(count));
            for (int k = 0; k < count; ++k)
                EXPECT_EQ(levels[size_t(k)], bytes::GetU16BE(b, 256 + 2 * size_t(count) + 2 * size_t(k)));
        }
        // Each point object carries beam, depth and across_track; the three lists line up index by
        // index.
        const std::vector<double> beam = NumbersOf(f["points"], "beam"), depth = NumbersOf(f["points"], "depth"),
                                  across = NumbersOf(f["points"], "across_track");
        // The dump must give exactly the points the pipeline found for this ping.
        ASSERT_EQ(beam.size(), expected[i].size());
        pointsSeen += beam.size();
        for (size_t k = 0; k < beam.size(); ++k) {
            EXPECT_EQ(int(beam[k]), expected[i][k].beam);
            EXPECT_NEAR(depth[k], expected[i][k].depth, 0.001) << "beam " << beam[k];
            EXPECT_NEAR(across[k], expected[i][k].across, 0.001) << "beam " << beam[k];
        }
        // The next packet starts right after this one.
        at += length;
    }
    EXPECT_GT(pointsSeen, 50u) << "the seabed gives points";

    // S7B: header fields, beam count, samples and the statistics of every beam.
    const ToolRun beamDump = RunTool("varnok-dump", {dir.File("line.S7B")}, dir);
    ASSERT_EQ(beamDump.status, 0) << beamDump.err;
    const std::vector<std::string> beamLines = Lines(beamDump.out);
    ASSERT_EQ(beamLines.size(), 4u);
    // Beam count and samples per beam come from the first packet; every packet has the same
    // length.
    const size_t count = bytes::GetU16BE(beams, 70), samples = bytes::GetU16BE(beams, 72);
    const size_t length = 256 + count * samples;
    ASSERT_EQ(beams.size(), 4 * length);
    for (size_t i = 0; i < beamLines.size(); ++i) {
        SCOPED_TRACE("S7B packet " + std::to_string(i));
        std::map<std::string, std::string> f;
        ASSERT_TRUE(Json::Object(beamLines[i], f));
        EXPECT_EQ(f["type"], "s7b_packet");
        EXPECT_EQ(f["ping_number"], std::to_string(i + 1));
        EXPECT_EQ(f["beam_count"], std::to_string(count));
        EXPECT_EQ(f["data_points"], std::to_string(samples));
        EXPECT_EQ(f["pitch_field"], std::to_string(bytes::GetU16BE(beams, i * length + 64)));
        const std::vector<double> index = NumbersOf(f["beams"], "beam"), mins = NumbersOf(f["beams"], "min"),
                                  maxs = NumbersOf(f["beams"], "max"), means = NumbersOf(f["beams"], "mean");
        ASSERT_EQ(index.size(), count);
        ASSERT_EQ(means.size(), count);
        for (size_t k = 0; k < count; ++k) {
            // Beam k of packet i occupies `samples` bytes after the packet's 256-byte header.
            const uint8_t* block = beams.data() + i * length + 256 + k * samples;
            const auto [lo, hi] = std::minmax_element(block, block + samples);
            double sum = 0;
            for (size_t j = 0; j < samples; ++j) sum += block[j];
            // The dump numbers the beams in reverse block order: block k is beam count - 1 - k.
            EXPECT_EQ(index[k], double(count - 1 - k));
            EXPECT_EQ(mins[k], *lo);
            EXPECT_EQ(maxs[k], *hi);
            EXPECT_NEAR(means[k], sum / double(samples), 1e-9);
        }
    }
    const ToolRun withSamples = RunTool("varnok-dump", {"--samples", dir.File("line.S7B")}, dir);
    ASSERT_EQ(withSamples.status, 0);
    // Only with --samples does the dump list the raw samples.
    EXPECT_TRUE(Contains(Lines(withSamples.out).front(), "\"samples\":[")) << "--samples lists them";

    // A cut file: the whole packets, then a message and status 1.
    const size_t pointPacket = bytes::GetU16BE(points, 4);
    // Two whole packets followed by 100 bytes of the third.
    WriteBytes(dir.File("cut.S7P"), std::vector<uint8_t>(points.begin(), points.begin() + long(2 * pointPacket + 100)));
    // Two whole packets followed by a third that lacks its last 7 bytes.
    WriteBytes(dir.File("cut.S7B"), std::vector<uint8_t>(beams.begin(), beams.begin() + long(3 * length - 7)));
    std::vector<uint8_t> damaged = points;
    // The second packet's first byte no longer starts a packet. One packet's length is skipped,
    // and reading resumes at the third packet, so 3 objects come out.
    damaged[pointPacket] = 'X';
    WriteBytes(dir.File("damaged.S7P"), damaged);
    std::vector<uint8_t> longBeam = beams;
    // The top byte of the second packet's 24-bit length is set to 0xFF, so it claims more than the
    // file holds. The dump reports it as cut off, skips one packet's length and goes on, giving 3
    // objects.
    longBeam[length + 4] = 0xFF;  // the second packet claims more than the file holds
    WriteBytes(dir.File("damaged.S7B"), longBeam);
    const struct {
        const char* file;
        size_t objects;
        std::string message;
    } cuts[] = {
        {"cut.S7P", 2, ": offset " + std::to_string(2 * pointPacket) + ": S7P packet cut off: 100 of"},
        {"cut.S7B", 2, ": offset " + std::to_string(2 * length) + ": S7B packet cut off"},
        // A damaged packet is passed over: the reading goes on at the next one.
        {"damaged.S7P", 3,
         ": offset " + std::to_string(pointPacket) + ": no S7P packet starts here; " + std::to_string(pointPacket) +
             " bytes skipped"},
        {"damaged.S7B", 3,
         ": offset " + std::to_string(length) + ": S7B packet cut off: " + std::to_string(beams.size() - length) +
             " of " + std::to_string((0xFFu << 16) | (uint32_t(beams[length + 5]) << 8) | beams[length + 6]) +
             " bytes; " + std::to_string(length) + " bytes skipped"},
    };
    for (const auto& c : cuts) {
        SCOPED_TRACE(c.file);
        const ToolRun run = RunTool("varnok-dump", {dir.File(c.file)}, dir);
        // Every damaged or cut file gives status 1, after the objects that could be read.
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(JsonLines(run.out).size(), c.objects);
        EXPECT_TRUE(Contains(run.err, dir.File(c.file) + c.message)) << run.err;
    }
}

TEST_F(ConvertToolTest, EveryProgramAnswersHelpVersionAndNamesAnUnknownOption) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    for (const char* program : {"varnok", "varnok-convert", "varnok-dump", "varnok-headsim", "varnok-sensorsim"}) {
        SCOPED_TRACE(program);
        if (!VARNOK_WINDOW_PROGRAM_BUILT && std::string(program) == "varnok") continue;  // a tree without Qt
        const ToolRun help = RunTool(program, {"--help"}, dir);
        EXPECT_EQ(help.status, 0);
        // "sage: " matches the usage heading whether it begins with a capital or not.
        EXPECT_TRUE(Contains(help.out, "sage: ")) << help.out;
        EXPECT_EQ(help.err, "");
        const ToolRun version = RunTool(program, {"--version"}, dir);
        EXPECT_EQ(version.status, 0);
        // The version line is exactly the program name, a space and the build's version.
        EXPECT_EQ(version.out, std::string(program) + " " + VARNOK_VERSION + "\n");
        const ToolRun unknown = RunTool(program, {"--bogus"}, dir);
        EXPECT_EQ(unknown.status, 2);
        EXPECT_EQ(unknown.out, "") << "usage errors go to standard error";
        EXPECT_TRUE(Contains(unknown.err, "--bogus")) << unknown.err;
        EXPECT_TRUE(Contains(unknown.err, "unknown option")) << unknown.err;
    }
}


// A FIFO under a recording's name: every program says so and ends, none waits
// in open() for a writer that never comes.
TEST_F(ConvertToolTest, AFifoNamedLikeARecordingHangsNoProgram) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ::setenv("XDG_CONFIG_HOME", dir.File("config").c_str(), 1);
    const std::string fifo = dir.File("line.qgk");
    // A FIFO opened for reading would block until a writer opened it; none ever does in this test.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    const struct {
        const char* program;
        std::vector<std::string> args;
    } cases[] = {
        {"varnok-dump", {fifo}},
        {"varnok-convert", {"--s7p", "--no-progress", fifo}},
        {"varnok", {fifo}},
        {"varnok", {fifo, "/p"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.program) + " " + c.args.back());
        if (!VARNOK_WINDOW_PROGRAM_BUILT && std::string(c.program) == "varnok") continue;
        const pid_t pid = SpawnTool(c.program, c.args, dir);
        ASSERT_GT(pid, 0);
        int status = 0;
        bool ended = false;
        // Polls up to 3000 times, 10 ms apart, for 30 s in all.
        for (int i = 0; i < 3000 && !ended; ++i) {
            ended = ::waitpid(pid, &status, WNOHANG) == pid;
            if (!ended) ::usleep(10000);
        }
        if (!ended) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
        }
        ASSERT_TRUE(ended) << "still waiting after 30 s";
        // The program must end by itself with a non-zero status.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 0);
        // The varnok cases run one after the other and share one .err file, which each run
        // overwrites.
        const std::string err = ReadText(dir.File(std::string(c.program) + ".err"));
        EXPECT_TRUE(Contains(err, "not a regular file")) << err;
    }
}

}  // namespace
}  // namespace varnok
