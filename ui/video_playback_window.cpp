#include "ui/video_playback_window.h"

#include <QPainter>
#include <QStyle>
#include <algorithm>
#include <mutex>
#include <span>

#include "core/byte_order.h"
#include "core/sonar_state.h"

namespace varnok {
namespace {

constexpr size_t kBmpHeaderBytes = 54;
constexpr int64_t kMaxFrameSide = 8192;

}  // namespace

QImage DecodeBmp24(const std::vector<uint8_t>& bytes) {
    if (bytes.size() < kBmpHeaderBytes || bytes[0] != 'B' || bytes[1] != 'M') return {};
    using namespace bytes;
    const std::span<const uint8_t> b(bytes);
    const int64_t width = GetI32LE(b, 18);
    const int64_t signedHeight = GetI32LE(b, 22);
    if (GetU16LE(b, 28) != 24 || GetU32LE(b, 30) != 0) return {};
    const int64_t height = signedHeight < 0 ? -signedHeight : signedHeight;
    if (width <= 0 || height <= 0 || width > kMaxFrameSide || height > kMaxFrameSide) return {};
    const int64_t stride = (width * 3 + 3) / 4 * 4;
    if (int64_t(bytes.size()) - int64_t(kBmpHeaderBytes) < stride * height) return {};
    QImage image(int(width), int(height), QImage::Format_RGB888);
    for (int64_t row = 0; row < height; ++row) {
        const int64_t source = signedHeight > 0 ? height - 1 - row : row;
        const uint8_t* in = bytes.data() + kBmpHeaderBytes + size_t(source * stride);
        uint8_t* out = image.scanLine(int(row));
        for (int64_t x = 0; x < width; ++x) {
            out[3 * x] = in[3 * x + 2];  // stored blue, green, red
            out[3 * x + 1] = in[3 * x + 1];
            out[3 * x + 2] = in[3 * x];
        }
    }
    return image;
}

VideoPlaybackWindow::VideoPlaybackWindow(SonarState& state, QWidget* mainWindow)
    : OwnedWindow("Video Playback", mainWindow), state_(state) {
    const QRect main = mainWindow ? mainWindow->frameGeometry() : QRect(0, 0, 1034, 778);
    setGeometry(main.right() + 1 - 230, main.bottom() + 1 - 188, 226, 165);
    setAttribute(Qt::WA_OpaquePaintEvent);
    onClosed = [this] {
        // No frames until the operator asks for them again or opens another file.
        std::lock_guard<std::mutex> guard(state_.Lock);
        state_.recording.video.VideoPlaybackShown = 0;
        state_.recording.video.VideoPlaybackRequested = 0;
    };
}

void VideoPlaybackWindow::Refresh() {
    std::vector<uint8_t> bytes;
    bool first = false;
    {
        std::lock_guard<std::mutex> guard(state_.Lock);
        VideoCapture& video = state_.recording.video;
        const long pings = state_.link.PingsDecoded.load();
        const bool fresh = pings != lastPing_;
        lastPing_ = pings;
        if (!fresh || state_.settings.RunMode != 1 || video.VideoPlaybackRequested != 1 ||
            !video.PlaybackFrameAvailable)
            return;
        bytes = video.PlaybackFrame;
        first = video.VideoPlaybackShown == 0;
        video.VideoPlaybackShown = 1;
    }
    QImage frame = DecodeBmp24(bytes);
    if (frame.isNull()) return;
    frame_ = std::move(frame);
    if (first) {
        const QRect main = mainWindow_ ? mainWindow_->frameGeometry() : QRect(0, 0, 1034, 778);
        const int frameHeight = style()->pixelMetric(QStyle::PM_TitleBarHeight);
        setGeometry(main.right() + 1 - frame_.width() - 4, main.bottom() + 1 - frame_.height() - frameHeight,
                    frame_.width(), frame_.height());
        show();
        raise();
    }
    update();
}

void VideoPlaybackWindow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), Qt::black);
    if (!frame_.isNull()) p.drawImage(QPoint(0, 0), frame_);
}

}  // namespace varnok
