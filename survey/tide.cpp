/*
 * Parses a text table of UTC times and tide heights and answers the height at any time inside it
 * by linear interpolation. ParseTideTable checks each line strictly and requires times to
 * increase. TideHeightAt depends on that order for its binary search. ReadTideTable only loads the
 * file's text before parsing it.
 */
#include "survey/tide.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <sstream>

#include "core/settings_file.h"

namespace varnok {
namespace {

// Days since 1970-01-01 of a proleptic Gregorian date.
int64_t DaysFromCivil(int64_t y, int m, int d) {
    // Treats January and February as months 10 and 11 of the year before, so the leap day falls at
    // the end of the counted year. As a check, 1970-01-01 works through era 4, yoe 369, doy 306
    // and doe 135080 to give 0.
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

// Reads exactly `count` decimal digits with no sign or blanks. It fails if the text is too short.
bool Digits(const std::string& s, size_t at, size_t count, int& value) {
    if (at + count > s.size()) return false;
    value = 0;
    for (size_t i = at; i < at + count; ++i) {
        if (s[i] < '0' || s[i] > '9') return false;
        value = value * 10 + (s[i] - '0');
    }
    return true;
}

// "YYYY-MM-DD" and "HH:MM:SS[.fff][Z]".
bool ParseTime(const std::string& date, std::string time, double& out) {
    // `time` is taken by value because a trailing Z is stripped from it.
    int y, mo, d, h, mi, s;
    if (date.size() != 10 || date[4] != '-' || date[7] != '-' || !Digits(date, 0, 4, y) || !Digits(date, 5, 2, mo) ||
        !Digits(date, 8, 2, d))
        return false;
    if (!time.empty() && (time.back() == 'Z' || time.back() == 'z')) time.pop_back();
    if (time.size() < 8 || time[2] != ':' || time[5] != ':' || !Digits(time, 0, 2, h) || !Digits(time, 3, 2, mi) ||
        !Digits(time, 6, 2, s))
        return false;
    double fraction = 0.0;
    if (time.size() > 8) {
        // A dot must be followed by at least one digit, and only digits may follow it.
        if (time[8] != '.' || time.size() == 9) return false;
        for (size_t i = 9; i < time.size(); ++i)
            if (time[i] < '0' || time[i] > '9') return false;
        // Parsing from the dot, ".25" becomes 0.25 s.
        fraction = std::strtod(time.c_str() + 8, nullptr);
    }
    // Seconds up to 60 allow a leap second. The day is checked only against 1..31.
    if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 60) return false;
    out = UtcSeconds(y, mo, d, h, mi, s + fraction);
    return true;
}

}  // namespace

double UtcSeconds(int year, int month, int day, int hour, int minute, double second) {
    // For example, 1970-01-02 00:00:30 gives 86400 + 30 = 86430.
    return double(DaysFromCivil(year, month, day)) * 86400.0 + hour * 3600.0 + minute * 60.0 + second;
}

bool ParseTideTable(const std::string& text, const std::string& name, TideTable& out, std::string& error) {
    // Clears the output first, so no earlier table survives in it.
    out = TideTable{};
    out.Source = name;
    std::istringstream lines(text);
    std::string line;
    // Counts every line, including blank and comment lines, so messages name the line as it
    // appears in the file.
    int number = 0;
    const auto fail = [&](const std::string& what) {
        error = name + ":" + std::to_string(number) + ": " + what;
        return false;
    };
    while (std::getline(lines, line)) {
        ++number;
        if (line.find('\0') != std::string::npos) return fail("not a text line");
        if (const size_t hash = line.find('#'); hash != std::string::npos) line.resize(hash);
        // Commas, tabs, semicolons and carriage returns all act as blanks, so CSV lines and CRLF
        // line endings both parse.
        for (char& c : line)
            if (c == ',' || c == '\t' || c == ';' || c == '\r') c = ' ';
        std::istringstream words(line);
        std::vector<std::string> w;
        for (std::string word; words >> word;) w.push_back(word);
        if (w.empty()) continue;
        std::string date, time, height;
        // The ISO form is one word with T (or t) at index 10, as in "2026-03-01T10:00:00Z 0.53".
        // The other form is three words: date, time and height.
        if (w.size() == 2 && w[0].size() > 11 && (w[0][10] == 'T' || w[0][10] == 't')) {
            date = w[0].substr(0, 10);
            time = w[0].substr(11);
            height = w[1];
        } else if (w.size() == 3) {
            date = w[0];
            time = w[1];
            height = w[2];
        } else {
            return fail("needs a UTC time (2026-03-01T10:00:00Z) and a height in metres");
        }
        double t = 0.0;
        if (!ParseTime(date, time, t)) return fail("not a UTC time: \"" + date + "T" + time + "\"");
        char* end = nullptr;
        // The whole word must be a finite number no larger than 100 m in magnitude; "0.5m" fails
        // because of its trailing text.
        const double h = std::strtod(height.c_str(), &end);
        if (end == height.c_str() || *end != '\0' || !std::isfinite(h) || std::fabs(h) > 100.0)
            return fail("not a height in metres: \"" + height + "\"");
        // Times must strictly increase, so a repeated time fails.
        if (!out.TimeUtc.empty() && t <= out.TimeUtc.back()) return fail("time not after the one on the line before");
        out.TimeUtc.push_back(t);
        out.Height.push_back(h);
    }
    if (out.TimeUtc.empty()) {
        number = std::max(number, 1);
        return fail("holds no time and height");
    }
    return true;
}

bool ReadTideTable(const std::string& path, TideTable& out, std::string& error) {
    // Non-blocking and regular files only, so a FIFO under the name cannot hang the reader.
    std::string text;
    if (!ReadWholeFile(path, text, error, kMaxDataFileBytes)) {
        error = path + ":0: " + error;
        return false;
    }
    return ParseTideTable(text, path, out, error);
}

bool TideHeightAt(const TideTable& table, double t, double& height) {
    const size_t n = table.TimeUtc.size();
    if (n == 0) return false;
    if (n == 1) {
        // A single entry is used only within 3600 s of its own time.
        if (std::fabs(t - table.TimeUtc[0]) > 3600.0) return false;
        height = table.Height[0];
        return true;
    }
    if (t < table.TimeUtc[0] || t > table.TimeUtc[n - 1]) return false;
    // upper_bound finds the first time later than t, which is at least 1 because t is not before
    // the first time.
    size_t i = size_t(std::upper_bound(table.TimeUtc.begin(), table.TimeUtc.end(), t) - table.TimeUtc.begin());
    // When t equals the last time, upper_bound returns n. Clamping uses the last interval, where w
    // = 1.
    if (i >= n) i = n - 1;
    const double t0 = table.TimeUtc[i - 1], t1 = table.TimeUtc[i];
    // For times 0 and 600 with heights 1.0 and 2.0, t = 150 gives w = 0.25 and a height of 1.25.
    const double w = (t - t0) / (t1 - t0);
    height = table.Height[i - 1] + w * (table.Height[i] - table.Height[i - 1]);
    return true;
}

}  // namespace varnok
