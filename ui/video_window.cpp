/*
 * Places, sizes and fills the live camera window and the playback window, and decides the Video
 * menu's enabling. VideoController owns at most one VideoWindow: OpenVideoWindow deletes any old
 * one, connects the first driver present and fits the window to the frame size kept in the shared
 * state; the window's timer then polls the frame store and repaints when a newer frame was put.
 * The state lock is held only around the shared state fields and released for camera work.
 * Playback frames are BMP bytes in the state, judged by ShowPlaybackFrame.
 */
#include "ui/video_window.h"

#include <QPainter>
#include <cstring>
#include <mutex>

#include "core/byte_order.h"
#include "state/sonar_state.h"
#include "ui/video_format_dialog.h"
#include "ui/state_lock.h"

namespace varnok {

namespace {

constexpr int kExtraWidth = 6;  // frame borders around the picture
constexpr int kExtraHeight = 25;  // caption and borders
constexpr int kRightGap = 4;
constexpr int kMaxFrameSide = 16384;
constexpr int kNoCameraWidth = 240;  // room for the "No camera found" message
constexpr int kNoCameraHeight = 60;
constexpr QSize kPlaybackInitialSize(226, 165);
constexpr QPoint kPlaybackInitialFromCorner(230, 188);

int RightEdge(QRect r) { return r.x() + r.width(); }
int BottomEdge(QRect r) { return r.y() + r.height(); }

QPoint CornerPlace(QSize frame, QRect main, int sizingFrame) {
    // The window's top-left sits so its picture ends kRightGap left of the main window's right
    // edge and sizingFrame above its bottom; main (0, 0, 1034, 778), frame 640 x 480, sizing frame
    // 8 give (390, 290).
    return {RightEdge(main) - frame.width() - kRightGap, BottomEdge(main) - frame.height() - sizingFrame};
}

}  // namespace

QRect VideoWindowGeometry(QSize frame, QRect mainWindowRect, int sizingFrame) {
    // Same corner, with room for borders and caption: a 640 x 480 frame becomes a 646 x 505
    // window.
    return {CornerPlace(frame, mainWindowRect, sizingFrame),
            QSize(frame.width() + kExtraWidth, frame.height() + kExtraHeight)};
}

QRect VideoPlaybackGeometry(QSize frame, QRect mainWindowRect, int sizingFrame) {
    return {CornerPlace(frame, mainWindowRect, sizingFrame), frame};
}

QRect VideoPlaybackInitialGeometry(QRect mainWindowRect) {
    // Fixed size, set back from the main window's bottom-right corner: for (0, 0, 1034, 778) the
    // window starts at (804, 590).
    return {QPoint(RightEdge(mainWindowRect), BottomEdge(mainWindowRect)) - kPlaybackInitialFromCorner,
            kPlaybackInitialSize};
}

QRect MainWindowScreenRect(const QWidget* mainWindow) { return mainWindow->frameGeometry(); }

int SizingFrameHeight(const QWidget* mainWindow) {
    // The height of the main window's frame below its client area.
    return BottomEdge(mainWindow->frameGeometry()) - BottomEdge(mainWindow->geometry());
}

void SetOuterGeometry(QWidget* window, QRect outer) {
    // The window system's decoration; the client size is the outer size minus it, never below 1 x
    // 1.
    const QSize frame = window->frameGeometry().size() - window->geometry().size();
    window->resize((outer.size() - frame).expandedTo(QSize(1, 1)));
    window->move(outer.topLeft());  // a top-level window's position is its frame's
}

std::optional<QSize> BmpFrameSize(std::span<const uint8_t> frame) {
    if (frame.size() < size_t(kBmpFileHeaderLength + kBmpInfoHeaderLength) || frame[0] != 'B' || frame[1] != 'M')
        return std::nullopt;
    const int32_t width = bytes::GetI32LE(frame, 18);
    const int32_t height = bytes::GetI32LE(frame, 22);
    // The height may be negative (rows from the top) but not zero; the size returned is always
    // positive.
    if (width <= 0 || width > kMaxFrameSide || height == 0 || height < -kMaxFrameSide || height > kMaxFrameSide)
        return std::nullopt;
    return QSize(width, height < 0 ? -height : height);
}

QImage DecodeBmpFrame(std::span<const uint8_t> frame) {
    const auto size = BmpFrameSize(frame);
    if (!size) return {};
    using namespace bytes;
    const uint64_t pixelOffset = GetU32LE(frame, 10);
    const uint32_t infoLength = GetU32LE(frame, 14);
    // One plane, 24 bits, no compression; the information header may be longer than 40 bytes as
    // long as the pixels start after it.
    if (infoLength < uint32_t(kBmpInfoHeaderLength) || GetU16LE(frame, 26) != 1 || GetU16LE(frame, 28) != 24 ||
        GetU32LE(frame, 30) != 0)
        return {};
    if (pixelOffset < uint64_t(kBmpFileHeaderLength) + infoLength) return {};
    const bool fromTop = GetI32LE(frame, 22) < 0;
    const int width = size->width(), height = size->height();
    const uint64_t row = uint64_t(width) * 3;
    // Width 2 gives 6 bytes per row, 8 with padding; two rows then need pixelOffset + 8 + 6 bytes.
    const uint64_t paddedRow = (row + 3) & ~uint64_t(3);
    // The last row needs no padding behind it.
    if (pixelOffset + paddedRow * uint64_t(height - 1) + row > frame.size()) return {};

    // BGR888 matches the file's byte order, so each row is copied as it stands.
    QImage image(width, height, QImage::Format_BGR888);
    if (image.isNull()) return {};
    for (int y = 0; y < height; ++y) {
        const int fileRow = fromTop ? y : height - 1 - y;
        std::memcpy(image.scanLine(y), frame.data() + pixelOffset + paddedRow * uint64_t(fileRow), size_t(row));
    }
    return image;
}

PlaybackFrameAction ShowPlaybackFrame(SonarState& state) {
    VideoCapture& video = state.recording.video;
    // Frames reach the playback window only in file mode, with a frame read and the window
    // requested; VideoPlaybackWindowClosed clears the request and OpenVideoWindow outside head
    // mode sets it again.
    if (state.settings.RunMode != kFileRunMode || !video.PlaybackFrameAvailable || video.VideoPlaybackRequested != 1)
        return PlaybackFrameAction::None;
    if (!BmpFrameSize(video.PlaybackFrame)) return PlaybackFrameAction::None;
    // Only the first frame after a request places and shows the window; later ones only redraw it.
    if (video.VideoPlaybackShown == 0) {
        video.VideoPlaybackShown = 1;
        return PlaybackFrameAction::PlaceShowAndDraw;
    }
    return PlaybackFrameAction::Draw;
}

PlaybackFrameAction PresentPlaybackFrame(QWidget* playbackWindow, const QWidget* mainWindow, SonarState& state) {
    const PlaybackFrameAction action = ShowPlaybackFrame(state);
    switch (action) {
        case PlaybackFrameAction::None: break;
        case PlaybackFrameAction::PlaceShowAndDraw:
            // Shown first: the frame's size is known only once the window is up.
            playbackWindow->show();
            // BmpFrameSize always has a value here, since ShowPlaybackFrame returns None
            // otherwise.
            SetOuterGeometry(playbackWindow,
                             VideoPlaybackGeometry(*BmpFrameSize(state.recording.video.PlaybackFrame),
                                                   MainWindowScreenRect(mainWindow), SizingFrameHeight(mainWindow)));
            playbackWindow->raise();
            [[fallthrough]];
        case PlaybackFrameAction::Draw: playbackWindow->update(); break;
    }
    return action;
}

void PaintPlaybackFrame(QPainter& painter, const SonarState& state) {
    painter.fillRect(painter.window(), Qt::black);
    if (state.settings.RunMode != kFileRunMode) return;
    const QImage image = DecodeBmpFrame(state.recording.video.PlaybackFrame);
    if (!image.isNull()) painter.drawImage(QPoint(0, 0), image);
}

void VideoPlaybackWindowClosed(SonarState& state) {
    state.recording.video.VideoPlaybackShown = 0;
    state.recording.video.VideoPlaybackRequested = 0;
}

VideoMenuEnabling VideoMenuState(int runMode, bool captureWindowExists, bool statusReadable) {
    // The three menu items are enabled or disabled together.
    const bool enabled = runMode == 0 && captureWindowExists && statusReadable;
    return {enabled, enabled, enabled};
}

VideoWindow::VideoWindow(QWidget* owner, std::shared_ptr<VideoFrameStore> store)
    : QWidget(owner, Qt::Window), store_(std::move(store)), camera_(store_) {
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(kVideoWindowTitle);
    preview_.setInterval(kPreviewRateMs);
    connect(&preview_, &QTimer::timeout, this, &VideoWindow::PreviewTick);
}

VideoWindow::~VideoWindow() {
    // The timer stops first so no tick asks the camera while it disconnects.
    preview_.stop();
    camera_.Disconnect();
}

void VideoWindow::StartPreview() {
    // Takes the current count so only frames put from now on count as new.
    store_->Newest(&lastSequence_);
    preview_.start();
    update();
}

void VideoWindow::ShowNoCamera() {
    noCamera_ = true;
    update();
}

void VideoWindow::PreviewTick() {
    if (camera_.SourceLost()) {
        // The device went away: the window stays, without a picture.
        preview_.stop();
        update();
        return;
    }
    uint64_t sequence = 0;
    if (!store_->Newest(&sequence) || sequence == lastSequence_) return;
    lastSequence_ = sequence;
    ++framesShown_;
    update();
}

void VideoWindow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
    const auto frame = store_->Newest();
    if (!frame || frame->Width <= 0 || frame->Height <= 0) {
        if (noCamera_) {
            painter.setPen(Qt::white);
            painter.drawText(rect(), Qt::AlignCenter, QString::fromUtf8(kNoCameraText));
        }
        return;
    }
    // Wraps the pixels without copying; frame keeps them alive while drawn, and rows have no
    // padding, so the stride is Width * 3.
    const QImage image(frame->Pixels.data(), frame->Width, frame->Height, frame->Width * 3, QImage::Format_BGR888);
    painter.drawImage(QPoint(0, 0), image);
}

VideoController::VideoController(QWidget* mainWindow, SonarState& state, std::string deviceDirectory)
    : mainWindow_(mainWindow), state_(state), deviceDirectory_(std::move(deviceDirectory)) {
    // A replaceable hook; ChangeVideoFormat does nothing when it is empty.
    ChooseFormat = [](QWidget* parent, const std::vector<VideoFormat>& formats, QSize current) {
        return ChooseVideoFormat(parent, formats, current);
    };
    // The recorder calls this on the acquisition thread with the state lock held;
    // it touches only the frame store. It outlives the controller harmlessly:
    // without a capture window the store is empty.
    UiStateLock lock(state_);
    state_.recording.video.GrabVideoFrame = [store = store_] { return store->GrabBmp(); };
}

VideoController::~VideoController() { CloseVideo(); }

void VideoController::OpenVideoWindow() {
    {
        UiStateLock lock(state_);
        if (state_.settings.RunMode != kHeadRunMode) {
            state_.recording.video.VideoPlaybackRequested = 1;
            return;
        }
        // Cleared before the old window is deleted and set again only once the new camera
        // connected.
        state_.recording.video.VideoConnected = 0;
    }
    // Deleting the old window disconnects its camera in the window's destructor.
    CloseVideo();
    window_ = new VideoWindow(mainWindow_, store_);
    window_->show();

    // Only the first driver that is present is tried.
    int index = -1;
    for (int i = 0; i < kVideoDriverCount && index < 0; ++i)
        if (!VideoDriverDescription(i, deviceDirectory_).empty()) index = i;
    // Called without the state lock, since Connect waits for the first frame.
    const bool connected = index >= 0 && window_->Camera().Connect(index, deviceDirectory_);
    int width = 0, height = 0;
    const bool status = connected && window_->Camera().GetStatus(width, height);
    {
        UiStateLock lock(state_);
        VideoCapture& video = state_.recording.video;
        if (connected) video.VideoConnected = 1;
        // Without a status the last known size stays.
        if (status) {
            video.VideoFrameWidth = width;
            video.VideoFrameHeight = height;
        }
    }
    if (connected) driverIndex_ = index;
    // The window deletes itself when closed, so it may be gone by now.
    if (!window_) return;
    if (!connected) window_->ShowNoCamera();
    // Fitted before the preview starts, with room for the message when no camera was found.
    FitCaptureWindow();
    if (connected) window_->StartPreview();
}

void VideoController::ChangeVideoFormat() {
    {
        UiStateLock lock(state_);
        if (state_.settings.RunMode != kHeadRunMode || state_.recording.video.VideoConnected != 1) return;
    }
    if (!window_ || !window_->Camera().IsConnected() || !window_->Camera().HasFormatDialog()) return;
    int width = 0, height = 0;
    // Without a status width and height stay 0, so the dialog selects its first entry.
    window_->Camera().GetStatus(width, height);
    // A copy: the dialog runs a modal loop during which the window, and the camera holding the
    // formats, may be deleted.
    const std::vector<VideoFormat> formats = window_->Camera().Formats();
    const auto chosen = ChooseFormat ? ChooseFormat(mainWindow_, formats, QSize(width, height)) : std::nullopt;
    if (!chosen || !window_) return;
    // The result is not checked; the status and IsConnected are read afresh below.
    window_->Camera().SetFormat(*chosen);
    if (window_->Camera().GetStatus(width, height)) {
        UiStateLock lock(state_);
        state_.recording.video.VideoFrameWidth = width;
        state_.recording.video.VideoFrameHeight = height;
    }
    FitCaptureWindow();
    if (window_->Camera().IsConnected()) window_->StartPreview();
}

void VideoController::CloseVideo() {
    // delete runs the window's destructor, which stops its timer and disconnects the camera.
    if (window_) delete window_.data();
}

bool VideoController::StatusReadable() const {
    int width = 0, height = 0;
    return window_ && window_->Camera().GetStatus(width, height);
}

VideoMenuEnabling VideoController::MenuState() const {
    int runMode = 0;
    {
        UiStateLock lock(state_);
        runMode = state_.settings.RunMode;
    }
    return VideoMenuState(runMode, window_ != nullptr, StatusReadable());
}

// Callers check that window_ exists before calling this.
void VideoController::FitCaptureWindow() {
    int width = 0, height = 0;
    {
        UiStateLock lock(state_);
        // Negative sizes in the state count as 0.
        width = std::max(state_.recording.video.VideoFrameWidth, 0);
        height = std::max(state_.recording.video.VideoFrameHeight, 0);
    }
    // Without a camera the window is at least big enough for its message.
    if (window_->NoCameraShown()) {
        width = std::max(width, kNoCameraWidth);
        height = std::max(height, kNoCameraHeight);
    }
    window_->setWindowTitle(kVideoWindowTitle);
    SetOuterGeometry(window_, VideoWindowGeometry(QSize(width, height), MainWindowScreenRect(mainWindow_),
                                                  SizingFrameHeight(mainWindow_)));
}

}  // namespace varnok
