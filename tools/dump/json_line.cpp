/*
 * Builds JSON text by joining strings: Quote escapes text, Number prints floating values, and Hex
 * prints bytes. JsonObject and JsonArray append finished pieces to their bodies, with commas
 * between them. Each typed Add on JsonObject turns its value into JSON text and hands it to Raw,
 * which writes the key and appends the text unchecked. So anything passed to Raw directly must
 * already be valid JSON.
 */
#include "tools/dump/json_line.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace varnok::dump {
namespace {

template <typename T>
std::string ShortestNumber(T value) {
    // JSON has no NaN or infinity, so those become null. Without a format argument, to_chars gives
    // the shortest text that reads back as the same value, so 0.1 prints as 0.1.
    if (!std::isfinite(value)) return "null";
    char text[64];
    const auto result = std::to_chars(text, text + sizeof text, value);
    return std::string(text, result.ptr);
}

void AppendKey(std::string& body, std::string_view key) {
    // A comma goes before every key except the first.
    if (!body.empty()) body += ',';
    body += Quote(key);
    body += ':';
}

// Length of the well-formed UTF-8 sequence at the start of `text` (no
// overlong forms, no surrogates, nothing past U+10FFFF), or 0.
size_t Utf8SequenceLength(std::string_view text) {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char b0 = byte(0);
    size_t length = 0;
    // E0 needs a second byte of at least A0 to rule out overlong forms, and ED needs at most 9F to
    // rule out surrogates. F0 needs at least 90, and F4 at most 8F to stay within U+10FFFF. C0,
    // C1, F5 and above, and stray continuation bytes all return 0.
    unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        length = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        length = 3;
        if (b0 == 0xE0) low = 0xA0;
        if (b0 == 0xED) high = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        length = 4;
        if (b0 == 0xF0) low = 0x90;
        if (b0 == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text is invalid as well.
    if (text.size() < length || byte(1) < low || byte(1) > high) return 0;
    for (size_t i = 2; i < length; ++i)
        if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
    return length;
}

}  // namespace

std::string Quote(std::string_view text) {
    std::string out = "\"";
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const auto u = static_cast<unsigned char>(c);
        if (u >= 0x80) {
            // Names and texts pass through as UTF-8; a byte that is not part of
            // a valid sequence becomes U+FFFD.
            const size_t length = Utf8SequenceLength(text.substr(i));
            // Each bad byte is replaced on its own and the scan goes on at the next byte, so C3
            // followed by ( gives U+FFFD and then (.
            if (length == 0) {
                out += "\xEF\xBF\xBD";
            } else {
                out.append(text.substr(i, length));
                i += length - 1;
            }
            continue;
        }
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (u < 0x20 || u == 0x7F) {
                    char escaped[8];
                    std::snprintf(escaped, sizeof escaped, "\\u%04x", u);
                    out += escaped;
                } else {
                    out += c;
                }
        }
    }
    out += '"';
    return out;
}

std::string Number(double value) { return ShortestNumber(value); }
std::string Number(float value) { return ShortestNumber(value); }

std::string Hex(const uint8_t* data, size_t length) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(length * 2);
    for (size_t i = 0; i < length; ++i) {
        // Writes two lowercase hex digits per byte, high nibble first, so the bytes 0A FF give
        // 0aff.
        out += kDigits[data[i] >> 4];
        out += kDigits[data[i] & 15];
    }
    return out;
}

JsonObject& JsonObject::Add(std::string_view key, std::string_view text) { return Raw(key, Quote(text)); }
JsonObject& JsonObject::Add(std::string_view key, bool value) { return Raw(key, value ? "true" : "false"); }
JsonObject& JsonObject::Add(std::string_view key, double value) { return Raw(key, Number(value)); }
JsonObject& JsonObject::Add(std::string_view key, float value) { return Raw(key, Number(value)); }
JsonObject& JsonObject::Add(std::string_view key, const JsonArray& array) { return Raw(key, array.Text()); }

JsonObject& JsonObject::Raw(std::string_view key, std::string_view json) {
    AppendKey(body_, key);
    body_ += json;
    return *this;
}

JsonArray& JsonArray::Raw(std::string_view json) {
    // A comma goes before every element except the first, and the text is appended unchecked.
    if (!body_.empty()) body_ += ',';
    body_ += json;
    return *this;
}

}  // namespace varnok::dump
