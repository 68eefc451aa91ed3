#pragma once
// An indexed-colour PNG writer for looking at rendered images: 8-bit palette
// indices with a 256-entry colour table, encoded by libpng.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "imaging/color_tables.h"

namespace varnok {

struct SonarState;

// The PNG file bytes of a width x height image of palette indices (row-major).
// Empty when the sizes do not match the pixels.
std::vector<uint8_t> EncodeIndexedPng(std::span<const uint8_t> pixels, int width, int height, const ColorTable& table);

// Writes the image to `path`; false when it cannot be encoded or written.
bool WriteIndexedPng(const std::string& path, std::span<const uint8_t> pixels, int width, int height,
                     const ColorTable& table);

// The main image of `state` with its active colour table.
bool WriteMainImagePng(const SonarState& state, const std::string& path);

// zlib's checksums, as PNG chunks and zlib streams carry them.
uint32_t Crc32(std::span<const uint8_t> bytes);
uint32_t Adler32(std::span<const uint8_t> bytes);

}  // namespace varnok
