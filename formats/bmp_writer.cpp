/*
 * Turns a top-down RGB view into a 24-bit bottom-up BGR bitmap, either as one buffer or as headers
 * and pixels apart. LayoutFor checks the view and derives the padded row size, pixel byte count
 * and source row step. FillHeaders and FillPixels then write into zero-filled storage, so padding
 * and unused header fields need no writes.
 */
#include "formats/bmp_writer.h"

#include <limits>

#include "core/byte_order.h"

namespace varnok {
namespace {

using namespace bytes;

// Sizes shared by the header and pixel writers: padded output row, total pixel bytes and source
// row step.
struct Layout {
    uint32_t rowSize = 0;
    uint32_t imageSize = 0;
    size_t stride = 0;
};

// Checks the view and works out the sizes; false when it cannot be written.
bool LayoutFor(const RgbImageView& image, Layout& layout) {
    if (image.Width <= 0 || image.Height <= 0) return false;
    // Computed in 64 bits; width 5 gives 15 bytes, rounded up to 16.
    const uint64_t row = (uint64_t(image.Width) * 3 + 3) / 4 * 4;
    const uint64_t total = row * uint64_t(image.Height);
    // The file size field is 32 bits, so the pixels plus the 54 header bytes must fit in it.
    if (total + kBmpPixelOffset > std::numeric_limits<uint32_t>::max()) return false;
    const uint64_t packed = uint64_t(image.Width) * 3;
    // A stride of 0 means packed rows; a given stride below width × 3 would make rows overlap.
    const uint64_t stride = image.Stride == 0 ? packed : image.Stride;
    if (stride < packed) return false;
    // The last row needs only its pixels, not a whole stride.
    if (uint64_t(image.Pixels.size()) < stride * uint64_t(image.Height - 1) + packed) return false;
    layout.rowSize = uint32_t(row);
    layout.imageSize = uint32_t(total);
    layout.stride = size_t(stride);
    return true;
}

void FillHeaders(std::span<uint8_t> h, const RgbImageView& image, const Layout& layout) {
    h[0] = 'B';
    h[1] = 'M';
    PutU32LE(h, 2, uint32_t(kBmpPixelOffset) + layout.imageSize);
    PutU32LE(h, 6, 0);
    PutU32LE(h, 10, kBmpPixelOffset);
    PutU32LE(h, 14, kBmpInfoHeaderSize);
    PutI32LE(h, 18, image.Width);
    PutI32LE(h, 22, image.Height);  // positive: rows bottom-up
    PutU16LE(h, 26, 1);
    PutU16LE(h, 28, 24);
    PutU32LE(h, 30, 0);
    PutU32LE(h, 34, layout.imageSize);
    // Resolution and colour counts stay zero.
}

void FillPixels(std::span<uint8_t> out, const RgbImageView& image, const Layout& layout) {
    for (int y = 0; y < image.Height; ++y) {
        // Output row y comes from source row Height − 1 − y, turning top-down input into the
        // bottom-up order a positive height declares.
        const uint8_t* src = image.Pixels.data() + size_t(image.Height - 1 - y) * layout.stride;
        uint8_t* dst = out.data() + size_t(y) * layout.rowSize;
        for (int x = 0; x < image.Width; ++x) {
            // The source holds R, G, B and the file B, G, R, so the outer bytes swap.
            dst[3 * x] = src[3 * x + 2];
            dst[3 * x + 1] = src[3 * x + 1];
            dst[3 * x + 2] = src[3 * x];
        }
        // Padding bytes are already zero.
    }
}

}  // namespace

uint32_t BmpRowSize(int width) { return width <= 0 ? 0 : uint32_t((uint64_t(width) * 3 + 3) / 4 * 4); }

std::vector<uint8_t> EncodeBmp(const RgbImageView& image) {
    Layout layout;
    if (!LayoutFor(image, layout)) return {};
    // Value-initialised, so row padding and the header fields left unwritten are already zero.
    std::vector<uint8_t> file(size_t(kBmpPixelOffset) + layout.imageSize);
    std::span<uint8_t> b(file);
    FillHeaders(b.first(kBmpPixelOffset), image, layout);
    FillPixels(b.subspan(kBmpPixelOffset), image, layout);
    return file;
}

bool EncodeBmpParts(const RgbImageView& image, std::vector<uint8_t>& headers, std::vector<uint8_t>& pixels) {
    Layout layout;
    if (!LayoutFor(image, layout)) return false;
    headers.assign(kBmpPixelOffset, 0);
    FillHeaders(headers, image, layout);
    pixels.assign(layout.imageSize, 0);
    FillPixels(pixels, image, layout);
    return true;
}

}  // namespace varnok
