/*
 * Writes and reads fixed-width integers and IEEE floats at a byte offset in a span, in the byte
 * order named by each function, whatever the host's order. Writers shift each byte out of the
 * value, and readers assemble the value with shifts. Signed values go through the same-width
 * unsigned type, and floats go through their bit pattern via std::bit_cast. The caller must make
 * sure the offset plus the width fits in the span.
 */
#pragma once
// Explicit little/big-endian access to wire and file bytes. Every byte-exact
// format goes through these helpers; nothing casts a struct onto bytes.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

namespace varnok::bytes {

inline void PutU8(std::span<uint8_t> b, size_t at, uint8_t v) { b[at] = v; }

// 0x1234 is stored as 34 12.
inline void PutU16LE(std::span<uint8_t> b, size_t at, uint16_t v) {
    b[at] = uint8_t(v);
    b[at + 1] = uint8_t(v >> 8);
}
inline void PutU32LE(std::span<uint8_t> b, size_t at, uint32_t v) {
    // Byte i takes bits 8i to 8i+7, least significant first.
    for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
}
inline void PutU64LE(std::span<uint8_t> b, size_t at, uint64_t v) {
    for (int i = 0; i < 8; ++i) b[at + i] = uint8_t(v >> (8 * i));
}
// Two's-complement pattern: -2 becomes 0xFFFE, stored as FE FF.
inline void PutI16LE(std::span<uint8_t> b, size_t at, int16_t v) { PutU16LE(b, at, uint16_t(v)); }
inline void PutI32LE(std::span<uint8_t> b, size_t at, int32_t v) { PutU32LE(b, at, uint32_t(v)); }
// The float's bits are stored unchanged, so NaN payloads and -0 are kept.
inline void PutF32LE(std::span<uint8_t> b, size_t at, float v) { PutU32LE(b, at, std::bit_cast<uint32_t>(v)); }
inline void PutF64LE(std::span<uint8_t> b, size_t at, double v) { PutU64LE(b, at, std::bit_cast<uint64_t>(v)); }

// 0x1234 is stored as 12 34.
inline void PutU16BE(std::span<uint8_t> b, size_t at, uint16_t v) {
    b[at] = uint8_t(v >> 8);
    b[at + 1] = uint8_t(v);
}
inline void PutU32BE(std::span<uint8_t> b, size_t at, uint32_t v) {
    // Byte i takes the shift 8*(3-i), so the most significant byte comes first.
    for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * (3 - i)));
}
inline void PutI16BE(std::span<uint8_t> b, size_t at, int16_t v) { PutU16BE(b, at, uint16_t(v)); }
inline void PutI32BE(std::span<uint8_t> b, size_t at, int32_t v) { PutU32BE(b, at, uint32_t(v)); }

inline uint8_t GetU8(std::span<const uint8_t> b, size_t at) { return b[at]; }
inline uint16_t GetU16LE(std::span<const uint8_t> b, size_t at) {
    // The bytes are promoted to int before the shift, so the high byte is not lost.
    return uint16_t(b[at] | (b[at + 1] << 8));
}
inline uint32_t GetU32LE(std::span<const uint8_t> b, size_t at) {
    uint32_t v = 0;
    // Walks from the highest address down, so b[at] ends up least significant: 78 56 34 12 reads
    // as 0x12345678.
    for (int i = 3; i >= 0; --i) v = (v << 8) | b[at + i];
    return v;
}
inline uint64_t GetU64LE(std::span<const uint8_t> b, size_t at) {
    uint64_t v = 0;
    // The accumulator is 64-bit, so shifts up to 56 bits keep every byte.
    for (int i = 7; i >= 0; --i) v = (v << 8) | b[at + i];
    return v;
}
// Back to signed: FE FF reads as -2.
inline int16_t GetI16LE(std::span<const uint8_t> b, size_t at) { return int16_t(GetU16LE(b, at)); }
inline int32_t GetI32LE(std::span<const uint8_t> b, size_t at) { return int32_t(GetU32LE(b, at)); }
inline float GetF32LE(std::span<const uint8_t> b, size_t at) { return std::bit_cast<float>(GetU32LE(b, at)); }
inline double GetF64LE(std::span<const uint8_t> b, size_t at) { return std::bit_cast<double>(GetU64LE(b, at)); }

inline uint16_t GetU16BE(std::span<const uint8_t> b, size_t at) {
    // 12 34 reads as 0x1234.
    return uint16_t((b[at] << 8) | b[at + 1]);
}
inline uint32_t GetU32BE(std::span<const uint8_t> b, size_t at) {
    uint32_t v = 0;
    // The first byte is shifted furthest, becoming the most significant.
    for (int i = 0; i < 4; ++i) v = (v << 8) | b[at + i];
    return v;
}
inline int16_t GetI16BE(std::span<const uint8_t> b, size_t at) { return int16_t(GetU16BE(b, at)); }
inline int32_t GetI32BE(std::span<const uint8_t> b, size_t at) { return int32_t(GetU32BE(b, at)); }

}  // namespace varnok::bytes
