#pragma once
// Section "[Survey]" of the settings file: the georeferencing choices and
// the sensors' standard deviations. Written only when the file had the section
// or an operator chose survey values, so a file of someone who never uses
// them stays as it was. One table of keys: a key added there is read and written.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace varnok {

struct SonarState;

inline constexpr const char* kSurveySection = "Survey";

using SurveyLines = std::vector<std::pair<std::string, std::string>>;

// Whether `key` is one of the section's keys (any case).
bool IsSurveyKey(std::string_view key);

// Applies the section's lines (empty when the file had no such section);
// values out of range keep the default. The section counts as present when
// it had any line.
void ApplySurveyLines(SonarState& state, const SurveyLines& lines, bool sectionPresent);

// Appends "\n[Survey]\n" and its keys when the section is to be written.
void AppendSurveySection(const SonarState& state, std::string& out);

}  // namespace varnok
