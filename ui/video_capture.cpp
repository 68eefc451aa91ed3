/*
 * Captures camera frames through GStreamer and keeps the newest one as packed BGR. Connect builds
 * a pipeline of source, capsfilter, an optional jpegdec, videoconvert and appsink. The source is
 * either the V4L2 device of the driver index or a source element named by an environment variable.
 * Before playing, Connect lists the formats the source offers, then waits for the first frame.
 * Streaming-thread callbacks fill the shared VideoFrameStore and the Impl state, and bus errors
 * mark the source lost. SetFormat reconnects with a new format and falls back to the previous one
 * when that fails.
 */
#include "ui/video_capture.h"

#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gst/video/video.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <sstream>

#include "core/byte_order.h"

namespace varnok {

namespace {

// A camera that has started but sends nothing within this time counts as
// connected without a known frame size.
constexpr auto kFirstFrameWait = std::chrono::seconds(5);
// The upper bound on frame sides, both for formats listed from caps and for images encoded as BMP.
constexpr int kMaxFrameSide = 16384;

bool InitGStreamer() {
    // The function-local static runs the initialisation once, and its result, success or failure,
    // is returned from then on.
    static const bool ok = [] {
        GError* error = nullptr;
        const bool started = gst_init_check(nullptr, nullptr, &error);
        if (error) g_error_free(error);
        return started;
    }();
    return ok;
}

// Splits on any whitespace; blank text gives no words.
std::vector<std::string> Words(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> words;
    for (std::string w; in >> w;) words.push_back(w);
    return words;
}

// Rejoins the words with single spaces, so "  name   key=v " becomes "name key=v"; an unset or
// blank variable gives an empty string, which means no override.
std::string SourceOverride() {
    const char* value = std::getenv(kVideoSourceVariable);
    if (!value) return {};
    const auto words = Words(value);
    std::string text;
    for (const auto& w : words) text += (text.empty() ? "" : " ") + w;
    return text;
}

// Takes a fixed integer or a list of them; ranges and other value types give nothing, as do values
// outside 1 to kMaxFrameSide.
std::vector<int> IntValues(const GstStructure* s, const char* field) {
    std::vector<int> values;
    const GValue* v = gst_structure_get_value(s, field);
    if (!v) return values;
    auto take = [&](const GValue* e) {
        if (G_VALUE_HOLDS_INT(e) && g_value_get_int(e) > 0 && g_value_get_int(e) <= kMaxFrameSide)
            values.push_back(g_value_get_int(e));
    };
    if (GST_VALUE_HOLDS_LIST(v)) {
        for (guint i = 0; i < gst_value_list_get_size(v); ++i) take(gst_value_list_get_value(v, i));
    } else {
        take(v);
    }
    return values;
}

// Fixed pixel formats of a structure; one empty entry when the field is absent.
std::vector<std::string> PixelFormats(const GstStructure* s) {
    // The empty entry lets the format loop run once without a pixel format; a present field with
    // no string entries gives an empty vector, hence no formats.
    const GValue* v = gst_structure_get_value(s, "format");
    if (!v) return {""};
    std::vector<std::string> values;
    auto take = [&](const GValue* e) {
        if (G_VALUE_HOLDS_STRING(e) && g_value_get_string(e)) values.emplace_back(g_value_get_string(e));
    };
    if (GST_VALUE_HOLDS_LIST(v)) {
        for (guint i = 0; i < gst_value_list_get_size(v); ++i) take(gst_value_list_get_value(v, i));
    } else {
        take(v);
    }
    return values;
}

GstCaps* CapsOf(const VideoFormat& format) {
    // The caller owns the returned caps; an empty pixel format leaves the format open.
    GstCaps* caps = gst_caps_new_simple(format.MediaType.c_str(), "width", G_TYPE_INT, format.Width, "height",
                                        G_TYPE_INT, format.Height, nullptr);
    if (!format.PixelFormat.empty())
        gst_caps_set_simple(caps, "format", G_TYPE_STRING, format.PixelFormat.c_str(), nullptr);
    return caps;
}

// The element class text is split at '/' and at whitespace, and the word must match exactly, with
// case.
bool HasWord(const char* text, const char* word) {
    if (!text) return false;
    std::string t(text);
    std::replace(t.begin(), t.end(), '/', ' ');
    for (const auto& w : Words(t))
        if (w == word) return true;
    return false;
}

// The override source: a local video source element only (no network source,
// no converter or sink), with properties that exist and are writable.
GstElement* MakeOverrideSource(const std::string& text) {
    // The first word is the factory name and every later word must be key=value; a word without
    // '=', or one naming an unknown or read-only property, rejects the whole override.
    const auto words = Words(text);
    if (words.empty()) return nullptr;
    GstElementFactory* factory = gst_element_factory_find(words[0].c_str());
    if (!factory) return nullptr;
    const char* klass = gst_element_factory_get_metadata(factory, GST_ELEMENT_METADATA_KLASS);
    GstElement* source = nullptr;
    if (HasWord(klass, "Source") && HasWord(klass, "Video") && !HasWord(klass, "Network"))
        source = gst_element_factory_create(factory, "source");
    gst_object_unref(factory);
    if (!source) return nullptr;
    // The floating reference is sunk, so the caller holds one full reference.
    gst_object_ref_sink(source);

    GObjectClass* cls = G_OBJECT_GET_CLASS(source);
    bool liveGiven = false;
    for (size_t i = 1; i < words.size(); ++i) {
        const size_t eq = words[i].find('=');
        const std::string key = words[i].substr(0, eq);
        GParamSpec* spec = eq == std::string::npos ? nullptr : g_object_class_find_property(cls, key.c_str());
        if (!spec || !(spec->flags & G_PARAM_WRITABLE)) {
            gst_object_unref(source);
            return nullptr;
        }
        // The value text is converted to the property's own type.
        gst_util_set_object_arg(G_OBJECT(source), key.c_str(), words[i].substr(eq + 1).c_str());
        liveGiven = liveGiven || key == "is-live";
    }
    // A test source runs at its frame rate, as a camera does.
    if (!liveGiven && g_object_class_find_property(cls, "is-live")) g_object_set(source, "is-live", TRUE, nullptr);
    return source;
}

GstElement* MakeSource(int driverIndex, const std::string& deviceDirectory) {
    const std::string override = SourceOverride();
    // An override serves only driver index 0; every other index gets no source.
    if (!override.empty()) return driverIndex == 0 ? MakeOverrideSource(override) : nullptr;
    if (driverIndex < 0 || driverIndex >= kVideoDriverCount) return nullptr;
    GstElement* source = gst_element_factory_make("v4l2src", "source");
    if (!source) return nullptr;
    gst_object_ref_sink(source);
    // For example, the directory "/dev" and index 1 give "/dev/video1".
    const std::string device = deviceDirectory + "/video" + std::to_string(driverIndex);
    g_object_set(source, "device", device.c_str(), nullptr);
    return source;
}

}  // namespace

std::string VideoFormat::Description() const {
    std::string text = std::to_string(Width) + " x " + std::to_string(Height);
    // MJPEG formats are described by size and "MJPEG"; raw formats by size plus their pixel
    // format, when one is set.
    if (MediaType == "image/jpeg") return text + "  MJPEG";
    return PixelFormat.empty() ? text : text + "  " + PixelFormat;
}

std::vector<VideoFormat> ListVideoFormats(const std::string& capsText) {
    std::vector<VideoFormat> formats;
    // Gives an empty list when GStreamer cannot start or the caps text does not parse.
    if (!InitGStreamer()) return formats;
    GstCaps* caps = gst_caps_from_string(capsText.c_str());
    if (!caps) return formats;
    for (guint i = 0; i < gst_caps_get_size(caps); ++i) {
        GstCapsFeatures* features = gst_caps_get_features(caps, i);
        // Structures with memory features other than plain system memory are skipped.
        if (features && !gst_caps_features_is_equal(features, GST_CAPS_FEATURES_MEMORY_SYSTEM_MEMORY)) continue;
        const GstStructure* s = gst_caps_get_structure(caps, i);
        const std::string media = gst_structure_get_name(s);
        if (media != "video/x-raw" && media != "image/jpeg") continue;
        const auto pixelFormats = media == "image/jpeg" ? std::vector<std::string>{""} : PixelFormats(s);
        // Each pixel format, width and height combination becomes one format; a duplicate is kept
        // only at its first position.
        for (const auto& pixelFormat : pixelFormats)
            for (int w : IntValues(s, "width"))
                for (int h : IntValues(s, "height")) {
                    const VideoFormat f{media, pixelFormat, w, h};
                    if (std::find(formats.begin(), formats.end(), f) == formats.end()) formats.push_back(f);
                }
    }
    gst_caps_unref(caps);
    return formats;
}

std::string VideoDriverDescription(int index, const std::string& deviceDirectory) {
    if (index < 0 || index >= kVideoDriverCount) return {};
    const std::string override = SourceOverride();
    // With an override, index 0 is described by the override text and the other indices are empty.
    if (!override.empty()) return index == 0 ? override : std::string();
    const std::string device = deviceDirectory + "/video" + std::to_string(index);
    struct stat info {};
    // An empty result marks an index with no device file.
    return ::stat(device.c_str(), &info) == 0 ? device : std::string();
}

std::vector<uint8_t> MakeBmpImage(int width, int height, std::span<const uint8_t> bgr, size_t stride) {
    if (width <= 0 || height <= 0 || width > kMaxFrameSide || height > kMaxFrameSide) return {};
    const size_t rowLength = size_t(width) * 3;
    // The last row needs only its own bytes, not a whole stride.
    if (stride < rowLength || bgr.size() < stride * size_t(height - 1) + rowLength) return {};
    // BMP rows are padded to 4 bytes: a width of 5 gives 15 bytes, padded to 16.
    const size_t paddedRow = (rowLength + 3) & ~size_t(3);
    const size_t imageSize = paddedRow * size_t(height);
    const size_t offset = kBmpFileHeaderLength + kBmpInfoHeaderLength;
    // The buffer starts zeroed, so the padding bytes and any header fields not set below stay 0.
    std::vector<uint8_t> bmp(offset + imageSize, 0);
    using namespace bytes;
    bmp[0] = 'B';
    bmp[1] = 'M';
    PutU32LE(bmp, 2, uint32_t(bmp.size()));
    PutU32LE(bmp, 10, uint32_t(offset));
    PutU32LE(bmp, 14, kBmpInfoHeaderLength);
    PutI32LE(bmp, 18, width);
    PutI32LE(bmp, 22, height);  // positive: rows from the bottom
    PutU16LE(bmp, 26, 1);
    PutU16LE(bmp, 28, 24);
    PutU32LE(bmp, 30, 0);  // no compression
    PutU32LE(bmp, 34, uint32_t(imageSize));
    // Source row y goes to BMP row height - 1 - y, so the top of the frame ends up last in the
    // file.
    for (int y = 0; y < height; ++y)
        std::memcpy(bmp.data() + offset + paddedRow * size_t(height - 1 - y), bgr.data() + stride * size_t(y),
                    rowLength);
    return bmp;
}

void VideoFrameStore::Put(std::shared_ptr<const VideoFrame> frame) {
    std::lock_guard lock(mutex_);
    newest_ = std::move(frame);
    // The sequence grows with every frame, so a reader compares sequences to see whether a new
    // frame came; Clear leaves it unchanged.
    ++sequence_;
}

void VideoFrameStore::Clear() {
    std::lock_guard lock(mutex_);
    newest_.reset();
}

std::shared_ptr<const VideoFrame> VideoFrameStore::Newest(uint64_t* sequence) const {
    std::lock_guard lock(mutex_);
    if (sequence) *sequence = sequence_;
    // A frame stays alive for a reader holding this pointer even after Put replaces it.
    return newest_;
}

std::vector<uint8_t> VideoFrameStore::GrabBmp() const {
    const auto frame = Newest();
    if (!frame) return {};
    // Stored frames have no row padding, so the stride is width * 3.
    return MakeBmpImage(frame->Width, frame->Height, frame->Pixels, size_t(frame->Width) * 3);
}

// Shared between the caller's thread and GStreamer's streaming and bus threads. The mutex and
// condition variable guard firstFrame, while lost, width and height are atomics read without the
// mutex.
struct CameraCapture::Impl {
    std::shared_ptr<VideoFrameStore> store;
    GstElement* pipeline = nullptr;
    // The formats the source offered at the last connection.
    std::vector<VideoFormat> formats;
    std::optional<VideoFormat> format;  // the one asked for at the last connection
    int driverIndex = -1;
    std::string deviceDirectory;

    std::mutex mutex;
    std::condition_variable changed;
    bool firstFrame = false;
    std::atomic<bool> lost{false};
    std::atomic<int> width{0};
    std::atomic<int> height{0};

    void Signal() {
        // Notifying under the mutex means a waiter that has just checked its predicate cannot miss
        // the wake-up.
        std::lock_guard lock(mutex);
        changed.notify_all();
    }
};

namespace {

GstFlowReturn OnNewSample(GstAppSink* sink, gpointer data) {
    // Runs on a streaming thread for each frame that reaches the appsink.
    auto* impl = static_cast<CameraCapture::Impl*>(data);
    GstSample* sample = gst_app_sink_pull_sample(sink);
    if (!sample) return GST_FLOW_OK;
    GstCaps* caps = gst_sample_get_caps(sample);
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    GstVideoInfo info;
    GstVideoFrame mapped;
    // Only BGR frames that can be mapped are taken; any other sample is released without changing
    // state.
    if (caps && buffer && gst_video_info_from_caps(&info, caps) && GST_VIDEO_INFO_FORMAT(&info) == GST_VIDEO_FORMAT_BGR &&
        gst_video_frame_map(&mapped, &info, buffer, GST_MAP_READ)) {
        auto frame = std::make_shared<VideoFrame>();
        frame->Width = GST_VIDEO_FRAME_WIDTH(&mapped);
        frame->Height = GST_VIDEO_FRAME_HEIGHT(&mapped);
        const size_t row = size_t(frame->Width) * 3;
        const size_t stride = size_t(GST_VIDEO_FRAME_PLANE_STRIDE(&mapped, 0));
        const auto* pixels = static_cast<const uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&mapped, 0));
        // Rows are copied without the source stride, so the stored frame is packed.
        frame->Pixels.resize(row * size_t(frame->Height));
        for (int y = 0; y < frame->Height; ++y)
            std::memcpy(frame->Pixels.data() + row * size_t(y), pixels + stride * size_t(y), row);
        gst_video_frame_unmap(&mapped);
        // After a loss, frames are discarded, so the store stays cleared and the size stays as it
        // was.
        if (!impl->lost) {
            impl->width = frame->Width;
            impl->height = frame->Height;
            impl->store->Put(std::move(frame));
            std::lock_guard lock(impl->mutex);
            impl->firstFrame = true;
            impl->changed.notify_all();
        }
    }
    gst_sample_unref(sample);
    // Always returns OK, so one unusable sample does not stop the stream.
    return GST_FLOW_OK;
}

// Runs on whichever thread posts; nobody pops the bus, so every message is dropped here.
GstBusSyncReply OnBusMessage(GstBus*, GstMessage* message, gpointer data) {
    // An error or end of stream marks the source lost, empties the store and wakes a Connect that
    // is waiting for the first frame.
    auto* impl = static_cast<CameraCapture::Impl*>(data);
    const GstMessageType type = GST_MESSAGE_TYPE(message);
    if (type == GST_MESSAGE_ERROR || type == GST_MESSAGE_EOS) {
        impl->lost = true;
        impl->store->Clear();
        impl->Signal();
    }
    return GST_BUS_DROP;
}

}  // namespace

CameraCapture::CameraCapture(std::shared_ptr<VideoFrameStore> store) : impl_(std::make_unique<Impl>()) {
    // Without a store passed in, the capture keeps one of its own.
    impl_->store = store ? std::move(store) : std::make_shared<VideoFrameStore>();
}

// Stopping the pipeline here ends the callbacks before Impl is freed.
CameraCapture::~CameraCapture() { Disconnect(); }

bool CameraCapture::Connect(int driverIndex, const std::string& deviceDirectory, const VideoFormat* format) {
    // Any earlier pipeline is torn down first, so a failed Connect leaves nothing connected.
    Disconnect();
    Impl& d = *impl_;
    d.driverIndex = driverIndex;
    d.deviceDirectory = deviceDirectory;
    // The parameters are recorded before any step can fail, so SetFormat can reconnect with them.
    d.format = format ? std::optional<VideoFormat>(*format) : std::nullopt;
    d.formats.clear();
    d.lost = false;
    d.firstFrame = false;
    if (!InitGStreamer()) return false;

    GstElement* source = MakeSource(driverIndex, deviceDirectory);
    if (!source) return false;
    d.pipeline = gst_pipeline_new("varnok-video");
    gst_bin_add(GST_BIN(d.pipeline), source);
    // MakeSource sank the floating reference, so this releases the caller's share while the source
    // pointer stays valid for the calls below.
    gst_object_unref(source);  // the pipeline holds it now
    GstBus* bus = gst_element_get_bus(d.pipeline);
    // Impl is passed to the handler; Disconnect removes the handler before the pipeline goes.
    gst_bus_set_sync_handler(bus, OnBusMessage, &d, nullptr);
    gst_object_unref(bus);

    auto fail = [this] {
        Disconnect();
        return false;
    };
    // The device is opened in READY and then tells what it offers.
    if (gst_element_set_state(d.pipeline, GST_STATE_READY) == GST_STATE_CHANGE_FAILURE || d.lost) return fail();
    GstPad* pad = gst_element_get_static_pad(source, "src");
    if (!pad) return fail();
    GstCaps* offered = gst_pad_query_caps(pad, nullptr);
    gst_object_unref(pad);
    if (!offered) return fail();
    gchar* offeredText = gst_caps_to_string(offered);
    d.formats = ListVideoFormats(offeredText);
    g_free(offeredText);

    // Without a format, raw video is preferred, and MJPEG is used only when the source offers no
    // raw video.
    GstCaps* wanted = nullptr;
    bool jpeg = false;
    if (format) {
        wanted = CapsOf(*format);
        jpeg = format->MediaType == "image/jpeg";
    } else {
        GstCaps* raw = gst_caps_new_empty_simple("video/x-raw");
        if (gst_caps_can_intersect(offered, raw)) {
            wanted = raw;
        } else {
            gst_caps_unref(raw);
            wanted = gst_caps_new_empty_simple("image/jpeg");
            jpeg = true;
        }
    }
    const bool possible = gst_caps_can_intersect(offered, wanted);
    gst_caps_unref(offered);
    if (!possible) {
        gst_caps_unref(wanted);
        return fail();
    }

    GstElement* filter = gst_element_factory_make("capsfilter", "format");
    GstElement* decoder = jpeg ? gst_element_factory_make("jpegdec", "decoder") : nullptr;
    GstElement* convert = gst_element_factory_make("videoconvert", "convert");
    GstElement* sink = gst_element_factory_make("appsink", "frames");
    if (!filter || !convert || !sink || (jpeg && !decoder)) {
        for (GstElement* e : {filter, decoder, convert, sink})
            if (e) gst_object_unref(gst_object_ref_sink(e));
        gst_caps_unref(wanted);
        return fail();
    }
    g_object_set(filter, "caps", wanted, nullptr);
    gst_caps_unref(wanted);
    // The sink accepts only BGR, so videoconvert produces the format OnNewSample checks for.
    GstCaps* bgr = gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "BGR", nullptr);
    gst_app_sink_set_caps(GST_APP_SINK(sink), bgr);
    gst_caps_unref(bgr);
    // Only the newest frame matters; an old one is dropped instead of queued.
    gst_app_sink_set_max_buffers(GST_APP_SINK(sink), 1);
    // With one buffer and drop enabled, a frame not yet taken is replaced by a newer one.
    gst_app_sink_set_drop(GST_APP_SINK(sink), TRUE);
    // Frames are handed over as they arrive instead of being held to the pipeline clock.
    g_object_set(sink, "sync", FALSE, nullptr);
    GstAppSinkCallbacks callbacks{};
    callbacks.new_sample = OnNewSample;
    gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, &d, nullptr);

    // Once they are in the pipeline, fail() disposes of these elements along with it.
    gst_bin_add_many(GST_BIN(d.pipeline), filter, convert, sink, nullptr);
    bool linked;
    if (decoder) {
        gst_bin_add(GST_BIN(d.pipeline), decoder);
        linked = gst_element_link_many(source, filter, decoder, convert, sink, nullptr);
    } else {
        linked = gst_element_link_many(source, filter, convert, sink, nullptr);
    }
    if (!linked) return fail();
    if (gst_element_set_state(d.pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) return fail();

    {
        std::unique_lock lock(d.mutex);
        // Waits up to kFirstFrameWait; a camera that stays silent but is not lost still counts as
        // connected.
        d.changed.wait_for(lock, kFirstFrameWait, [&] { return d.firstFrame || d.lost.load(); });
        // A loss after the first frame still returns true, and SourceLost reports it.
        if (d.lost && !d.firstFrame) {
            lock.unlock();
            return fail();
        }
    }
    return true;
}

void CameraCapture::Disconnect() {
    Impl& d = *impl_;
    if (d.pipeline) {
        // Stopping joins the streaming threads, so no callback runs after this.
        gst_element_set_state(d.pipeline, GST_STATE_NULL);
        // Clearing the handler means a later pipeline's messages cannot reach this Impl through
        // it.
        GstBus* bus = gst_element_get_bus(d.pipeline);
        gst_bus_set_sync_handler(bus, nullptr, nullptr, nullptr);
        gst_object_unref(bus);
        gst_object_unref(d.pipeline);
        d.pipeline = nullptr;
    }
    d.width = 0;
    d.height = 0;
    // lost is not reset here; it keeps its value until the next Connect.
    d.store->Clear();
}

bool CameraCapture::IsConnected() const { return impl_->pipeline != nullptr; }

bool CameraCapture::GetStatus(int& width, int& height) const {
    const Impl& d = *impl_;
    // Reports false until the first frame arrives, after a loss, and while disconnected.
    if (!d.pipeline || d.lost || d.width <= 0 || d.height <= 0) return false;
    width = d.width;
    height = d.height;
    return true;
}

const std::vector<VideoFormat>& CameraCapture::Formats() const { return impl_->formats; }

bool CameraCapture::SetFormat(const VideoFormat& format) {
    if (!IsConnected()) return false;
    const Impl& d = *impl_;
    const int index = d.driverIndex;
    // Copied because Connect overwrites these members.
    const std::string directory = d.deviceDirectory;
    const std::optional<VideoFormat> previous = d.format;
    const std::vector<VideoFormat> formats = d.formats;
    if (Connect(index, directory, &format)) return true;
    // The fallback uses the previous format, or automatic choice when none was given; the result
    // is false even when this reconnect works.
    Connect(index, directory, previous ? &*previous : nullptr);
    // If the fallback leaves no format list, the old list is restored so the formats can still be
    // offered.
    if (impl_->formats.empty()) impl_->formats = formats;
    return false;
}

bool CameraCapture::SourceLost() const { return impl_->lost; }

}  // namespace varnok
