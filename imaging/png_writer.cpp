/*
 * Encodes a row-major buffer of 8-bit palette indices as an indexed PNG in memory through libpng's
 * simplified write API, then writes those bytes to a file. The main-image helper passes the
 * state's MainImage at the fixed image size with the active colour table. The two checksum
 * functions wrap zlib and are separate from the encoder.
 */
#include "imaging/png_writer.h"

#include <png.h>
#include <zlib.h>

#include <fstream>

#include "state/sonar_state.h"

namespace varnok {

// Seeding with crc32_z(0, nullptr, 0) gives zlib's initial value, so the result is a one-shot CRC
// of the span; an empty span gives 0.
uint32_t Crc32(std::span<const uint8_t> bytes) {
    return uint32_t(crc32_z(crc32_z(0, nullptr, 0), bytes.data(), bytes.size()));
}

// Same seeding pattern; the Adler-32 of an empty span is 1.
uint32_t Adler32(std::span<const uint8_t> bytes) {
    return uint32_t(adler32_z(adler32_z(0, nullptr, 0), bytes.data(), bytes.size()));
}

std::vector<uint8_t> EncodeIndexedPng(std::span<const uint8_t> pixels, int width, int height, const ColorTable& table) {
    // The product is taken in size_t, so large sizes cannot overflow int; e.g. a 3 x 2 image needs
    // exactly 6 bytes.
    if (width <= 0 || height <= 0 || pixels.size() != size_t(width) * size_t(height)) return {};
    std::vector<uint8_t> colormap;
    colormap.reserve(table.size() * 3);
    // The PLTE data is flat r, g, b triplets, one per table entry.
    for (const Rgb& c : table) colormap.insert(colormap.end(), {c.r, c.g, c.b});

    // libpng's simplified writer: 8-bit indices, the table as PLTE.
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = png_uint_32(width);
    image.height = png_uint_32(height);
    image.format = PNG_FORMAT_RGB_COLORMAP;
    image.colormap_entries = png_uint_32(table.size());
    png_alloc_size_t size = 0;
    // The row stride equals width because each pixel is one byte; the flag 0 asks for no
    // conversion to 8-bit.
    if (!png_image_write_get_memory_size(image, size, 0, pixels.data(), width, colormap.data())) {
        png_image_free(&image);
        return {};
    }
    std::vector<uint8_t> out(size);
    if (!png_image_write_to_memory(&image, out.data(), &size, 0, pixels.data(), width, colormap.data())) {
        png_image_free(&image);
        return {};
    }
    // The size query can be an upper bound, so the buffer is cut down to the bytes actually
    // written.
    out.resize(size);
    return out;
}

bool WriteIndexedPng(const std::string& path, std::span<const uint8_t> pixels, int width, int height,
                     const ColorTable& table) {
    const std::vector<uint8_t> png = EncodeIndexedPng(pixels, width, height, table);
    if (png.empty()) return false;
    // trunc replaces any existing file, so a short new image leaves no old tail behind.
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    if (!file) return false;
    file.write(reinterpret_cast<const char*>(png.data()), std::streamsize(png.size()));
    return bool(file);
}

bool WriteMainImagePng(const SonarState& state, const std::string& path) {
    return WriteIndexedPng(path, state.imaging.MainImage, kImageWidth, kImageHeight, state.imaging.ActiveColorTable);
}

}  // namespace varnok
