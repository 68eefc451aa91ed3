#pragma once
// Water level above chart datum over time, from a text file of UTC times and
// heights, linearly interpolated.

#include <string>
#include <vector>

namespace varnok {

struct TideTable {
    std::vector<double> TimeUtc;  // seconds since 1970-01-01 UTC, increasing
    std::vector<double> Height;   // metres above chart datum
    std::string Source;
};

// Lines "2026-03-01T10:00:00Z 0.53" (or with a blank instead of the T; seconds
// may carry decimals; the Z may be left out, the time is UTC regardless);
// '#' starts a comment. False with `error` naming the file and line when a
// line is damaged, a time does not follow the one before, or no line is left.
bool ReadTideTable(const std::string& path, TideTable& out, std::string& error);
bool ParseTideTable(const std::string& text, const std::string& name, TideTable& out, std::string& error);

// Height at `timeUtc`; false outside the table's span (a single entry covers
// only its own time ± one hour).
bool TideHeightAt(const TideTable& table, double timeUtc, double& height);

// Seconds since 1970 of a UTC calendar time.
double UtcSeconds(int year, int month, int day, int hour, int minute, double second);

}  // namespace varnok
