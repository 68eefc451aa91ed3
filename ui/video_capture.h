#pragma once
// The camera behind the "Video" window, on GStreamer. Capture driver i is the
// device /dev/video<i> read by v4l2src; the environment variable
// VARNOK_VIDEO_SOURCE names a local video source element (for example
// "videotestsrc", optionally followed by name=value properties) that takes the
// place of the device for demonstrations and tests.
//
// Frames arrive on GStreamer's streaming thread. The newest one is kept in a
// VideoFrameStore that the preview (user-interface thread) and the recorder's
// frame grab (acquisition thread) read under the store's own lock, never the
// state lock. No Qt in this header.

#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

namespace varnok {

inline constexpr int kVideoDriverCount = 10;
inline constexpr const char* kVideoSourceVariable = "VARNOK_VIDEO_SOURCE";
inline constexpr int kBmpFileHeaderLength = 14;
inline constexpr int kBmpInfoHeaderLength = 40;

// One frame format a source offers, as the format dialog lists it.
struct VideoFormat {
    std::string MediaType;  // "video/x-raw" or "image/jpeg"
    std::string PixelFormat;  // "YUY2", "NV12", ...; empty for image/jpeg
    int Width = 0;
    int Height = 0;

    std::string Description() const;  // "640 x 480  YUY2", "1280 x 720  MJPEG"
    bool operator==(const VideoFormat&) const = default;
};

// The formats of fixed size in a caps description ("video/x-raw, format=YUY2,
// width=640, height=480; ..."), in their order and without repeats (formats that
// differ only in frame rate are one). Sizes given as ranges and media types the
// capture cannot decode are left out. Unparsable text gives no formats.
std::vector<VideoFormat> ListVideoFormats(const std::string& capsText);

// The description of capture driver `index`: the device path when
// `deviceDirectory`/video<index> exists; with VARNOK_VIDEO_SOURCE set, the
// source text for index 0 and nothing for the others. Empty: no such driver.
std::string VideoDriverDescription(int index, const std::string& deviceDirectory = "/dev");

// A 24-bit bottom-up BMP image (14-byte file header, 40-byte information header,
// pixel rows padded to four bytes) of a picture given as BGR rows from the top.
// Empty when the sizes do not fit the pixels.
std::vector<uint8_t> MakeBmpImage(int width, int height, std::span<const uint8_t> bgr, size_t stride);

// One decoded camera frame: BGR, rows from the top, no padding.
struct VideoFrame {
    int Width = 0;
    int Height = 0;
    std::vector<uint8_t> Pixels;  // Width * Height * 3 bytes
};

// The newest frame, shared by the streaming thread, the preview and the recorder.
class VideoFrameStore {
public:
    void Put(std::shared_ptr<const VideoFrame> frame);
    void Clear();
    // The newest frame, or null; `sequence` counts the frames put so far.
    std::shared_ptr<const VideoFrame> Newest(uint64_t* sequence = nullptr) const;
    // The newest frame as a BMP image; empty when there is none.
    std::vector<uint8_t> GrabBmp() const;

private:
    mutable std::mutex mutex_;
    std::shared_ptr<const VideoFrame> newest_;
    uint64_t sequence_ = 0;
};

// One connection to a capture driver: a pipeline from the source through a
// converter to an appsink delivering BGR frames into the store.
class CameraCapture {
public:
    explicit CameraCapture(std::shared_ptr<VideoFrameStore> store);
    ~CameraCapture();
    CameraCapture(const CameraCapture&) = delete;
    CameraCapture& operator=(const CameraCapture&) = delete;

    // Starts the source of driver `driverIndex` (in the given format when one is
    // given) and waits a short while for its first frame. False when the source
    // cannot be made, refuses to start or fails before a frame arrives.
    bool Connect(int driverIndex, const std::string& deviceDirectory = "/dev", const VideoFormat* format = nullptr);
    void Disconnect();
    bool IsConnected() const;

    // Frame size of the running stream. False while no frame has arrived, after
    // the source failed or ended, and when not connected.
    bool GetStatus(int& width, int& height) const;

    // The fixed-size formats the source offered when it was connected.
    const std::vector<VideoFormat>& Formats() const;
    // The format dialog exists only for a source with a choice.
    bool HasFormatDialog() const { return Formats().size() > 1; }
    // Reconnects in `format`; on failure the previous format is restored.
    bool SetFormat(const VideoFormat& format);

    // The source reported an error (a device that disappeared) or ended.
    bool SourceLost() const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace varnok
