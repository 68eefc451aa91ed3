#pragma once
// A small builder for one JSON object per line. Numbers that JSON cannot hold
// (NaN, infinities) become null; text bytes outside printable ASCII are escaped,
// so any bytes a damaged file holds still give valid JSON.
// Kept rather than nlohmann::json, whose dump() would change the bytes of
// every line: it sorts the keys, widens floats to doubles (0.1f becomes
// 0.10000000149011612) and writes whole doubles as "20.0", writes \b and \f
// instead of \u0008 and \u000c and leaves DEL unescaped.

#include <concepts>
#include <cstdint>
#include <string>
#include <string_view>

namespace varnok::dump {

class JsonArray;

class JsonObject {
public:
    JsonObject& Add(std::string_view key, std::string_view text);
    JsonObject& Add(std::string_view key, const char* text) { return Add(key, std::string_view(text)); }
    JsonObject& Add(std::string_view key, const std::string& text) { return Add(key, std::string_view(text)); }
    JsonObject& Add(std::string_view key, bool value);
    JsonObject& Add(std::string_view key, double value);
    JsonObject& Add(std::string_view key, float value);
    template <std::integral T>
        requires(!std::same_as<T, bool>)
    JsonObject& Add(std::string_view key, T value) {
        return Raw(key, std::to_string(value));
    }
    JsonObject& Add(std::string_view key, const JsonObject& object) { return Raw(key, object.Text()); }
    JsonObject& Add(std::string_view key, const JsonArray& array);
    // A value already in JSON form.
    JsonObject& Raw(std::string_view key, std::string_view json);

    std::string Text() const { return "{" + body_ + "}"; }

private:
    std::string body_;
};

class JsonArray {
public:
    template <std::integral T>
        requires(!std::same_as<T, bool>)
    JsonArray& Add(T value) {
        return Raw(std::to_string(value));
    }
    JsonArray& Add(const JsonObject& object) { return Raw(object.Text()); }
    JsonArray& Raw(std::string_view json);
    std::string Text() const { return "[" + body_ + "]"; }

private:
    std::string body_;
};

// `text` as a quoted JSON string.
std::string Quote(std::string_view text);
// A float or double in the shortest form that reads back the same, or null.
std::string Number(double value);
std::string Number(float value);
// Bytes as lower-case hexadecimal digits.
std::string Hex(const uint8_t* data, size_t length);

}  // namespace varnok::dump
