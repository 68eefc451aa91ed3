#pragma once
// Uncompressed 24-bit bitmap files: a 14-byte file header, a 40-byte
// information header and the pixel rows bottom-up, blue-green-red, each row
// padded with zero bytes to a multiple of four. Used for pictures of the main
// window and for camera frames recorded with the pings.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace varnok {

inline constexpr int kBmpFileHeaderSize = 14;
inline constexpr int kBmpInfoHeaderSize = 40;
inline constexpr int kBmpPixelOffset = kBmpFileHeaderSize + kBmpInfoHeaderSize;

// Pixels as a screen or camera gives them: rows top to bottom, three bytes per
// pixel in red, green, blue order, `stride` bytes from one row to the next
// (at least width × 3).
struct RgbImageView {
    std::span<const uint8_t> Pixels;
    int Width = 0;
    int Height = 0;
    size_t Stride = 0;  // 0: width × 3
};

// Width × 3 rounded up to a multiple of 4.
uint32_t BmpRowSize(int width);

// The whole file in memory. Empty when the view is inconsistent: no pixels,
// a stride shorter than a row, fewer bytes than the rows need, or a size the
// 32-bit header fields cannot hold.
std::vector<uint8_t> EncodeBmp(const RgbImageView& image);

// The same as the two headers and the pixel rows apart, for a writer that
// writes them one after the other; false as above.
bool EncodeBmpParts(const RgbImageView& image, std::vector<uint8_t>& headers, std::vector<uint8_t>& pixels);

}  // namespace varnok
