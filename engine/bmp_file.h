#pragma once
// Bitmap files on disk: pictures of the main window and the name dialog of
// "&Save Screen...". The bytes are formats/bmp_writer.h.

#include <string>

#include "formats/bmp_writer.h"

namespace varnok {

struct SonarState;

inline constexpr const char* kSaveScreenTitle = "Save Screen As";
inline constexpr const char* kBmpFilter = "BITMAP File    (*.BMP)";
inline constexpr const char* kBmpExtensionWarning = "File extension must be .BMP";

// Creates (or replaces) `path` and writes the two headers and the pixels, in
// three writes. False when the image is inconsistent or the file could not be
// created; write errors are not reported. The file is closed in every case.
bool WriteBmpFile(const std::string& path, const RgbImageView& image);

// Menu "&Save Screen...": asks for a name with the "Save Screen As" dialog and
// returns it lower-cased, or an empty text when the dialog was cancelled or the
// name does not end in .bmp (which shows "File extension must be .BMP").
std::string ChooseScreenCaptureFile(SonarState& state);

}  // namespace varnok
