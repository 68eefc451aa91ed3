#include "ui/optional_parts.h"

#include <algorithm>
#include <cstdio>
#include <cctype>
#include <fstream>
#include <span>

#include "core/byte_order.h"
#include "core/host.h"
#include "core/range_table.h"
#include "core/return_decoding.h"
#include "core/ping_pipeline.h"
#include "core/sonar_state.h"
#include "imaging/display_tables.h"
#include "beamforming/profile_state.h"
#include "recording/recorder.h"

#if __has_include("imaging/grid.h")
#include "imaging/grid.h"
#define VARNOK_HAVE_GRID 1
#else
#define VARNOK_HAVE_GRID 0
#endif
#if __has_include("imaging/cursor_readout.h")
#include "imaging/cursor_readout.h"
#define VARNOK_HAVE_CURSOR_READOUT 1
#else
#define VARNOK_HAVE_CURSOR_READOUT 0
#endif
#if __has_include("imaging/waterfall.h")
#include "imaging/waterfall.h"
#define VARNOK_HAVE_WATERFALL 1
#else
#define VARNOK_HAVE_WATERFALL 0
#endif
#if __has_include("recording/batch_conversion.h")
#include "recording/batch_conversion.h"
#define VARNOK_HAVE_CONVERSION 1
#else
#define VARNOK_HAVE_CONVERSION 0
#endif
#if __has_include("recording/bmp_writer.h")
#include "recording/bmp_writer.h"
#define VARNOK_HAVE_BMP_WRITER 1
#else
#define VARNOK_HAVE_BMP_WRITER 0
#endif

namespace varnok {

std::vector<std::string> MissingParts() {
    std::vector<std::string> missing;
    if (!VARNOK_HAVE_GRID) missing.emplace_back("grid, range text and detection window (imaging/grid.h)");
    if (!VARNOK_HAVE_CURSOR_READOUT) missing.emplace_back("cursor readout and measurement (imaging/cursor_readout.h)");
    if (!VARNOK_HAVE_WATERFALL) missing.emplace_back("profile waterfall (imaging/waterfall.h)");
    if (!VARNOK_HAVE_CONVERSION) missing.emplace_back("S7P, S7B and XTF conversion (recording/batch_conversion.h)");
    if (!VARNOK_HAVE_BMP_WRITER) missing.emplace_back("bitmap writer (recording/bmp_writer.h)");
    return missing;
}

// --------------------------------------------------------------- grid, range text

void InstallOverlays(SonarState& state) {
#if VARNOK_HAVE_GRID
    InstallImagingOverlays(state);
#else
    (void)state;
#endif
}

std::string PanelRangeText(const SonarState& state) {
#if VARNOK_HAVE_GRID
    return RangeText(state);
#else
    const Settings& s = state.settings;
    return std::string(RangeLabel(s.Range, s.Units, s.SampleResolution));
#endif
}

bool OverDetectionLine(const SonarState& state, int x, int y) {
#if VARNOK_HAVE_GRID
    return DetectionLineAt(state, x, y) != DetectionLine::None;
#else
    (void)state, (void)x, (void)y;
    return false;
#endif
}

bool BeginDetectionLineDrag(SonarState& state, int x, int y) {
#if VARNOK_HAVE_GRID
    return BeginDetectionDrag(state, x, y);
#else
    (void)state, (void)x, (void)y;
    return false;
#endif
}

bool DragDetectionLineTo(SonarState& state, int y) {
#if VARNOK_HAVE_GRID
    return DragDetectionLine(state, y);
#else
    (void)state, (void)y;
    return false;
#endif
}

void EndDetectionLineDrag(SonarState& state) {
#if VARNOK_HAVE_GRID
    EndDetectionDrag(state);
#else
    (void)state;
#endif
}

bool DraggingDetectionLine(const SonarState& state) {
#if VARNOK_HAVE_GRID
    return state.imaging.overlays.dragging != DetectionLine::None;
#else
    (void)state;
    return false;
#endif
}

// --------------------------------------------------------------- cursor readout

void UpdateCursorReadout(SonarState& state, int x, int y) {
#if VARNOK_HAVE_CURSOR_READOUT
    DrawCursorReadout(state, x, y);
#else
    (void)state, (void)x, (void)y;
#endif
}

ReadoutTexts CursorReadoutTexts(const SonarState& state) {
#if VARNOK_HAVE_CURSOR_READOUT
    return {state.imaging.overlays.cursor.First, state.imaging.overlays.cursor.Second};
#else
    (void)state;
    return {};
#endif
}

void StorePointerRangeBin(SonarState& state) {
#if VARNOK_HAVE_CURSOR_READOUT
    StoreRangeBin(state);
#else
    (void)state;
#endif
}

bool MeasurementOn(const SonarState& state) {
#if VARNOK_HAVE_CURSOR_READOUT
    return state.imaging.overlays.measurement.On;
#else
    (void)state;
    return false;
#endif
}

void ToggleMeasurementAt(SonarState& state, int x, int y) {
#if VARNOK_HAVE_CURSOR_READOUT
    ToggleMeasurement(state, x, y);
#else
    (void)state, (void)x, (void)y;
#endif
}

void MoveMeasurementTo(SonarState& state, int x, int y) {
#if VARNOK_HAVE_CURSOR_READOUT
    DrawMeasurement(state, x, y);
#else
    (void)state, (void)x, (void)y;
#endif
}

MeasurementLine MeasurementToDraw(const SonarState& state, int textHeight) {
    MeasurementLine line;
#if VARNOK_HAVE_CURSOR_READOUT
    if (!state.imaging.overlays.measurement.On) return line;
    const MeasurementOverlay m = MeasurementDrawing(state, textHeight);
    line.shown = true;
    line.anchorX = m.anchorX;
    line.anchorY = m.anchorY;
    line.pointerX = m.pointerX;
    line.pointerY = m.pointerY;
    line.color = m.lineColor;
    line.text = m.text;
    line.textCentreX = m.textCentreX;
    line.textTop = m.textTop;
#else
    (void)state, (void)textHeight;
#endif
    return line;
}

// --------------------------------------------------------------- waterfall

bool WaterfallClick(SonarState& state, int x, int y, bool leftButton) {
#if VARNOK_HAVE_WATERFALL
    return WaterfallMouseClick(state, x, y, leftButton);
#else
    (void)state, (void)x, (void)y, (void)leftButton;
    return false;
#endif
}

bool WaterfallPicture(const SonarState& state, std::vector<uint8_t>& pixels) {
#if VARNOK_HAVE_WATERFALL
    pixels.resize(size_t(kWaterfallPictureWidth) * kWaterfallPictureHeight);
    ComposeWaterfallImage(state, pixels);
    return true;
#else
    (void)state, (void)pixels;
    return false;
#endif
}

// --------------------------------------------------------------- conversion

#if !VARNOK_HAVE_CONVERSION
namespace {

// The command-line name rules, for builds without the conversion part: the
// named file is played once and the program ends; the outputs asked for are
// reported as unavailable.
struct CommandLineName {
    bool ignored = true;
    std::string name;
    char option = 0;
};

CommandLineName ParseName(const std::string& text) {
    CommandLineName r;
    if (text.empty() || text.size() > 255) return r;
    r.ignored = false;
    // Folders are separated by '/' here: only a '/' that starts a word is the option.
    size_t slash = std::string::npos;
    for (size_t i = 1; i < text.size(); ++i)
        if (text[i] == '/' && text[i - 1] == ' ') {
            slash = i;
            break;
        }
    if (slash != std::string::npos && slash + 1 < text.size()) r.option = char(std::tolower(text[slash + 1]));
    const std::string head = slash == std::string::npos ? text : text.substr(0, slash);
    size_t dot = std::string::npos;
    for (size_t i = head.size(); i-- > 1;)
        if (head[i] == '.') {
            dot = i;
            break;
        }
    if (dot != std::string::npos) {
        r.name = head.substr(0, std::min(head.size(), dot + 4));
    } else {
        std::string base = head;
        while (!base.empty() && base.back() == ' ') base.pop_back();
        r.name = base + ".qgk";
    }
    while (!r.name.empty() && r.name.back() == ' ') r.name.pop_back();
    return r;
}

bool StartsWithQgk(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    char lead[3] = {};
    return in.read(lead, 3) && lead[0] == 'Q' && lead[1] == 'G' && lead[2] == 'K';
}

}  // namespace
#endif

StartCommand HandleStartCommandLine(SonarState& state, const std::string& text, CommandLineRun& run) {
    run = CommandLineRun{};
#if VARNOK_HAVE_CONVERSION
    switch (HandleCommandLine(state, text)) {
        case CommandLineResult::Ignored: return StartCommand::Ignored;
        case CommandLineResult::CloseProgram: return StartCommand::CloseProgram;
        case CommandLineResult::Convert: break;
    }
    run.CommandLineMode = true;
    run.File = state.recording.playback.PlaybackFileName;
    return StartCommand::Convert;
#else
    const CommandLineName parsed = ParseName(text);
    if (parsed.ignored) return StartCommand::Ignored;
    const std::string& n = parsed.name;
    if (n.size() < 4 || n.compare(n.size() - 4, 4, ".qgk") != 0 || !StartsWithQgk(n)) return StartCommand::CloseProgram;
    run.CommandLineMode = true;
    run.File = n;
    if (parsed.option == 'p' || parsed.option == 'x') run.UnavailableOutputs.emplace_back("S7P");
    if (parsed.option == 'b') run.UnavailableOutputs.emplace_back("S7B");
    if (parsed.option == 'x') run.UnavailableOutputs.emplace_back("XTF");
    state.recording.playback.PlaybackFileName = n;
    state.settings.RunMode = 1;
    return StartCommand::Convert;
#endif
}

void RunPlaybackPing(SonarState& state) {
#if VARNOK_HAVE_CONVERSION
    RunConversionPing(state);
#else
    BuildReturnFrame(state);
    RunPingPipeline(state);
#endif
}

void PlaybackEndOfFile(SonarState& state, const CommandLineRun& run) {
    ResetProfileState(state);
#if VARNOK_HAVE_CONVERSION
    (void)run;
    ConversionEndOfPlayback(state);
#else
    RequestRepaint(state.host, RepaintArea::Everything);
    if (run.CommandLineMode && state.host.CloseProgram) state.host.CloseProgram();
#endif
}

bool BatchConversionRunning(const SonarState& state) {
#if VARNOK_HAVE_CONVERSION
    // A command-line conversion keeps its outputs across the switch to the file too.
    return state.conversion.Batch.FileCount > 0 || state.conversion.Batch.CommandLineMode;
#else
    (void)state;
    return false;
#endif
}

void CloseConversionFiles(SonarState& state) {
#if VARNOK_HAVE_CONVERSION
    CloseConversionOutputs(state);
#else
    (void)state;
#endif
}

void StartConversionBatch(SonarState& state, int type) {
#if VARNOK_HAVE_CONVERSION
    StartBatch(state, ConversionType(std::clamp(type, 0, 2)));
#else
    static constexpr const char* kTitles[] = {"Convert .QGK Sonar File(s) To .S7P Format",
                                              "Convert .QGK Sonar File(s) To .S7B Format",
                                              "Convert .QGK Sidescan To .XTF Format"};
    ShowWarning(state.host, kTitles[std::clamp(type, 0, 2)], "This build cannot write converted files.");
#endif
}

// --------------------------------------------------------------- screen capture

std::string ChooseScreenFile(SonarState& state) {
#if VARNOK_HAVE_BMP_WRITER
    return ChooseScreenCaptureFile(state);
#else
    if (!state.host.SaveFile) return {};
    std::string name = LowerCaseFileName(state.host.SaveFile("Save Screen As", "BITMAP File    (*.BMP)", ""));
    if (name.empty()) return {};
    if (name.size() < 4 || name.compare(name.size() - 4, 4, ".bmp") != 0) {
        ShowWarning(state.host, "Save Screen As", "File extension must be .BMP");
        return {};
    }
    return name;
#endif
}

bool WriteScreenBitmap(const std::string& path, const uint8_t* rgb, int width, int height, size_t stride) {
    if (!rgb || width <= 0 || height <= 0) return false;
#if VARNOK_HAVE_BMP_WRITER
    RgbImageView view;
    view.Pixels = std::span<const uint8_t>(rgb, stride * size_t(height));
    view.Width = width;
    view.Height = height;
    view.Stride = stride;
    return WriteBmpFile(path, view);
#else
    const uint32_t row = (uint32_t(width) * 3u + 3u) & ~3u;
    const uint32_t imageSize = row * uint32_t(height);
    std::vector<uint8_t> file(54 + size_t(imageSize), 0);
    file[0] = 'B';
    file[1] = 'M';
    bytes::PutU32LE(file, 2, 54 + imageSize);
    bytes::PutU32LE(file, 10, 54);
    bytes::PutU32LE(file, 14, 40);
    bytes::PutU32LE(file, 18, uint32_t(width));
    bytes::PutU32LE(file, 22, uint32_t(height));
    bytes::PutU16LE(file, 26, 1);
    bytes::PutU16LE(file, 28, 24);
    bytes::PutU32LE(file, 34, imageSize);
    for (int y = 0; y < height; ++y) {
        const uint8_t* src = rgb + size_t(height - 1 - y) * stride;
        uint8_t* dst = file.data() + 54 + size_t(y) * row;
        for (int x = 0; x < width; ++x) {
            dst[3 * x] = src[3 * x + 2];
            dst[3 * x + 1] = src[3 * x + 1];
            dst[3 * x + 2] = src[3 * x];
        }
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out.write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
    return true;
#endif
}

}  // namespace varnok
