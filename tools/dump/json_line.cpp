#include "tools/dump/json_line.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace varnok::dump {
namespace {

template <typename T>
std::string ShortestNumber(T value) {
    if (!std::isfinite(value)) return "null";
    char text[64];
    const auto result = std::to_chars(text, text + sizeof text, value);
    return std::string(text, result.ptr);
}

void AppendKey(std::string& body, std::string_view key) {
    if (!body.empty()) body += ',';
    body += Quote(key);
    body += ':';
}

}  // namespace

std::string Quote(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (u < 0x20 || u >= 0x7F) {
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
    if (!body_.empty()) body_ += ',';
    body_ += json;
    return *this;
}

}  // namespace varnok::dump
