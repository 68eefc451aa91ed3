#pragma once
// The "Video" capture window with its live preview, the Video menu commands
// that drive it (VideoController), and the pieces the "Video Playback" window is
// built from: frame decoding, placement, painting and the decision per record
// whether a recorded frame is shown.
//
// Placements are relative to the main window's screen rectangle (frame
// included); its right and bottom edges are exclusive, as a window rectangle's
// are. The "sizing frame" is the thickness of the main window's lower frame
// (0 where the platform draws no frame, as offscreen).

#include <QImage>
#include <QPointer>
#include <QRect>
#include <QTimer>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "ui/video_capture.h"

class QPainter;

namespace varnok {

struct SonarState;

inline constexpr const char* kVideoWindowTitle = "Video";
inline constexpr const char* kVideoPlaybackWindowTitle = "Video Playback";
inline constexpr const char* kNoCameraText = "No camera found";
inline constexpr int kPreviewRateMs = 66;

// Outer rectangle of the "Video" window for a frame of `frame` pixels:
// (W + 6) x (H + 25) at x = main right - W - 4, y = main bottom - H - sizing frame.
QRect VideoWindowGeometry(QSize frame, QRect mainWindowRect, int sizingFrame);
// Outer rectangle of the "Video Playback" window for a recorded frame: W x H,
// placed as the "Video" window.
QRect VideoPlaybackGeometry(QSize frame, QRect mainWindowRect, int sizingFrame);
// Where the hidden "Video Playback" window is created: 226 x 165 at
// (main right - 230, main bottom - 188).
QRect VideoPlaybackInitialGeometry(QRect mainWindowRect);

QRect MainWindowScreenRect(const QWidget* mainWindow);
int SizingFrameHeight(const QWidget* mainWindow);
// Moves and sizes a top-level window so that its outer rectangle (frame
// included, as far as the frame is known yet) becomes `outer`.
void SetOuterGeometry(QWidget* window, QRect outer);

// Width and height of a BMP frame (information header at byte 14). Nothing for
// a buffer too short to hold the headers, without the 'B', 'M' signature, or
// with a size of 0 or beyond 16384 pixels. A top-down frame gives its height.
std::optional<QSize> BmpFrameSize(std::span<const uint8_t> frame);
// A 24-bit uncompressed BMP image (rows from the bottom, or from the top when
// the height is negative; rows padded to four bytes) as an RGB image. A null
// image when the headers are damaged or the pixels are not all there; the
// header's numbers are checked against the buffer, never trusted.
QImage DecodeBmpFrame(std::span<const uint8_t> frame);

// What the "Video Playback" window does after a record was read.
enum class PlaybackFrameAction {
    None,  // not in playback, no frame with this record, not requested, or a damaged frame
    Draw,  // draw the new frame in the window already shown
    PlaceShowAndDraw,  // first frame of this request: place the window for the frame, show it, draw
};
// `ShowPlaybackFrame` for the record just read; sets `VideoPlaybackShown` when the
// window is to be shown. Called with the state lock held, as the pipeline holds it.
PlaybackFrameAction ShowPlaybackFrame(SonarState& state);
// Applies ShowPlaybackFrame to the "Video Playback" window: places, shows and
// raises it on the first frame, and repaints it for every frame.
PlaybackFrameAction PresentPlaybackFrame(QWidget* playbackWindow, const QWidget* mainWindow, SonarState& state);
// The window's repaint: black, and the last recorded frame at (0, 0), one pixel
// per pixel, while the data source is a file. Called with the state lock held.
void PaintPlaybackFrame(QPainter& painter, const SonarState& state);
// The close box of the "Video Playback" window: no more frames until "Open Video
// &Window" is chosen or another file is opened.
void VideoPlaybackWindowClosed(SonarState& state);

// Enabling of "&Record Video Enable", "Change Video &Format" and "&Video Recording
// Rate..." when the menu is opened: live only, while the capture window exists
// and its driver reports the frame size. "Open Video &Window" is always enabled.
struct VideoMenuEnabling {
    bool RecordVideoEnable = false;
    bool ChangeVideoFormat = false;
    bool VideoRecordingRate = false;
};
VideoMenuEnabling VideoMenuState(int runMode, bool captureWindowExists, bool statusReadable);

// The "Video" window: the camera connection and its preview, drawn one pixel per
// pixel at (0, 0) every 66 ms when a new frame has arrived. Its close box
// destroys it and with it the connection.
class VideoWindow : public QWidget {
    Q_OBJECT
public:
    VideoWindow(QWidget* owner, std::shared_ptr<VideoFrameStore> store);
    ~VideoWindow() override;

    CameraCapture& Camera() { return camera_; }
    void StartPreview();
    // Says in the window that no camera could be opened.
    void ShowNoCamera();
    bool NoCameraShown() const { return noCamera_; }
    bool PreviewRunning() const { return preview_.isActive(); }
    // Frames drawn so far (a new frame arrived since the last tick).
    uint64_t FramesShown() const { return framesShown_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void PreviewTick();

    std::shared_ptr<VideoFrameStore> store_;
    CameraCapture camera_;
    QTimer preview_;
    uint64_t lastSequence_ = 0;
    uint64_t framesShown_ = 0;
    bool noCamera_ = false;
};

// The Video menu of live operation. Owns the capture window and installs the
// recorder's `GrabVideoFrame` into the state.
//
// Call every member without holding the state lock: they take it only to store
// values, never while the camera starts (which may take a few seconds).
class VideoController : public QObject {
    Q_OBJECT
public:
    // `deviceDirectory` holds the video<i> devices; tests point it elsewhere.
    VideoController(QWidget* mainWindow, SonarState& state, std::string deviceDirectory = "/dev");
    ~VideoController() override;

    // "Open Video &Window": live, reopens the capture window on the first present
    // driver; in playback, asks for the video playback window.
    void OpenVideoWindow();
    // "Change Video &Format": live, connected, and the source offers a choice.
    void ChangeVideoFormat();
    // Destroys the capture window (data source change, program exit).
    void CloseVideo();

    // Where the video<i> devices are looked for from the next opening on.
    void SetDeviceDirectory(std::string directory) { deviceDirectory_ = std::move(directory); }

    VideoWindow* CaptureWindow() const { return window_.data(); }
    bool StatusReadable() const;
    int VideoDriverIndex() const { return driverIndex_; }
    VideoMenuEnabling MenuState() const;

    // Asks the operator for a format; replaceable for tests. Default: the
    // "Video Format" dialog.
    std::function<std::optional<VideoFormat>(QWidget* parent, const std::vector<VideoFormat>& formats, QSize current)>
        ChooseFormat;

private:
    // Size from the frame size in the state, title, place, show.
    void FitCaptureWindow();

    QWidget* mainWindow_;
    SonarState& state_;
    std::string deviceDirectory_;
    std::shared_ptr<VideoFrameStore> store_ = std::make_shared<VideoFrameStore>();
    QPointer<VideoWindow> window_;
    int driverIndex_ = 0;
};

}  // namespace varnok
