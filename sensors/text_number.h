#pragma once
// Locale-free reading of the decimal numbers the sensors send. The program may
// run under a locale whose decimal point is a comma; sensor text never is.

#include <charconv>
#include <cstddef>
#include <optional>
#include <string_view>

namespace varnok {

// Reads the number at the start of `text` the way atof does, without locale:
// leading blanks, an optional sign, digits with an optional point and an
// optional exponent; reading stops at the first character that cannot belong
// to the number. Nothing when no digit was read (never "inf" or "nan").
inline std::optional<double> ReadDecimalPrefix(std::string_view text) {
    size_t p = 0;
    while (p < text.size() && (text[p] == ' ' || text[p] == '\t')) ++p;
    bool negative = false;
    if (p < text.size() && (text[p] == '+' || text[p] == '-')) {
        negative = text[p] == '-';
        ++p;
    }
    const size_t start = p;
    size_t digits = 0;
    while (p < text.size() && text[p] >= '0' && text[p] <= '9') ++p, ++digits;
    if (p < text.size() && text[p] == '.') {
        ++p;
        while (p < text.size() && text[p] >= '0' && text[p] <= '9') ++p, ++digits;
    }
    if (digits == 0) return std::nullopt;
    if (p < text.size() && (text[p] == 'e' || text[p] == 'E')) {
        size_t q = p + 1;
        if (q < text.size() && (text[q] == '+' || text[q] == '-')) ++q;
        if (q < text.size() && text[q] >= '0' && text[q] <= '9') {
            while (q < text.size() && text[q] >= '0' && text[q] <= '9') ++q;
            p = q;
        }
    }
    double value = 0.0;
    const auto result = std::from_chars(text.data() + start, text.data() + p, value, std::chars_format::general);
    if (result.ec != std::errc()) return std::nullopt;  // out of range
    return negative ? -value : value;
}

// The same in single precision, as some fields are specified to be read.
inline std::optional<float> ReadFloatPrefix(std::string_view text) {
    size_t p = 0;
    while (p < text.size() && text[p] >= '0' && text[p] <= '9') ++p;
    if (p < text.size() && text[p] == '.') {
        ++p;
        while (p < text.size() && text[p] >= '0' && text[p] <= '9') ++p;
    }
    float value = 0.0f;
    const auto result = std::from_chars(text.data(), text.data() + p, value, std::chars_format::fixed);
    if (p == 0 || result.ec != std::errc()) return std::nullopt;
    return value;
}

// A whole string of decimal digits; nothing when empty, not all digits or too large.
inline std::optional<int> ReadDigits(std::string_view text) {
    if (text.empty()) return std::nullopt;
    int value = 0;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), value, 10);
    if (result.ec != std::errc() || result.ptr != text.data() + text.size() || value < 0) return std::nullopt;
    return value;
}

}  // namespace varnok
