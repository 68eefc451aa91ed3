// The camera on GStreamer (videotestsrc stands in for the device), the "Video"
// window, frames in recordings and their display in playback.

#include <gtest/gtest.h>

#include <QApplication>
#include <QBuffer>
#include <QImage>
#include <QListWidget>
#include <QPainter>
#include <QThread>
#include <QWidget>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/byte_order.h"
#include "state/sonar_state.h"
#include "engine/playback.h"
#include "formats/qgk_record.h"
#include "engine/recorder.h"
#include "tests/support/qgk_test_support.h"
#include "ui/video_capture.h"
#include "ui/video_format_dialog.h"
#include "ui/video_window.h"

namespace varnok {
namespace {

using testing_qgk::LiveFixture;
using testing_qgk::ReadBytes;
using testing_qgk::TempDir;

// Waits for a condition while the event loop runs; a deadline, not a speed test.
bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit = std::chrono::seconds(15)) {
    // The deadline is fixed once. A condition that is already true returns at once, without
    // running the event loop.
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        // Events are handled for up to 10 ms and then the thread sleeps 5 ms, so queued signals
        // and timers reach their receivers between checks.
        QApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(5);
    }
    return true;
}

// Qt's own BMP reader is an independent check that the program's frames can be read by other
// software. It gives a null image when it cannot read the data.
QImage ReadWithQt(const std::vector<uint8_t>& bmp) {
    return QImage::fromData(bmp.data(), int(bmp.size()), "BMP");
}

// A test picture whose every pixel differs from its neighbours, as BGR rows.
struct Picture {
    int width, height;
    // The stride may exceed width*3. The extra bytes at the end of each row are filled with 0xEE
    // and must never show up in an image.
    size_t stride;
    std::vector<uint8_t> bgr;
    // Pixels are stored blue, green, red, so the bytes are read in reverse to build the QColor.
    QColor At(int x, int y) const {
        const uint8_t* p = bgr.data() + stride * size_t(y) + size_t(x) * 3;
        return QColor(p[2], p[1], p[0]);
    }
};

// Each channel depends differently on x and y, and uint8_t wraps values modulo 256. For example,
// at x=2, y=1: blue = 14+13 = 27, green = 7, red = 7. Swapped channels, mirrored rows or shifted
// columns therefore change the colour.
Picture MakePicture(int width, int height, size_t extraStride = 0) {
    Picture p{width, height, size_t(width) * 3 + extraStride, {}};
    p.bgr.assign(p.stride * size_t(height), 0xEE);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            uint8_t* px = p.bgr.data() + p.stride * size_t(y) + size_t(x) * 3;
            px[0] = uint8_t(x * 7 + y * 13);  // blue
            px[1] = uint8_t(x * 3 + 1);  // green
            px[2] = uint8_t(y * 5 + 2);  // red
        }
    return p;
}

// The sizes are asserted first so that pixelColor is never called outside the image. Then about 16
// columns and 16 rows are sampled: width 320 gives stepX = 20, and width 5 gives max(1, 0) = 1, so
// every column.
void ExpectSamePixels(const QImage& image, const Picture& p, const std::string& what) {
    ASSERT_EQ(image.width(), p.width) << what;
    ASSERT_EQ(image.height(), p.height) << what;
    const int stepX = std::max(1, p.width / 16), stepY = std::max(1, p.height / 16);
    for (int y = 0; y < p.height; y += stepY)
        for (int x = 0; x < p.width; x += stepX)
            ASSERT_EQ(image.pixelColor(x, y), p.At(x, y)) << what << " at " << x << "," << y;
    // The stepping can miss the last pixel (with step 20 the columns stop at 300 of 320), so the
    // bottom-right corner is checked on its own.
    ASSERT_EQ(image.pixelColor(p.width - 1, p.height - 1), p.At(p.width - 1, p.height - 1)) << what;
}

TEST(VideoBmp, FramesAreBottomUp24BitImagesThatOtherReadersRead) {
    struct Case {
        int width, height;
        size_t extraStride;
    } cases[] = {{1, 1, 0}, {3, 2, 0}, {4, 4, 0}, {5, 3, 2}, {320, 240, 0}, {33, 17, 5}};
    for (const auto& c : cases) {
        const std::string what = std::to_string(c.width) + "x" + std::to_string(c.height);
        const Picture p = MakePicture(c.width, c.height, c.extraStride);
        const auto bmp = MakeBmpImage(c.width, c.height, p.bgr, p.stride);
        // BMP rows are padded to a multiple of 4 bytes. Width 5 gives 15 bytes, and (15+3)/4*4 =
        // 16. Width 1 gives 4. Width 320 gives 960, with no padding.
        const size_t paddedRow = (size_t(c.width) * 3 + 3) / 4 * 4;
        // 54 bytes are the 14-byte file header plus the 40-byte information header. A 5x3 image is
        // 54 + 16*3 = 102 bytes.
        ASSERT_EQ(bmp.size(), 54 + paddedRow * size_t(c.height)) << what;
        EXPECT_EQ(bmp[0], 'B');
        EXPECT_EQ(bmp[1], 'M');
        // These are the standard BMP header fields: file size at 2, reserved at 6, pixel offset at
        // 10, header size at 14, width at 18, height at 22, planes at 26, bits per pixel at 28,
        // compression at 30 (0 means uncompressed) and pixel data size at 34.
        EXPECT_EQ(bytes::GetU32LE(bmp, 2), bmp.size()) << what;
        EXPECT_EQ(bytes::GetU32LE(bmp, 6), 0u);
        EXPECT_EQ(bytes::GetU32LE(bmp, 10), 54u);
        EXPECT_EQ(bytes::GetU32LE(bmp, 14), 40u);
        EXPECT_EQ(bytes::GetI32LE(bmp, 18), c.width);
        EXPECT_EQ(bytes::GetI32LE(bmp, 22), c.height) << "positive height: rows from the bottom";
        EXPECT_EQ(bytes::GetU16LE(bmp, 26), 1);
        EXPECT_EQ(bytes::GetU16LE(bmp, 28), 24);
        EXPECT_EQ(bytes::GetU32LE(bmp, 30), 0u);
        EXPECT_EQ(bytes::GetU32LE(bmp, 34), paddedRow * size_t(c.height)) << what;
        // The first stored row is the bottom one.
        EXPECT_EQ(bmp[54 + 2], p.At(0, c.height - 1).red()) << what;

        // Both readers must give the same pixels, so the row padding and any input stride padding
        // are dropped correctly.
        ExpectSamePixels(ReadWithQt(bmp), p, "Qt reader " + what);
        ExpectSamePixels(DecodeBmpFrame(bmp), p, "DecodeBmpFrame " + what);
        EXPECT_EQ(BmpFrameSize(bmp), QSize(c.width, c.height)) << what;
    }
}

// MakeBmpImage gives an empty result whenever the size and the bytes disagree. The 4x3 picture has
// 36 bytes with rows of 12. A stride of 11 is shorter than a row, 35 bytes is one short of three
// rows, and width 20000 would need 60000 bytes per row.
TEST(VideoBmp, PixelsThatDoNotFitTheSizeGiveNoImage) {
    const Picture p = MakePicture(4, 3);
    struct Case {
        const char* what;
        int width, height;
        size_t stride, bytes;
    } cases[] = {
        {"no width", 0, 3, 12, 36},       {"negative height", 4, -3, 12, 36}, {"stride below a row", 4, 3, 11, 36},
        {"one byte short", 4, 3, 12, 35}, {"huge width", 20000, 1, 60000, 36},
    };
    // first() trims the span to the byte count of the case but never beyond the 36 bytes that
    // exist.
    for (const auto& c : cases)
        EXPECT_TRUE(MakeBmpImage(c.width, c.height, std::span(p.bgr).first(std::min(c.bytes, p.bgr.size())), c.stride)
                        .empty())
            << c.what;
}

// The good frame is 102 bytes: 54 bytes of headers and 3 rows of 15 pixel bytes, each padded to
// 16.
TEST(VideoBmp, DamagedRecordedFramesAreRefusedNotTrusted) {
    const Picture p = MakePicture(5, 3);  // rows of 15 bytes padded to 16
    const auto good = MakeBmpImage(5, 3, p.bgr, p.stride);
    // The undamaged frame must decode, or every "false" below would prove nothing.
    ASSERT_FALSE(DecodeBmpFrame(good).isNull());
    struct Case {
        const char* what;
        std::function<void(std::vector<uint8_t>&)> damage;
        bool decodes;
    } cases[] = {
        {"last row without its padding", [](auto& b) { b.pop_back(); }, true},
        {"last row cut", [](auto& b) { b.erase(b.end() - 2, b.end()); }, false},
        {"headers cut", [](auto& b) { b.erase(b.begin() + 53, b.end()); }, false},
        {"empty", [](auto& b) { b.clear(); }, false},
        {"no signature", [](auto& b) { b[1] = 'N'; }, false},
        {"8 bits per pixel", [](auto& b) { bytes::PutU16LE(b, 28, 8); }, false},
        {"compressed", [](auto& b) { bytes::PutU32LE(b, 30, 1); }, false},
        {"no planes", [](auto& b) { bytes::PutU16LE(b, 26, 0); }, false},
        {"width 0", [](auto& b) { bytes::PutI32LE(b, 18, 0); }, false},
        {"negative width", [](auto& b) { bytes::PutI32LE(b, 18, -5); }, false},
        {"height 0", [](auto& b) { bytes::PutI32LE(b, 22, 0); }, false},
        {"height beyond the pixels", [](auto& b) { bytes::PutI32LE(b, 22, 4); }, false},
        {"height far beyond", [](auto& b) { bytes::PutI32LE(b, 22, 0x7FFFFFFF); }, false},
        {"pixels behind the end", [](auto& b) { bytes::PutU32LE(b, 10, 0xFFFFFFF0u); }, false},
        {"pixels inside the headers", [](auto& b) { bytes::PutU32LE(b, 10, 20); }, false},
        {"short information header", [](auto& b) { bytes::PutU32LE(b, 14, 12); }, false},
    };
    // Every case damages its own copy of the good frame, so the damages do not add up.
    for (const auto& c : cases) {
        auto frame = good;
        c.damage(frame);
        // Dropping one byte removes only the padding of the last row, and its 15 pixel bytes
        // remain, so that frame still decodes. Dropping two bytes cuts into pixels and must fail.
        // So must 53 bytes, one short of the headers.
        EXPECT_EQ(!DecodeBmpFrame(frame).isNull(), c.decodes) << c.what;
    }

    // A frame stored from the top (negative height) is shown the right way up.
    auto topDown = good;
    // A negative height means rows are stored top first. The first stored row, the picture's
    // bottom row y=2, must then appear at the top.
    bytes::PutI32LE(topDown, 22, -3);
    const QImage flipped = DecodeBmpFrame(topDown);
    ASSERT_EQ(flipped.size(), QSize(5, 3));
    EXPECT_EQ(flipped.pixelColor(0, 0), p.At(0, 2));
    EXPECT_EQ(flipped.pixelColor(4, 2), p.At(4, 0));
}

// ListVideoFormats reads a GStreamer caps string. It adds one entry for each fixed width and
// height and each raw pixel format. Frame rates do not count, so duplicates are merged. image/jpeg
// is listed as MJPEG, while h264, sizes given as ranges, EMPTY and unreadable text give nothing.
TEST(VideoFormats, TheDialogListsFixedSizesItCanDecode) {
    struct Case {
        const char* what;
        const char* caps;
        std::vector<std::string> listed;
    } cases[] = {
        {"a webcam",
         "video/x-raw, format=(string)YUY2, width=(int)640, height=(int)480, framerate=(fraction)30/1; "
         "video/x-raw, format=(string)YUY2, width=(int)320, height=(int)240, framerate=(fraction){ 30/1, 15/1 }; "
         "image/jpeg, width=(int)1280, height=(int)720, framerate=(fraction)30/1",
         {"640 x 480  YUY2", "320 x 240  YUY2", "1280 x 720  MJPEG"}},
        {"frame rates do not make new formats",
         "video/x-raw, format=YUY2, width=640, height=480, framerate=30/1; "
         "video/x-raw, format=YUY2, width=640, height=480, framerate=15/1",
         {"640 x 480  YUY2"}},
        {"lists of pixel formats",
         "video/x-raw, format=(string){ NV12, YUY2 }, width=(int)160, height=(int)120",
         {"160 x 120  NV12", "160 x 120  YUY2"}},
        {"compressed streams it cannot decode are left out",
         "video/x-h264, width=(int)1920, height=(int)1080; video/x-raw, format=GRAY8, width=(int)8, height=(int)8",
         {"8 x 8  GRAY8"}},
        {"sizes given as ranges are left out",
         "video/x-raw, format=(string)I420, width=(int)[ 1, 2147483647 ], height=(int)[ 1, 2147483647 ]",
         {}},
        {"nothing offered", "EMPTY", {}},
        {"text that is not caps", "this is ; not = caps ((", {}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> listed;
        // A description reads "W x H", two spaces, then the format name.
        for (const auto& f : ListVideoFormats(c.caps)) listed.push_back(f.Description());
        EXPECT_EQ(listed, c.listed) << c.what;
    }
}

// All three video items are enabled only when run mode is 0, a window exists and the driver
// reports its status. Run mode 1 turns them off even when the other two hold.
TEST(VideoMenu, ItemsNeedALiveWindowWhoseDriverReportsItsStatus) {
    struct Case {
        int runMode;
        bool window, status, enabled;
    } cases[] = {
        {0, true, true, true}, {0, true, false, false}, {0, false, false, false}, {1, true, true, false},
    };
    for (const auto& c : cases) {
        const auto m = VideoMenuState(c.runMode, c.window, c.status);
        EXPECT_EQ(m.RecordVideoEnable, c.enabled) << c.runMode << c.window << c.status;
        EXPECT_EQ(m.ChangeVideoFormat, c.enabled);
        EXPECT_EQ(m.VideoRecordingRate, c.enabled);
    }
}

// Everything that needs windows: an offscreen application, a main window of the
// program's size, and a state with a recording host.
class VideoWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The last argument 0 keeps a platform already set in the environment. The source variable
        // is cleared so a source chosen by one test cannot reach the next.
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        unsetenv(kVideoSourceVariable);
        // QApplication keeps references to argc and argv, so they are static members that outlive
        // every application created here.
        app_ = std::make_unique<QApplication>(argc_, argv_);
        main_ = std::make_unique<QWidget>();
        main_->setWindowTitle("Varnok Multibeam Sonar");
        // The video window's corner placement is computed from this window's screen rectangle.
        main_->setGeometry(120, 40, 1034, 778);
        main_->show();
        // Events are processed once so the main window is shown before any placement is read from
        // it.
        QApplication::processEvents();
    }
    // The controller goes first, then the main window and then the application. This is because
    // widgets must be destroyed before the QApplication they belong to.
    void TearDown() override {
        controller_.reset();
        main_.reset();
        app_.reset();
        unsetenv(kVideoSourceVariable);
    }

    // Each call replaces any earlier controller. Tests that need no camera pass an empty or fake
    // device directory instead of /dev.
    VideoController& Controller(const std::string& deviceDirectory = "/dev") {
        controller_ = std::make_unique<VideoController>(main_.get(), *f.state, deviceDirectory);
        return *controller_;
    }

    // The latest camera frame as a BMP is taken under the state lock. The result is empty when no
    // frame is available.
    std::vector<uint8_t> Grab() {
        std::lock_guard lock(f.state->Lock);
        return f.state->recording.video.GrabVideoFrame();
    }

    // Records `count` pings through the recorder into video.qgk, as the pipeline
    // does it: under the state lock, with a measured ping period of 50 ms.
    void Record(int count, const std::function<void(int)>& afterEach = {}) {
        // The lock is held only while one record is written. afterEach runs without it, so it can
        // query the camera without holding the state.
        for (int i = 0; i < count; ++i) {
            {
                std::lock_guard lock(f.state->Lock);
                WriteRecord(*f.state, uint32_t(i));
            }
            if (afterEach) afterEach(i);
        }
    }

    void StartRecordingVideo() {
        // With AutoFilename off, the file name comes from the host's save-file answer, so the
        // recording lands in video.qgk in the temporary folder. With 5 frames/s and a 50 ms ping
        // period, a frame follows every fourth record.
        f.state->settings.AutoFilename = 0;
        f.state->settings.RecordVideo = 1;
        f.state->settings.RecordVideoRate = 5.0f;
        f.state->timing.MeasuredPeriodMs = 50;
        f.host.saveFileAnswers = {dir.File("video.qgk")};
        StartRecording(*f.state);
        ASSERT_TRUE(f.state->recording.recorder.RecordingOn);
    }

    QRect Main() const { return MainWindowScreenRect(main_.get()); }
    int Right() const { return Main().x() + Main().width(); }
    int Bottom() const { return Main().y() + Main().height(); }

    // The program name is a writable char array because QApplication takes char** arguments.
    static inline int argc_ = 1;
    static inline char name_[] = "gui_tests";
    static inline char* argv_[] = {name_, nullptr};
    std::unique_ptr<QApplication> app_;
    std::unique_ptr<QWidget> main_;
    TempDir dir;
    // dir is declared before f, so its path exists when the fixture is built from it.
    LiveFixture f{dir.Path()};
    std::unique_ptr<VideoController> controller_;
};

// Records of a .QGK file and the frame behind each (empty when none follows).
struct WalkedFile {
    // There is one entry per record. announced holds the video-frame flag of the header, and
    // announcedLengths holds its frame-length field. frames holds the BMP bytes found right after
    // the record. end is where the walk stopped, which equals the file size when every byte was
    // accounted for.
    std::vector<bool> announced;
    std::vector<std::vector<uint8_t>> frames;
    std::vector<uint32_t> announcedLengths;
    size_t end = 0;
};

WalkedFile Walk(const std::vector<uint8_t>& file) {
    WalkedFile w;
    size_t at = 0;
    // The walk goes on only while a whole header fits and starts with "QGK". Any other byte stops
    // it, leaving end before the file's end.
    while (at + kHeaderBlockLength <= file.size() && file[at] == 'Q' && file[at + 1] == 'G' && file[at + 2] == 'K') {
        w.announced.push_back((file[at + qgk::RecordFlags] & kRecordFlagVideoFrame) != 0);
        w.announcedLengths.push_back(bytes::GetU32LE(file, at + qgk::VideoFrameLength));
        // RecordLength moves the walk past the record, to where a frame would start.
        at += bytes::GetU32LE(file, at + qgk::RecordLength);
        std::vector<uint8_t> frame;
        // Six bytes are needed to read "BM" and the 4-byte total size at offset 2. That size is
        // then used to skip the frame.
        if (at + 6 <= file.size() && file[at] == 'B' && file[at + 1] == 'M') {
            const size_t n = bytes::GetU32LE(file, at + 2);
            // A frame that runs past the end of the file stops the walk at the frame's start, so a
            // comparison of end with the file size fails.
            if (at + n > file.size()) break;
            frame.assign(file.begin() + long(at), file.begin() + long(at + n));
            at += n;
        }
        w.frames.push_back(std::move(frame));
    }
    w.end = at;
    return w;
}

// A pixel counts as light grey when red is above 150 and green and blue are within 20 of it. This
// is used to recognise the top-left colour bar of the test picture.
bool Greyish(QColor c) {
    return c.red() > 150 && std::abs(c.red() - c.green()) < 20 && std::abs(c.red() - c.blue()) < 20;
}

TEST_F(VideoWindowTest, A320By240CameraOpensInTheMainWindowsCornerAndHandsOverBmpFrames) {
    // The test source is used in place of a device, and by default it delivers 320 by 240.
    setenv(kVideoSourceVariable, "videotestsrc", 1);
    VideoController& video = Controller();
    video.OpenVideoWindow();
    VideoWindow* window = video.CaptureWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->windowTitle(), QString("Video"));
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(f.state->recording.video.VideoConnected, 1);
    EXPECT_EQ(video.VideoDriverIndex(), 0);
    EXPECT_EQ(f.state->recording.video.VideoFrameWidth, 320);
    EXPECT_EQ(f.state->recording.video.VideoFrameHeight, 240);

    const QRect outer = window->frameGeometry();
    // The outer frame adds 6 pixels in width and 25 in height to the 320 by 240 picture.
    EXPECT_EQ(outer.size(), QSize(326, 265));
    // x = right - width - 4: the picture's right end 4 pixels left of the main window's edge.
    EXPECT_EQ(outer.x() + 320, Right() - 4);
    // The window's bottom sits the sizing frame's height above the main window's bottom.
    EXPECT_EQ(outer.y(), Bottom() - 240 - SizingFrameHeight(main_.get()));

    const auto menu = video.MenuState();
    EXPECT_TRUE(menu.RecordVideoEnable && menu.ChangeVideoFormat && menu.VideoRecordingRate);

    // The preview draws the camera picture (the colour bars start light grey at the top left).
    ASSERT_TRUE(WaitFor([&] { return window->FramesShown() >= 2; }));
    EXPECT_TRUE(Greyish(window->grab().toImage().pixelColor(5, 5)));

    const auto bmp = Grab();
    ASSERT_FALSE(bmp.empty());
    EXPECT_EQ(bytes::GetU32LE(bmp, 2), bmp.size());
    // A row of 320 pixels is 960 bytes, already a multiple of 4, so there is no padding: 230400 +
    // 54 bytes.
    EXPECT_EQ(bmp.size(), 320u * 240u * 3u + 54u);
    EXPECT_EQ(bytes::GetU16LE(bmp, 28), 24);
    EXPECT_EQ(bytes::GetI32LE(bmp, 22), 240);
    const QImage frame = ReadWithQt(bmp);
    ASSERT_EQ(frame.size(), QSize(320, 240));
    // Bars on top, the dark blue-ish band at the bottom left: the picture is not upside down.
    EXPECT_TRUE(Greyish(frame.pixelColor(5, 5)));
    const QColor bottomLeft = frame.pixelColor(5, 235);
    EXPECT_GT(bottomLeft.blue(), bottomLeft.red() + 30);
    // DecodeBmpFrame returns BGR888 images, so Qt's decode is converted to that format before the
    // comparison.
    EXPECT_EQ(DecodeBmpFrame(bmp), frame.convertToFormat(QImage::Format_BGR888));
}

TEST_F(VideoWindowTest, ClosingTheWindowEndsTheConnectionAndReopeningReplacesIt) {
    setenv(kVideoSourceVariable, "videotestsrc", 1);
    VideoController& video = Controller();
    video.OpenVideoWindow();
    // QPointer becomes null when the widget is deleted. The deletion may be deferred, hence the
    // WaitFor below.
    QPointer<VideoWindow> first = video.CaptureWindow();
    ASSERT_TRUE(first);
    video.OpenVideoWindow();
    EXPECT_TRUE(WaitFor([&] { return first.isNull(); })) << "the old window is destroyed";
    ASSERT_NE(video.CaptureWindow(), nullptr);
    EXPECT_FALSE(Grab().empty());

    video.CaptureWindow()->close();  // its close box
    // Closing the window ends frame delivery. VideoConnected is kept at 1 until the next opening,
    // while the menu item is turned off.
    ASSERT_TRUE(WaitFor([&] { return video.CaptureWindow() == nullptr; }));
    EXPECT_TRUE(Grab().empty());
    EXPECT_EQ(f.state->recording.video.VideoConnected, 1) << "kept until the next opening";
    EXPECT_FALSE(video.MenuState().ChangeVideoFormat);

    // The data source changes and the program ends through CloseVideo; nothing left open.
    video.OpenVideoWindow();
    ASSERT_NE(video.CaptureWindow(), nullptr);
    // CloseVideo takes effect at once, with no event loop run, unlike the close box above.
    video.CloseVideo();
    EXPECT_EQ(video.CaptureWindow(), nullptr);
    EXPECT_TRUE(Grab().empty());
}

TEST_F(VideoWindowTest, RecordingCarriesAFrameAfterEveryFourthRecordAndPlaybackShowsIt) {
    setenv(kVideoSourceVariable, "videotestsrc", 1);
    Controller().OpenVideoWindow();
    ASSERT_EQ(f.state->recording.video.VideoConnected, 1);
    StartRecordingVideo();
    Record(12);
    StopRecording(*f.state, StopCause::User);

    const auto file = ReadBytes(dir.File("video.qgk"));
    const WalkedFile walked = Walk(file);
    ASSERT_EQ(walked.end, file.size());
    ASSERT_EQ(walked.announced.size(), 12u);
    for (size_t i = 0; i < 12; ++i) {
        // i counts from 0, so records 4, 8 and 12 are the ones followed by a frame.
        const bool carries = (i + 1) % 4 == 0;  // W = 1 / (5 frames/s x 0.05 s) = 4
        EXPECT_EQ(walked.announced[i], carries) << "record " << i + 1;
        ASSERT_EQ(!walked.frames[i].empty(), carries) << "record " << i + 1;
        if (!carries) continue;
        // The length announced in each header must equal the BMP's own size, so a reader can skip
        // the frame using the header alone.
        EXPECT_EQ(walked.announcedLengths[i], walked.frames[i].size());
        EXPECT_EQ(ReadWithQt(walked.frames[i]).size(), QSize(320, 240));
    }

    // Playback: the frame behind record 4 is read with record 5 and shows the window.
    LiveFixture reader;
    reader.state->settings.RunMode = 1;
    ASSERT_TRUE(OpenPlaybackFile(*reader.state, dir.File("video.qgk")));
    QWidget playback(main_.get(), Qt::Window);
    playback.setWindowTitle(kVideoPlaybackWindowTitle);
    playback.setGeometry(VideoPlaybackInitialGeometry(Main()));
    std::vector<PlaybackFrameAction> actions;
    // A frame is presented with the record read after it. Reading record 5 brings the frame behind
    // record 4, so the window is placed, shown and drawn. Record 9 only draws, since the window is
    // already up. The frame behind record 12 would need a thirteenth record, so the list ends with
    // None.
    for (int i = 0; i < 12; ++i) {
        ASSERT_EQ(ReadOneRecord(*reader.state).read, RecordRead::Play) << i;
        actions.push_back(PresentPlaybackFrame(&playback, main_.get(), *reader.state));
        if (i == 4) {
            EXPECT_TRUE(playback.isVisible());
            // Playback uses the same corner rule as the capture window: 4 pixels in from the right
            // and a sizing frame's height above the bottom.
            EXPECT_EQ(playback.frameGeometry(), QRect(Right() - 320 - 4, Bottom() - 240 - SizingFrameHeight(main_.get()),
                                                      320, 240));
        }
    }
    using A = PlaybackFrameAction;
    EXPECT_EQ(actions, (std::vector<A>{A::None, A::None, A::None, A::None, A::PlaceShowAndDraw, A::None, A::None,
                                       A::None, A::Draw, A::None, A::None, A::None}));
    // The painted RGB32 image is converted to BGR888 so it can be compared pixel for pixel with
    // the decoded frame.
    QImage painted(320, 240, QImage::Format_RGB32);
    {
        QPainter painter(&painted);
        PaintPlaybackFrame(painter, *reader.state);
    }
    EXPECT_EQ(painted.convertToFormat(QImage::Format_BGR888), DecodeBmpFrame(reader.state->recording.video.PlaybackFrame));
}

// This test starts with playback wanted but not yet shown. Once the close box is used, frames are
// skipped until Open Video Window is chosen during playback. A frame cut to 20 bytes, shorter than
// the headers, shows nothing. So does live operation.
TEST_F(VideoWindowTest, ClosedPlaybackWindowWaitsForOpenVideoWindowOrAnotherFile) {
    const Picture p = MakePicture(8, 6);
    VideoCapture& v = f.state->recording.video;
    f.state->settings.RunMode = 1;
    v.PlaybackFrame = MakeBmpImage(8, 6, p.bgr, p.stride);
    v.VideoPlaybackRequested = 1;
    v.VideoPlaybackShown = 0;
    using A = PlaybackFrameAction;
    struct Step {
        const char* what;
        std::function<void()> before;
        bool frameWithRecord;
        A action;
    } steps[] = {
        {"first frame", [] {}, true, A::PlaceShowAndDraw},
        {"next frame", [] {}, true, A::Draw},
        {"record without a frame", [] {}, false, A::None},
        {"closed by its close box", [&] { VideoPlaybackWindowClosed(*f.state); }, true, A::None},
        {"still closed", [] {}, true, A::None},
        {"Open Video Window in playback", [&] { Controller().OpenVideoWindow(); }, false, A::None},
        {"shown again at the next frame", [] {}, true, A::PlaceShowAndDraw},
        {"damaged frame", [&] { v.PlaybackFrame.resize(20); }, true, A::None},
        {"live operation", [&] { f.state->settings.RunMode = 0; }, true, A::None},
    };
    for (const auto& s : steps) {
        s.before();
        // This flag stands for whether the record just read brought a frame with it.
        v.PlaybackFrameAvailable = s.frameWithRecord;
        EXPECT_EQ(ShowPlaybackFrame(*f.state), s.action) << s.what;
    }
    // The step that chose Open Video Window during playback built the controller, but no capture
    // window came of it.
    EXPECT_EQ(controller_->CaptureWindow(), nullptr) << "no capture window in playback";
}

TEST_F(VideoWindowTest, AFailingSourceOpensTheWindowWithoutPreviewAndRecordsNoFrame) {
    const char* sources[] = {
        "nosuchelement",
        "videoconvert",  // not a source
        "udpsrc",  // a network source is never used
        "videotestsrc nosuchproperty=1",
        "videotestsrc pattern",
    };
    VideoController& video = Controller();
    // Each opening replaces the window left by the case before it, on the same controller.
    for (const char* source : sources) {
        setenv(kVideoSourceVariable, source, 1);
        video.OpenVideoWindow();
        VideoWindow* window = video.CaptureWindow();
        ASSERT_NE(window, nullptr) << source;
        EXPECT_TRUE(window->isVisible()) << source;
        EXPECT_EQ(window->windowTitle(), QString("Video"));
        EXPECT_FALSE(window->PreviewRunning()) << source;
        EXPECT_EQ(f.state->recording.video.VideoConnected, 0) << source;
        EXPECT_TRUE(Grab().empty()) << source;
        EXPECT_FALSE(video.MenuState().RecordVideoEnable) << source;
        EXPECT_TRUE(window->NoCameraShown()) << source;
        // No frame size known yet: room for the message, not a 6 by 25 sliver.
        EXPECT_EQ(window->frameGeometry().size(), QSize(246, 85)) << source;
    }

    // After a camera of 320 by 240 the window keeps the last known size.
    setenv(kVideoSourceVariable, "videotestsrc", 1);
    // After a 320 by 240 camera has been seen, a failed opening keeps that size instead of falling
    // back to the message size.
    video.OpenVideoWindow();
    ASSERT_EQ(f.state->recording.video.VideoConnected, 1);
    EXPECT_FALSE(video.CaptureWindow()->NoCameraShown());
    setenv(kVideoSourceVariable, "nosuchelement", 1);
    video.OpenVideoWindow();
    EXPECT_EQ(f.state->recording.video.VideoConnected, 0);
    EXPECT_EQ(video.CaptureWindow()->frameGeometry().size(), QSize(326, 265));

    // The recording starts while VideoConnected is 0, so no record may announce or carry a frame.
    StartRecordingVideo();
    Record(8);
    StopRecording(*f.state, StopCause::User);
    const auto file = ReadBytes(dir.File("video.qgk"));
    const WalkedFile walked = Walk(file);
    EXPECT_EQ(walked.end, file.size());
    EXPECT_EQ(walked.announced, std::vector<bool>(8, false));
}

TEST_F(VideoWindowTest, WithoutAnyDeviceTheRecordingStillWorks) {
    TempDir devices;  // no video<i> in it
    VideoController& video = Controller(devices.Path());
    video.OpenVideoWindow();
    ASSERT_NE(video.CaptureWindow(), nullptr);
    EXPECT_EQ(f.state->recording.video.VideoConnected, 0);
    EXPECT_TRUE(video.CaptureWindow()->NoCameraShown());
    // The message is drawn on the black window.
    const QImage shown = video.CaptureWindow()->grab().toImage();
    // The window is black apart from the message, so counting pixels with a grey value above 128
    // shows that text was drawn.
    int lit = 0;
    for (int y = 0; y < shown.height(); ++y)
        for (int x = 0; x < shown.width(); ++x) lit += qGray(shown.pixel(x, y)) > 128 ? 1 : 0;
    EXPECT_GT(lit, 20);
    EXPECT_FALSE(video.CaptureWindow()->PreviewRunning());
    EXPECT_TRUE(Grab().empty());

    StartRecordingVideo();
    Record(8);
    StopRecording(*f.state, StopCause::User);
    const auto file = ReadBytes(dir.File("video.qgk"));
    // The size is exactly eight times one fixed record length, so no frame bytes were written
    // between the records.
    EXPECT_EQ(file.size(), 8u * (36240u + 7168u));
    EXPECT_EQ(Walk(file).announced, std::vector<bool>(8, false));
}

TEST_F(VideoWindowTest, AFirstDriverThatRefusesLeavesTheCameraUnconnected) {
    // Two "drivers" that are no video devices: the first is tried and fails, the second is not tried.
    TempDir devices;
    // Each fake device is a one-byte file, so any attempt to open it as a camera fails.
    testing_qgk::WriteBytes(devices.File("video0"), {0});
    testing_qgk::WriteBytes(devices.File("video1"), {0});
    VideoController& video = Controller(devices.Path());
    video.OpenVideoWindow();
    ASSERT_NE(video.CaptureWindow(), nullptr);
    EXPECT_EQ(f.state->recording.video.VideoConnected, 0);
    EXPECT_TRUE(Grab().empty());
}

TEST_F(VideoWindowTest, ADeviceThatDisappearsMidRecordingLeavesWholeRecordsAndNoFrames) {
    // num-buffers makes the test source end on its own after 45 buffers, which looks like a device
    // vanishing.
    setenv(kVideoSourceVariable, "videotestsrc num-buffers=45", 1);  // ends after about 1.5 s
    VideoController& video = Controller();
    video.OpenVideoWindow();
    ASSERT_EQ(f.state->recording.video.VideoConnected, 1);
    StartRecordingVideo();

    VideoWindow* window = video.CaptureWindow();
    ASSERT_NE(window, nullptr);
    int recordsBeforeLoss = 0;
    // After each of the first four records, the callback checks whether the source is already
    // lost.
    Record(4, [&](int) { recordsBeforeLoss += window->Camera().SourceLost() ? 0 : 1; });
    ASSERT_TRUE(WaitFor([&] { return window->Camera().SourceLost(); }));
    EXPECT_TRUE(WaitFor([&] { return !window->PreviewRunning(); }));
    EXPECT_TRUE(Grab().empty());
    // Once the source is gone, the driver no longer reports a status.
    EXPECT_FALSE(video.StatusReadable());
    Record(8);
    StopRecording(*f.state, StopCause::User);
    EXPECT_EQ(f.state->recording.video.VideoConnected, 1) << "kept until the next opening";

    const auto file = ReadBytes(dir.File("video.qgk"));
    const WalkedFile walked = Walk(file);
    ASSERT_EQ(walked.end, file.size());
    ASSERT_EQ(walked.announced.size(), 12u);
    // Records 5 to 12 are written after the loss and must carry no frame. Any frame written
    // earlier must still be a whole 320 by 240 image.
    for (size_t i = 4; i < 12; ++i) EXPECT_TRUE(walked.frames[i].empty()) << "record " << i + 1;
    for (const auto& frame : walked.frames)
        if (!frame.empty()) {
            EXPECT_EQ(ReadWithQt(frame).size(), QSize(320, 240));
        }

    LiveFixture reader;
    reader.state->settings.RunMode = 1;
    ASSERT_TRUE(OpenPlaybackFile(*reader.state, dir.File("video.qgk")));
    // All twelve records play back and the thirteenth read reports the end. This is only possible
    // if no record was cut short by the loss.
    for (int i = 0; i < 12; ++i) ASSERT_EQ(ReadOneRecord(*reader.state).read, RecordRead::Play) << i;
    EXPECT_EQ(ReadOneRecord(*reader.state).read, RecordRead::EndOfFile);
}

TEST_F(VideoWindowTest, AFormatChangeReconnectsInTheChosenSizeOrKeepsThePrevious) {
    setenv(kVideoSourceVariable, "videotestsrc", 1);
    // The camera is used directly, with its own frame store, without a window or controller.
    CameraCapture camera(std::make_shared<VideoFrameStore>());
    ASSERT_TRUE(camera.Connect(0));
    int width = 0, height = 0;
    ASSERT_TRUE(camera.GetStatus(width, height));
    EXPECT_EQ(QSize(width, height), QSize(320, 240));
    // The test source offers its sizes as ranges, so there is no fixed list to choose from.
    EXPECT_FALSE(camera.HasFormatDialog()) << "a test source has no fixed list of formats";

    ASSERT_TRUE(camera.SetFormat({"video/x-raw", "I420", 640, 480}));
    ASSERT_TRUE(camera.GetStatus(width, height));
    EXPECT_EQ(QSize(width, height), QSize(640, 480));

    // A failed format change keeps the connection at the size set before.
    EXPECT_FALSE(camera.SetFormat({"image/jpeg", "", 160, 120})) << "the source makes no JPEG";
    ASSERT_TRUE(camera.GetStatus(width, height));
    EXPECT_EQ(QSize(width, height), QSize(640, 480));

    // Without a choice of formats the command offers no dialog and changes nothing.
    VideoController& video = Controller();
    video.OpenVideoWindow();
    int asked = 0;
    // The chooser is replaced by a counter. It must never be called, because the camera has no
    // format list.
    video.ChooseFormat = [&](QWidget*, const std::vector<VideoFormat>&, QSize) {
        ++asked;
        return std::optional<VideoFormat>();
    };
    const QRect before = video.CaptureWindow()->frameGeometry();
    video.ChangeVideoFormat();
    EXPECT_EQ(asked, 0);
    EXPECT_EQ(video.CaptureWindow()->frameGeometry(), before);
}

TEST_F(VideoWindowTest, TheFormatDialogStartsOnTheCurrentSizeAndReturnsTheChoice) {
    const std::vector<VideoFormat> formats = {
        {"video/x-raw", "YUY2", 640, 480}, {"video/x-raw", "YUY2", 320, 240}, {"image/jpeg", "", 1280, 720}};
    VideoFormatDialog dialog(main_.get(), formats, QSize(320, 240));
    EXPECT_EQ(dialog.windowTitle(), QString("Video Format"));
    ASSERT_EQ(dialog.List()->count(), 3);
    EXPECT_EQ(dialog.List()->item(2)->text(), QString("1280 x 720  MJPEG"));
    // The dialog starts on the entry that matches the current size, here the second one.
    EXPECT_EQ(dialog.SelectedFormat(), formats[1]);
    dialog.List()->setCurrentRow(2);
    EXPECT_EQ(dialog.SelectedFormat(), formats[2]);

    VideoFormatDialog unknownSize(main_.get(), formats, QSize(800, 600));
    // When no entry matches the current size, the first one is chosen, and an empty list gives no
    // choice at all.
    EXPECT_EQ(unknownSize.SelectedFormat(), formats[0]);
    VideoFormatDialog empty(main_.get(), {}, QSize(320, 240));
    EXPECT_EQ(empty.SelectedFormat(), std::nullopt);
}

}  // namespace
}  // namespace varnok
