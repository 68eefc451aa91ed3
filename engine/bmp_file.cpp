/*
 * Writes a bitmap image to disk and picks the file name for a screen capture. WriteBmpFile encodes
 * the image into header and pixel bytes, then writes them with WriteAll; ChooseScreenCaptureFile
 * asks the host for a name and accepts it only when it ends in .bmp.
 */
#include "engine/bmp_file.h"

#include <cerrno>
#include <span>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "state/sonar_state.h"
#include "engine/recorder.h"

namespace varnok {
namespace {

// Loops until every byte is written, retrying after EINTR; a zero-byte write or any other error
// ends the loop silently, leaving the rest unwritten.
void WriteAll(int fd, std::span<const uint8_t> data) {
    size_t done = 0;
    while (done < data.size()) {
        const ssize_t w = ::write(fd, data.data() + done, data.size() - done);
        if (w > 0)
            done += size_t(w);
        else if (w < 0 && errno == EINTR)
            continue;
        else
            return;
    }
}

// Compares only the last four characters, ASCII-lower-cased: "SCAN.BMP" gives ".bmp" and matches;
// names under four characters never match.
bool HasBmpExtension(const std::string& name) {
    if (name.size() < 4) return false;
    std::string ending = name.substr(name.size() - 4);
    for (char& c : ending)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return ending == ".bmp";
}

}  // namespace

bool WriteBmpFile(const std::string& path, const RgbImageView& image) {
    std::vector<uint8_t> headers, pixels;
    if (!EncodeBmpParts(image, headers, pixels)) return false;

    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    WriteAll(fd, std::span<const uint8_t>(headers).first(kBmpFileHeaderSize));
    WriteAll(fd, std::span<const uint8_t>(headers).subspan(kBmpFileHeaderSize));
    WriteAll(fd, pixels);
    ::close(fd);
    return true;
}

std::string ChooseScreenCaptureFile(SonarState& state) {
    if (!state.host.SaveFile) return {};
    const std::string chosen = state.host.SaveFile(kSaveScreenTitle, kBmpFilter, "");
    if (chosen.empty()) return {};
    const std::string name = LowerCaseFileName(chosen);
    if (!HasBmpExtension(name)) {
        ShowWarning(state.host, kSaveScreenTitle, kBmpExtensionWarning);
        return {};
    }
    return name;
}

}  // namespace varnok
