#include "imaging/png_writer.h"

#include <array>
#include <fstream>

#include "core/byte_order.h"
#include "state/sonar_state.h"

namespace varnok {
namespace {

constexpr size_t kMaxStoredBlock = 65535;

constexpr std::array<uint32_t, 256> MakeCrcTable() {
    std::array<uint32_t, 256> t{};
    for (uint32_t n = 0; n < 256; ++n) {
        uint32_t c = n;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        t[n] = c;
    }
    return t;
}
constexpr std::array<uint32_t, 256> kCrcTable = MakeCrcTable();

void AppendU32BE(std::vector<uint8_t>& out, uint32_t v) {
    const size_t at = out.size();
    out.resize(at + 4);
    bytes::PutU32BE(out, at, v);
}

// Length, type, data and the CRC over type and data.
void AppendChunk(std::vector<uint8_t>& out, const char (&type)[5], std::span<const uint8_t> data) {
    AppendU32BE(out, uint32_t(data.size()));
    const size_t typeAt = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    AppendU32BE(out, Crc32(std::span<const uint8_t>(out).subspan(typeAt)));
}

// zlib stream of stored deflate blocks.
std::vector<uint8_t> StoredZlib(std::span<const uint8_t> raw) {
    std::vector<uint8_t> z{0x78, 0x01};
    size_t at = 0;
    do {
        const size_t length = std::min(kMaxStoredBlock, raw.size() - at);
        const bool last = at + length == raw.size();
        z.push_back(last ? 1 : 0);
        z.push_back(uint8_t(length & 0xFF));
        z.push_back(uint8_t(length >> 8));
        z.push_back(uint8_t(~length & 0xFF));
        z.push_back(uint8_t((~length >> 8) & 0xFF));
        z.insert(z.end(), raw.begin() + long(at), raw.begin() + long(at + length));
        at += length;
    } while (at < raw.size());
    AppendU32BE(z, Adler32(raw));
    return z;
}

}  // namespace

uint32_t Crc32(std::span<const uint8_t> bytes) {
    uint32_t c = 0xFFFFFFFFu;
    for (uint8_t b : bytes) c = kCrcTable[(c ^ b) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

uint32_t Adler32(std::span<const uint8_t> bytes) {
    uint32_t a = 1, b = 0;
    for (uint8_t v : bytes) {
        a = (a + v) % 65521;
        b = (b + a) % 65521;
    }
    return (b << 16) | a;
}

std::vector<uint8_t> EncodeIndexedPng(std::span<const uint8_t> pixels, int width, int height, const ColorTable& table) {
    if (width <= 0 || height <= 0 || pixels.size() != size_t(width) * size_t(height)) return {};
    std::vector<uint8_t> out{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

    std::vector<uint8_t> header(13);
    bytes::PutU32BE(header, 0, uint32_t(width));
    bytes::PutU32BE(header, 4, uint32_t(height));
    header[8] = 8;  // bits per index
    header[9] = 3;  // indexed colour
    AppendChunk(out, "IHDR", header);

    std::vector<uint8_t> palette;
    palette.reserve(table.size() * 3);
    for (const Rgb& c : table) palette.insert(palette.end(), {c.r, c.g, c.b});
    AppendChunk(out, "PLTE", palette);

    // Every scanline starts with filter type 0 (none).
    std::vector<uint8_t> raw;
    raw.reserve(size_t(height) * (size_t(width) + 1));
    for (int y = 0; y < height; ++y) {
        raw.push_back(0);
        const auto row = pixels.subspan(size_t(y) * size_t(width), size_t(width));
        raw.insert(raw.end(), row.begin(), row.end());
    }
    AppendChunk(out, "IDAT", StoredZlib(raw));
    AppendChunk(out, "IEND", {});
    return out;
}

bool WriteIndexedPng(const std::string& path, std::span<const uint8_t> pixels, int width, int height,
                     const ColorTable& table) {
    const std::vector<uint8_t> png = EncodeIndexedPng(pixels, width, height, table);
    if (png.empty()) return false;
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    if (!file) return false;
    file.write(reinterpret_cast<const char*>(png.data()), std::streamsize(png.size()));
    return bool(file);
}

bool WriteMainImagePng(const SonarState& state, const std::string& path) {
    return WriteIndexedPng(path, state.imaging.MainImage, kImageWidth, kImageHeight, state.imaging.ActiveColorTable);
}

}  // namespace varnok
