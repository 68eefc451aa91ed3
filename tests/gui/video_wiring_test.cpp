// The Video menu in the running program: the camera window opened from the
// menu, frames recorded with live pings from the simulator and shown again in
// playback, and a program without any camera that records and plays back as
// usual.

#include <QAction>
#include <QColor>
#include <QImage>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>

#include "core/byte_order.h"
#include "engine/data_source.h"
#include "gui_test_support.h"
#include "formats/qgk_record.h"
#include "ui/child_windows.h"
#include "ui/menus.h"
#include "ui/playback_driver.h"
#include "ui/video_capture.h"
#include "ui/video_window.h"

namespace varnok {
namespace {

using guitest::GuiRun;
using guitest::WaitUntil;

const char* kCleanProcessing = "ProcessingMode=0\nGainEqualization=0\nAvgFilter=0\nProfilePointDetection=0\n";

// Sets an environment variable for the life of the object.
class ScopedVariable {
public:
    ScopedVariable(const char* name, const char* value) : name_(name) {
        if (value) setenv(name, value, 1);
        else unsetenv(name);
    }
    ~ScopedVariable() { unsetenv(name_); }

private:
    const char* name_;
};

// A 24-bit BMP reader of these tests' own, independent of the program's writer
// and of Qt's reader: the file and information headers, then rows from the
// bottom padded to four bytes.
struct Bitmap {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;  // rows from the top
    QColor At(int x, int y) const {
        const uint8_t* p = rgb.data() + (size_t(y) * size_t(width) + size_t(x)) * 3;
        return QColor(p[0], p[1], p[2]);
    }
};

std::optional<Bitmap> ReadBitmap(const std::vector<uint8_t>& b) {
    const auto u16 = [&](size_t at) { return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8; };
    const auto u32 = [&](size_t at) { return u16(at) | u16(at + 2) << 16; };
    if (b.size() < 54 || b[0] != 'B' || b[1] != 'M' || u32(2) != b.size()) return std::nullopt;
    if (u32(14) != 40 || u16(26) != 1 || u16(28) != 24 || u32(30) != 0) return std::nullopt;
    const int32_t width = int32_t(u32(18)), height = int32_t(u32(22));
    const size_t offset = u32(10);
    if (width <= 0 || height <= 0 || width > 10000 || height > 10000 || offset < 54) return std::nullopt;
    const size_t row = (size_t(width) * 3 + 3) / 4 * 4;
    if (offset + row * size_t(height) != b.size()) return std::nullopt;
    Bitmap bitmap{width, height, std::vector<uint8_t>(size_t(width) * size_t(height) * 3)};
    for (int y = 0; y < height; ++y) {
        const uint8_t* in = b.data() + offset + row * size_t(height - 1 - y);
        uint8_t* out = bitmap.rgb.data() + size_t(y) * size_t(width) * 3;
        for (int x = 0; x < width; ++x) {
            out[3 * x] = in[3 * x + 2];
            out[3 * x + 1] = in[3 * x + 1];
            out[3 * x + 2] = in[3 * x];
        }
    }
    return bitmap;
}

// The records of a .QGK file: whether each announces a frame, the frame's
// announced length, the recorded ping period and the frame stored behind it.
struct Record {
    bool announced = false;
    uint32_t announcedLength = 0;
    float periodSeconds = 0;
    std::vector<uint8_t> frame;
};
struct WalkedFile {
    std::vector<Record> records;
    bool whole = false;  // nothing left over after the last record
};

WalkedFile Walk(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> file{std::istreambuf_iterator<char>(in), {}};
    WalkedFile walked;
    size_t at = 0;
    while (at + kHeaderBlockLength <= file.size() && file[at] == 'Q' && file[at + 1] == 'G' && file[at + 2] == 'K') {
        Record r;
        r.announced = (file[at + qgk::RecordFlags] & kRecordFlagVideoFrame) != 0;
        r.announcedLength = bytes::GetU32LE(file, at + qgk::VideoFrameLength);
        r.periodSeconds = bytes::GetF32LE(file, at + qgk::PingPeriod);
        const uint32_t length = bytes::GetU32LE(file, at + qgk::RecordLength);
        if (length < uint32_t(kHeaderBlockLength) || at + length > file.size()) break;
        at += length;
        if (at + 6 <= file.size() && file[at] == 'B' && file[at + 1] == 'M') {
            const size_t n = bytes::GetU32LE(file, at + 2);
            if (n < 54 || at + n > file.size()) break;
            r.frame.assign(file.begin() + long(at), file.begin() + long(at + n));
            at += n;
        }
        walked.records.push_back(std::move(r));
    }
    walked.whole = at == file.size();
    return walked;
}

// Records between two frames at `rate` frames per second for a ping period
// recorded in whole milliseconds: one over rate x period, rounded, 1 to 100.
int FrameSpacing(float rate, float periodSeconds) {
    const long ms = std::lround(double(periodSeconds) * 1000.0);
    const double p = ms < 1 ? 0.001 : double(ms) * 0.001;
    const double w = 1.0 / (double(rate) * p) + 0.5;
    return w < 1.0 ? 1 : w >= 100.0 ? 100 : int(w);
}

bool Greyish(QColor c) {
    return c.red() > 150 && std::abs(c.red() - c.green()) < 20 && std::abs(c.red() - c.blue()) < 20;
}

QWidget* TopLevelTitled(const QString& title) {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->windowTitle() == title) return w;
    return nullptr;
}

bool VideoItemsEnabled(GuiRun& run, bool enabled) {
    emit run.window->menus().Opening();
    bool all = true;
    for (int id : {cmd::RecordVideo, cmd::VideoFormat, cmd::VideoRate})
        all = all && run.window->menus().Action(id)->isEnabled() == enabled;
    return all;
}

// Records `records` live pings through "&Record Start..." and returns the file.
std::string RecordLive(GuiRun& run, int records) {
    run.window->RunCommand(15);
    const std::string file = run.Locked([](SonarState& s) { return s.recording.recorder.RecordingFileName; });
    const long start = run.PingsDecoded();
    WaitUntil([&] { return run.PingsDecoded() >= start + records; }, 30000);
    run.window->RunCommand(15);
    return file;
}

int VideoPlaybackRequested(GuiRun& run) {
    return run.Locked([](SonarState& s) { return s.recording.video.VideoPlaybackRequested; });
}

// Pings of about 50 ms: each of the ping's packets leaves the simulator in two
// pieces with a pause between them.
void PaceTo50Ms(headsim::Config& config) {
    config.faults.trickleBytes = 4400;
    config.faults.trickleDelayMs = 5;
}

TEST(VideoWiring, TheCameraFromTheMenuIsRecordedWithLivePingsAndShownInPlayback) {
    ScopedVariable source(kVideoSourceVariable, "videotestsrc");
    GuiRun run(std::string("DisplayType=0\nRange=2\nAutoFilename=1\nRecordVideo=1\nRecordVideoRate=5.0\n") +
                   kCleanProcessing,
               true, 3.0, PaceTo50Ms);
    run.Start();
    ASSERT_TRUE(run.WaitForPings(2, 20000));
    EXPECT_TRUE(VideoItemsEnabled(run, false)) << "no capture window yet";

    run.window->RunCommand(170);  // Open Video Window
    VideoWindow* window = run.window->video().CaptureWindow();
    ASSERT_NE(window, nullptr);
    if (run.Locked([](SonarState& s) { return s.recording.video.VideoConnected; }) != 1)
        GTEST_SKIP() << "GStreamer's videotestsrc is not available";
    EXPECT_EQ(window->windowTitle(), QString("Video"));
    const QRect main = run.window->frameGeometry();
    const QRect outer = window->frameGeometry();
    EXPECT_EQ(outer.size(), QSize(326, 265));
    // The picture's right end 4 pixels left of the main window's right edge.
    EXPECT_EQ(outer.x() + 320, main.x() + main.width() - 4);
    EXPECT_EQ(outer.y() + 240, main.y() + main.height() - SizingFrameHeight(run.window.get()));
    EXPECT_TRUE(VideoItemsEnabled(run, true));

    const std::string file = RecordLive(run, 40);
    ASSERT_FALSE(file.empty());
    const WalkedFile walked = Walk(file);
    ASSERT_TRUE(walked.whole);
    ASSERT_GE(walked.records.size(), 40u);
    // Each record carries a frame when the records since the last frame reach
    // the spacing for the ping period measured with it.
    int counter = 0, frames = 0;
    for (size_t i = 0; i < walked.records.size(); ++i) {
        const Record& r = walked.records[i];
        const int spacing = FrameSpacing(5.0f, r.periodSeconds);
        const bool carries = ++counter >= spacing;
        if (carries) counter = 0;
        ASSERT_EQ(r.announced, carries) << "record " << i + 1 << ", period " << r.periodSeconds;
        ASSERT_EQ(!r.frame.empty(), carries) << "record " << i + 1;
        if (!carries) continue;
        ++frames;
        EXPECT_EQ(r.announcedLength, r.frame.size());
        const auto bitmap = ReadBitmap(r.frame);
        ASSERT_TRUE(bitmap) << "record " << i + 1;
        EXPECT_EQ(bitmap->width, 320);
        EXPECT_EQ(bitmap->height, 240);
        EXPECT_TRUE(Greyish(bitmap->At(5, 5))) << "the test picture's bars start light grey at the top";
    }
    EXPECT_GE(frames, 5);
    // The simulator is paced to pings of about 50 ms, where a frame follows every
    // fourth record; a busy machine adds its own time, so the spacing above is
    // checked against the period measured with each record rather than assumed.

    // Playback: the capture window goes with the switch, the recorded frames show.
    run.openAnswers.push_back({file});
    run.window->RunCommand(2);  // Data From File
    EXPECT_EQ(run.window->video().CaptureWindow(), nullptr);
    EXPECT_TRUE(VideoItemsEnabled(run, false));
    auto& children = run.window->children();
    ASSERT_TRUE(WaitUntil([&] { return children.IsShown(ChildWindow::VideoPlayback); }, 20000));
    QWidget* playback = TopLevelTitled("Video Playback");
    ASSERT_NE(playback, nullptr);
    EXPECT_EQ(playback->frameGeometry().size(), QSize(320, 240));
    guitest::Pump(100);
    EXPECT_TRUE(Greyish(playback->grab().toImage().pixelColor(5, 5)));

    // Its close box: no frames for the rest of the file, until the menu asks again.
    playback->close();
    EXPECT_EQ(VideoPlaybackRequested(run), 0);
    const int played = run.window->playback().RecordsPlayed();
    ASSERT_TRUE(WaitUntil([&] { return run.window->playback().RecordsPlayed() >= played + 12; }, 20000));
    EXPECT_FALSE(children.IsShown(ChildWindow::VideoPlayback));
    run.window->RunCommand(170);
    EXPECT_EQ(VideoPlaybackRequested(run), 1);
    EXPECT_EQ(run.window->video().CaptureWindow(), nullptr) << "no camera in playback";
    EXPECT_TRUE(WaitUntil([&] { return children.IsShown(ChildWindow::VideoPlayback); }, 20000));
}

TEST(VideoWiring, WithoutAnyCameraTheProgramStartsRecordsAndPlaysBack) {
    ScopedVariable source(kVideoSourceVariable, nullptr);
    GuiRun run(std::string("DisplayType=0\nRange=2\nAutoFilename=1\nRecordVideo=1\nRecordVideoRate=20.0\n") +
                   kCleanProcessing,
               true, 3.0);
    run.window->video().SetDeviceDirectory(run.dir);  // no video<i> there
    run.Start();
    ASSERT_TRUE(run.WaitForPings(2, 20000));
    run.window->RunCommand(170);
    ASSERT_NE(run.window->video().CaptureWindow(), nullptr) << "the window opens without a driver";
    EXPECT_EQ(run.Locked([](SonarState& s) { return s.recording.video.VideoConnected; }), 0);
    EXPECT_TRUE(VideoItemsEnabled(run, false));

    const std::string file = RecordLive(run, 10);
    const WalkedFile walked = Walk(file);
    EXPECT_TRUE(walked.whole);
    ASSERT_GE(walked.records.size(), 10u);
    for (const Record& r : walked.records) {
        EXPECT_FALSE(r.announced);
        EXPECT_TRUE(r.frame.empty());
    }

    run.openAnswers.push_back({file});
    run.window->RunCommand(2);
    EXPECT_TRUE(WaitUntil([&] { return run.window->playback().RecordsPlayed() >= int(walked.records.size()) + 2; },
                          20000))
        << "playback wraps around the file";
    EXPECT_FALSE(run.window->children().IsShown(ChildWindow::VideoPlayback));
    EXPECT_TRUE(run.Messages().empty());
}

}  // namespace
}  // namespace varnok
