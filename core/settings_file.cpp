/*
 * Reads and writes the program's INI settings. A load feeds the text through inih line by line;
 * CollectValue keeps the first value of each known key by slot, along with [Serial Devices]
 * entries and survey lines, and ApplyFileValues then runs every rule's load in table order,
 * passing null for an absent key so defaults and derived state are set either way. Saving walks
 * the same table grouped by section and replaces the file through a temporary and a rename,
 * keeping a one-time backup when the loaded text had lines the rewrite drops. Some loads read
 * fields that earlier rows set, so table order matters.
 */
#include "core/settings_file.h"
#include "core/survey_settings_file.h"

#include <fcntl.h>
#include <ini.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <optional>
#include <set>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/event_log.h"
#include "core/setting_limits.h"
#include "core/host.h"
#include "state/sonar_model.h"
#include "state/sonar_state.h"
#include "core/user_paths.h"

namespace varnok {
namespace {

// Section names as written; reading compares them without regard to case through the lower-case
// slot names.
constexpr std::string_view kSettings = "Settings";
constexpr std::string_view kFilterSettings = "Filter Settings";
constexpr std::string_view kSyncSettings = "Synchronization Settings";
constexpr std::string_view kSerialDevices = "Serial Devices";

// Longest value kept from a line; longer values are cut when read.
constexpr size_t kMaxValueLength = 79;
constexpr size_t kMaxSonarAddressLength = 15;
// Entries past this count are dropped while reading.
constexpr size_t kMaxSerialDevices = 64;  // more than the 32 ports there are


// Numbers are read and written with '.' whatever locale the program runs in.
class CNumericLocale {
public:
    // With a null base, newlocale builds a fresh locale whose numeric part is "C"; if that fails,
    // c_ stays null and the thread keeps whatever locale it had.
    CNumericLocale() : c_(newlocale(LC_NUMERIC_MASK, "C", locale_t(nullptr))) {
        if (c_) previous_ = uselocale(c_);
    }
    // The previous locale is put back on the thread before ours is freed, as a locale still in use
    // must not be freed.
    ~CNumericLocale() {
        if (c_) {
            uselocale(previous_);
            freelocale(c_);
        }
    }
    // Not copyable: a copy would restore and free the same locale twice.
    CNumericLocale(const CNumericLocale&) = delete;
    CNumericLocale& operator=(const CNumericLocale&) = delete;

private:
    locale_t c_;
    locale_t previous_ = locale_t(nullptr);
};

// ASCII only and independent of the current locale, so key names compare alike whatever locale the
// program runs in.
char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

std::string Lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = LowerAscii(c);
    return out;
}

// The reader's own test for blanks, so that what we trim is what it trims.
bool IsBlank(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// A name without blanks at either end, as the reader hands it on.
std::string_view TrimBlanks(std::string_view text) {
    while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
    return text;
}

// At most `length` characters, without the blanks a cut may leave at the end.
std::string Cut(std::string_view text, size_t length) {
    text = text.substr(0, length);
    while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
    return std::string(text);
}

// Like atoi: leading blanks, a sign, the leading digits; anything else reads as 0.
// Values beyond the int range saturate instead of wrapping.
int ParseInt(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && IsBlank(text[i])) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    long long value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        // Capping at INT_MAX + 1 keeps the long long from overflowing on long digit runs and still
        // lets "-2147483648" reach INT_MIN exactly.
        if (value > 1LL + INT_MAX) value = 1LL + INT_MAX;
    }
    if (negative) value = -value;
    // "99999999999" gives INT_MAX and "-99999999999" gives INT_MIN.
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return int(value);
}

// Like atof (the caller holds a C numeric locale).
double ParseFloat(std::string_view text) {
    // strtod needs a NUL-terminated string, which a string_view need not be.
    const std::string copy(text);
    return std::strtod(copy.c_str(), nullptr);
}

float ToFloat(double value) {
    constexpr double kMax = std::numeric_limits<float>::max();
    // A double beyond the float range becomes infinity rather than being cast, which would be
    // undefined; the infinity then fails InRange and is replaced by the rule's fallback.
    if (value > kMax) return std::numeric_limits<float>::infinity();
    if (value < -kMax) return -std::numeric_limits<float>::infinity();
    return float(value);
}

// NaN is never accepted.
bool InRange(double value, double low, double high) { return value >= low && value <= high; }

std::string FormatFloat(const char* format, double value) {
    char buffer[64];
    // snprintf returns the length it would have written; the min keeps a truncated result inside
    // the buffer, and a negative return yields "0".
    const int n = std::snprintf(buffer, sizeof buffer, format, value);
    if (n < 0) return "0";
    return std::string(buffer, std::min(size_t(n), sizeof buffer - 1));
}

// Calibration angles to the thousandth of a degree a patch test needs, without
// trailing zeros beyond the first decimal: 0.25 -> "0.25", 1.5 -> "1.5".
std::string FormatCalibrationAngle(double value) {
    // Trailing zeros go while the digit before them is not the decimal point: "2.500" becomes
    // "2.5", "3.000" becomes "3.0".
    std::string text = FormatFloat("%.3f", value);
    while (text.size() > 2 && text.back() == '0' && text[text.size() - 2] != '.') text.pop_back();
    // A tiny negative such as −0.0004 prints as "-0.000", trims to "-0.0" and is written as "0.0".
    return text == "-0.0" ? "0.0" : text;
}

// Line breaks or NULs in a value would split its line in the file.
void AppendOneLine(std::string& out, std::string_view text) {
    for (char c : text)
        if (c != '\n' && c != '\r' && c != '\0') out += c;
}

std::string OneLine(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    AppendOneLine(out, text);
    return out;
}

// A value as the reader gets it back from its saved line: on one line, cut at
// an inline comment (a ';' after a blank), trimmed, at most kMaxValueLength long.
std::string ValueAsReadBack(std::string_view value) {
    const std::string line = OneLine(value);
    size_t end = 0;
    // Stops at the first ';' that follows a blank, as the reader cuts inline comments: "a ;b"
    // keeps "a", while "a;b" keeps all of it.
    for (bool afterBlank = false; end < line.size() && !(afterBlank && line[end] == ';'); ++end)
        afterBlank = IsBlank(line[end]);
    return Cut(TrimBlanks(std::string_view(line).substr(0, end)), kMaxValueLength);
}

// ---------------------------------------------------------------------------
// Reading: inih delivers the lines; the first value of each known key is kept.

// The slot of every known (section, key) and the rule each slot is read by;
// built once, so a line of the file costs one hash lookup.
struct KeySlots {
    std::unordered_map<std::string, int> slotOf;  // "section\nkey", lower case
    std::vector<int> ruleSlot;                      // per rule, -1 when never read
    // Number of distinct slots; rules that share a section and key, such as the two Frequency
    // rows, share one slot.
    int count = 0;
};
const KeySlots& KnownKeySlots();

// "section\nkey" in lower case into `out`, whose buffer is reused.
void SlotName(std::string_view section, std::string_view key, std::string& out) {
    // Reuses out's buffer, so the many lines of a file do not each allocate a new name.
    out.assign(section).append(1, '\n').append(key);
    for (char& c : out) c = LowerAscii(c);
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t k = 0; k < a.size(); ++k)
        if (LowerAscii(a[k]) != LowerAscii(b[k])) return false;
    return true;
}

// Everything one parse collects before any rule runs; values are held per slot and looked up per
// rule by ForRule.
struct FileValues {
    const KeySlots* slots = nullptr;
    std::vector<std::string> values;  // per slot; the first line of a key wins
    std::vector<bool> present;
    std::vector<std::pair<std::string, std::string>> serialDevices;
    SurveyLines survey;
    // Set once a key line of the survey section arrives, and passed on with the lines to
    // ApplySurveyLines.
    bool surveySection = false;
    std::string name;  // reused for every line's slot name

    const std::string* ForRule(size_t rule) const {
        // Null for a slot the file did not fill and for a rule that has no slot, so its load takes
        // the missing-key path.
        const int slot = slots->ruleSlot[rule];
        return slot >= 0 && present[size_t(slot)] ? &values[size_t(slot)] : nullptr;
    }
};

// inih calls this for each key line; returning nonzero tells it the line was handled, including
// lines that are ignored here.
int CollectValue(void* user, const char* section, const char* name, const char* value) {
    auto& file = *static_cast<FileValues*>(user);
    // The value is scanned no further than kMaxValueLength bytes, then cut and trimmed at the end;
    // it is built only when a value is actually kept.
    const auto text = [value] { return Cut(std::string_view(value, strnlen(value, kMaxValueLength)), kMaxValueLength); };
    if (EqualsIgnoringCase(section, kSerialDevices)) {
        // Kept as its saved line reads back, so that two names only a line
        // break apart do not become one key twice in the saved file. A line that
        // starts with a blank repeats the key above it with the name cut to 49
        // bytes, untrimmed, and its whole text as the value, inline comment
        // included; neither survives a save and reload as it came.
        const std::string port(TrimBlanks(OneLine(name)));
        // Port names compare without regard to case, and the first entry wins, as it does for
        // ordinary keys.
        for (const auto& [existing, path] : file.serialDevices)
            if (EqualsIgnoringCase(existing, port)) return 1;
        // Entries beyond kMaxSerialDevices are dropped without notice.
        if (file.serialDevices.size() < kMaxSerialDevices)
            file.serialDevices.emplace_back(port, ValueAsReadBack(value));
        return 1;
    }
    if (EqualsIgnoringCase(section, kSurveySection)) {
        file.surveySection = true;
        // Survey lines keep every repeat, in file order; what they mean is decided by
        // ApplySurveyLines.
        file.survey.emplace_back(name, text());
        return 1;
    }
    SlotName(section, name, file.name);
    const auto it = file.slots->slotOf.find(file.name);
    // An unknown key or a repeat of one already filled is ignored: after "Grid=0" and then
    // "grid=1", the value stays "0".
    if (it == file.slots->slotOf.end() || file.present[size_t(it->second)]) return 1;
    file.present[size_t(it->second)] = true;
    file.values[size_t(it->second)] = text();
    return 1;
}

// One line per call, like fgets, except that the rest of a line too long for the
// buffer is skipped rather than handed back as further lines.
struct LineSource {
    std::string_view text;
    size_t position = 0;
};

char* ReadLine(char* buffer, int size, void* stream) {
    auto& source = *static_cast<LineSource*>(stream);
    // There must be room for at least one character and the NUL; a null return ends the parse as
    // end of file does.
    if (size < 2 || source.position >= source.text.size()) return nullptr;
    const std::string_view rest = source.text.substr(source.position);
    const size_t end = rest.find('\n');
    // The line break stays in the buffer, as fgets keeps it.
    const size_t length = end == std::string_view::npos ? rest.size() : end + 1;
    // A line longer than size − 1 is truncated while position still moves past all of it: with
    // size 200 and a 300-byte line, 199 bytes go out and the next call starts at the following
    // line.
    const size_t kept = std::min(length, size_t(size) - 1);
    std::memcpy(buffer, rest.data(), kept);
    buffer[kept] = '\0';
    source.position += length;
    return buffer;
}

// ---------------------------------------------------------------------------
// The keys in file order, each with how it is read and how it is written.

using LoadFn = std::function<void(SonarState&, const std::string* value)>;  // value null: key absent
using SaveFn = std::function<std::optional<std::string>(const SonarState&)>;  // nullopt: not written

// One entry of the key table. Two rules may name the same key; both then read the same slot value,
// in table order.
struct KeyRule {
    std::string_view section;
    std::string_view key;
    LoadFn load;  // empty: never read back
    SaveFn save;  // empty: written at the key's first position
};

using AfterFn = std::function<void(SonarState&)>;

KeyRule IntKey(std::string_view section, std::string_view key, int Settings::*field, int low, int high,
               int fallback, int otherwise, AfterFn after = {}) {
    return {section, key,
            [=](SonarState& st, const std::string* value) {
                int v = value ? ParseInt(*value) : fallback;
                if (!InRange(v, low, high)) v = otherwise;
                st.settings.*field = v;
                if (after) after(st);
            },
            [=](const SonarState& st) { return std::optional<std::string>(std::to_string(st.settings.*field)); }};
}

// Read as is, without a range.
KeyRule UncheckedIntKey(std::string_view section, std::string_view key, int Settings::*field, int fallback) {
    // INT_MIN..INT_MAX admits every int, so the fallback matters only for a missing key.
    return IntKey(section, key, field, INT_MIN, INT_MAX, fallback, fallback);
}

KeyRule FloatKey(std::string_view section, std::string_view key, float Settings::*field, double low, double high,
                 std::string_view fallback, float otherwise, const char* format, AfterFn after = {}) {
    const std::string fallbackText(fallback);
    return {section, key,
            [=](SonarState& st, const std::string* value) {
                // A missing key parses the fallback text the same way, so missing and present
                // values take one path under the same numeric locale.
                float v = ToFloat(ParseFloat(value ? *value : fallbackText));
                // "nan" parses to NaN, which fails InRange and becomes otherwise; so does the
                // infinity ToFloat makes of a huge value.
                if (!InRange(v, low, high)) v = otherwise;
                st.settings.*field = v;
                if (after) after(st);
            },
            [=](const SonarState& st) { return std::optional<std::string>(FormatFloat(format, st.settings.*field)); }};
}

// Saved to 0.001 degrees; read as any other float.
KeyRule CalibrationKey(KeyRule rule, float Settings::*field) {
    // Only the writing changes; reading keeps the float rule's range and fallback.
    rule.save = [=](const SonarState& st) {
        return std::optional<std::string>(FormatCalibrationAngle(st.settings.*field));
    };
    return rule;
}

// A row of the key table with every number named: read `field` from `key`;
// a missing key reads as `ifMissing`; a value outside low..high becomes
// `ifOutOfRange`; `after` runs once the value is in.
struct IntRow {
    std::string_view section;
    std::string_view key;
    int Settings::*field = nullptr;
    int low = 0;
    int high = 0;
    int ifMissing = 0;
    int ifOutOfRange = 0;
    AfterFn after = {};
};
KeyRule IntKey(const IntRow& r) {
    return IntKey(r.section, r.key, r.field, r.low, r.high, r.ifMissing, r.ifOutOfRange, r.after);
}

// The same for a decimal value, written back with the printf `format`.
struct FloatRow {
    std::string_view section;
    std::string_view key;
    float Settings::*field = nullptr;
    double low = 0.0;
    double high = 0.0;
    std::string_view ifMissing;
    float ifOutOfRange = 0.0f;
    // "%f" writes six decimals, e.g. 3 as "3.000000".
    const char* format = "%f";
    AfterFn after = {};
};
KeyRule FloatKey(const FloatRow& r) {
    return FloatKey(r.section, r.key, r.field, r.low, r.high, r.ifMissing, r.ifOutOfRange, r.format, r.after);
}

// In playback the file keeps the head's settings, not those of the recording.
KeyRule LiveInPlayback(KeyRule rule, int Settings::*field, int LiveCopies::*live) {
    rule.save = [=](const SonarState& st) {
        // The choice is made at each save, so a change of RunMode decides which of the two values
        // the next save writes.
        return std::optional<std::string>(std::to_string(st.settings.RunMode == kFileRunMode ? st.live.*live : st.settings.*field));
    };
    return rule;
}

KeyRule LiveInPlayback(KeyRule rule, float Settings::*field, float LiveCopies::*live, const char* format) {
    rule.save = [=](const SonarState& st) {
        return std::optional<std::string>(
            FormatFloat(format, st.settings.RunMode == kFileRunMode ? st.live.*live : st.settings.*field));
    };
    return rule;
}

// An empty or missing value gives the factory address; a longer one is cut to maxLength, so the
// sonar address keeps at most 15 characters.
KeyRule AddressKey(std::string_view key, std::string Settings::*field, const char* factory, size_t maxLength) {
    return {kSettings, key,
            [=](SonarState& st, const std::string* value) {
                if (!value || value->empty())
                    st.settings.*field = factory;
                else
                    st.settings.*field = Cut(*value, maxLength);
            },
            [=](const SonarState& st) { return std::optional<std::string>(OneLine(st.settings.*field)); }};
}

// First `Frequency` read: exactly 120 selects the 120 kHz head preset.
void LoadFrequencyPreset(SonarState& st, const std::string* value) {
    // This row comes before LoadFrequency and before the ProfilePointDotSize row that computes the
    // depth limit, so both see the preset's nominal frequency and MaxRangeIndex.
    if (!value || ParseInt(*value) != 120) return;
    st.head.NominalFrequency = 120;
    st.head.NominalFrequencyF = 120.0f;
    st.head.MaxRangeIndex = 14;
    st.settings.Absorption = 3;
    // Half of Absorption scaled by 0.01: an absorption of 3 gives 0.015.
    st.settings.AbsorptionOneWay = float(3 * 0.5 * 0.01);
}

// Second `Frequency` read: limited, rounded to 5 kHz, and the geometry follows.
void LoadFrequency(SonarState& st, const std::string* value) {
    const HeadInfo& head = st.head;
    // A missing or out-of-range value takes the head's nominal frequency, which the preset row may
    // just have set.
    int v = value ? ParseInt(*value) : head.NominalFrequency;
    if (!InRange(v, head.MinFrequency, head.MaxFrequency)) v = head.NominalFrequency;
    v = RoundFrequencyTo5kHz(v);
    st.settings.Frequency = v;
    st.settings.FrequencyF = float(v);
    st.geometry.FrequencyHz = CurrentFrequencyKHz(st) * 1000.0f;
    // The rebuild refreshes the range state, which would put the automatic pulse
    // length over the one just read; the first ping does that in its own time.
    const int pulseLength = st.settings.PulseLength;
    RebuildBeamGeometry(st);
    st.settings.PulseLength = pulseLength;
    st.applied.RememberedFrequency = kNoFrequencyApplied;
}

void LoadMinDepth(SonarState& st, const std::string* value) {
    // A missing key reads as 0.1 and then passes the same bounds check as a value from the file.
    st.settings.ProfileMinDepthBelowSonar = ProfileMinDepthAtLoad(st, ToFloat(ParseFloat(value ? *value : "0.1")));
}

void LoadMaxDepth(SonarState& st, const std::string* value) {
    const float limit = st.profile.ProfileMaxDepthLimit;
    // A missing key reads as the limit printed with one decimal; every table limit has at most one
    // decimal, so ProfileMaxDepthAtLoad returns the limit either way.
    st.settings.ProfileMaxDepthBelowSonar =
        ProfileMaxDepthAtLoad(st, ToFloat(ParseFloat(value ? *value : FormatFloat("%3.1f", limit))));
}

bool IsReceiveFilter(int v) {
    // The accepted receive filter codes; any other value, read or missing, loads as 0.
    return v == 0 || v == 1 || v == 3 || v == 8 || v == 9 || v == 11 || (v >= 32 && v <= 37);
}

// Order is load order and, within each section, write order. Rows that read fields set by others
// must follow them: the second Frequency row after PulseLength and the preset row, the two depth
// rows after ProfilePointDotSize, OverlappedIO after ExternalTriggerControl.
std::vector<KeyRule> BuildKeyRules() {
    // A default-constructed Settings supplies the factory values several rows fall back to.
    const Settings factory{};
    const auto S = kSettings;
    const auto F = kFilterSettings;
    const auto Y = kSyncSettings;
    using St = Settings;
    using L = LiveCopies;
    auto text = [](int v) { return std::optional<std::string>(std::to_string(v)); };

    std::vector<KeyRule> rules;
    auto add = [&](KeyRule r) { rules.push_back(std::move(r)); };

    add(IntKey({.section = S, .key = "Grid", .field = &St::Grid,
                .low = 0, .high = 1, .ifMissing = 1, .ifOutOfRange = 1}));
    add(IntKey({.section = S, .key = "Colors", .field = &St::Colors,
                .low = 0, .high = 8, .ifMissing = 0, .ifOutOfRange = 0}));
    add(LiveInPlayback(IntKey({.section = S, .key = "Xdcr", .field = &St::Xdcr,
                               .low = 0, .high = 1, .ifMissing = factory.Xdcr, .ifOutOfRange = factory.Xdcr}), &St::Xdcr, &L::Xdcr));
    add(IntKey({.section = S, .key = "Units", .field = &St::Units,
                .low = 0, .high = 2, .ifMissing = 0, .ifOutOfRange = 0}));
    // First of two Frequency rows: it reads the value early only to switch the head preset. It is
    // also the row that writes the key, since the second has no save.
    add({S, "Frequency", LoadFrequencyPreset,
         [=](const SonarState& st) { return text(st.settings.Frequency); }});
    // Indexes outside the range table fall back to the factory range.
    add(LiveInPlayback(IntKey({.section = S, .key = "Range", .field = &St::Range,
                               .low = 0, .high = 16, .ifMissing = factory.Range, .ifOutOfRange = factory.Range}), &St::Range, &L::Range));
    add(IntKey({.section = S, .key = "RunMode", .field = &St::RunMode,
                .low = 0, .high = 1, .ifMissing = 0, .ifOutOfRange = 0}));
    // The upper bound comes from the head's MaxGain; out of range gives the factory gain. The
    // empty save is replaced by LiveInPlayback's.
    add(LiveInPlayback({S, "Gain",
                        [=](SonarState& st, const std::string* value) {
                            int v = value ? ParseInt(*value) : factory.Gain;
                            if (!InRange(v, 0, st.head.MaxGain)) v = factory.Gain;
                            st.settings.Gain = v;
                        },
                        {}},
                       &St::Gain, &L::Gain));
    add(IntKey({.section = S, .key = "ComPortGPSEnable", .field = &St::ComPortGPSEnable,
                .low = 0, .high = 1, .ifMissing = 1, .ifOutOfRange = 1}));
    add(IntKey({.section = S, .key = "ComPortGPS", .field = &St::ComPortGPS,
                .low = 0, .high = 31, .ifMissing = 0, .ifOutOfRange = 0}));
    add(IntKey({.section = S, .key = "ComPortGPS_bits_per_second", .field = &St::ComPortGPS_bits_per_second,
                .low = 0, .high = 5, .ifMissing = 0, .ifOutOfRange = 0}));
    add(IntKey({.section = S, .key = "ComPortGPS_data_bits", .field = &St::ComPortGPS_data_bits,
                .low = 0, .high = 3, .ifMissing = 3, .ifOutOfRange = 3}));
    add(IntKey({.section = S, .key = "ComPortGPS_parity", .field = &St::ComPortGPS_parity,
                .low = 0, .high = 2, .ifMissing = 2, .ifOutOfRange = 2}));
    add(IntKey({.section = S, .key = "ComPortGPS_stop_bits", .field = &St::ComPortGPS_stop_bits,
                .low = 0, .high = 1, .ifMissing = 0, .ifOutOfRange = 0}));
    add(IntKey({.section = S, .key = "GPSHeadingType", .field = &St::GPSHeadingType,
                .low = 0, .high = 2, .ifMissing = 1, .ifOutOfRange = 1}));
    // Optional like `ControlSenders`: an installation without gpsd keeps its file as it is.
    add({S, "GPSSource",
         [](SonarState& st, const std::string* value) {
             // Cleared first, so a key absent from this file keeps no value from an earlier load
             // and is not written back.
             st.settings.GPSSource.reset();
             // An out-of-range value becomes 0 rather than being dropped, so the key is written
             // again on save.
             if (value) st.settings.GPSSource = InRange(ParseInt(*value), 0, 1) ? ParseInt(*value) : 0;
         },
         [](const SonarState& st) {
             return st.settings.GPSSource ? std::optional<std::string>(std::to_string(*st.settings.GPSSource))
                                          : std::nullopt;
         }});
    add({S, "GPSDHost",
         [](SonarState& st, const std::string* value) {
             st.settings.GPSDHost.reset();
             if (value) st.settings.GPSDHost = Cut(*value, kMaxValueLength);
         },
         [](const SonarState& st) {
             return st.settings.GPSDHost ? std::optional<std::string>(OneLine(*st.settings.GPSDHost)) : std::nullopt;
         }});
    add({S, "GPSDPort",
         [](SonarState& st, const std::string* value) {
             st.settings.GPSDPort.reset();
             // A port of 0 or 70000 becomes 2947.
             if (value) st.settings.GPSDPort = InRange(ParseInt(*value), 1, 65535) ? ParseInt(*value) : 2947;
         },
         [](const SonarState& st) {
             return st.settings.GPSDPort ? std::optional<std::string>(std::to_string(*st.settings.GPSDPort))
                                         : std::nullopt;
         }});
    add(IntKey({.section = S, .key = "ComPortPRHEnable", .field = &St::ComPortPRHEnable,
                .low = 0, .high = 1, .ifMissing = 1, .ifOutOfRange = 1}));
    add(IntKey({.section = S, .key = "ComPortPRH", .field = &St::ComPortPRH,
                .low = 0, .high = 31, .ifMissing = 1, .ifOutOfRange = 1}));
    add(IntKey({.section = S, .key = "ComPortPRH_bits_per_second", .field = &St::ComPortPRH_bits_per_second,
                .low = 0, .high = 5, .ifMissing = 3, .ifOutOfRange = 3}));
    add(IntKey({.section = S, .key = "ComPortPRH_data_bits", .field = &St::ComPortPRH_data_bits,
                .low = 0, .high = 3, .ifMissing = 3, .ifOutOfRange = 3}));
    add(IntKey({.section = S, .key = "ComPortPRH_parity", .field = &St::ComPortPRH_parity,
                .low = 0, .high = 2, .ifMissing = 2, .ifOutOfRange = 2}));
    add(IntKey({.section = S, .key = "ComPortPRH_stop_bits", .field = &St::ComPortPRH_stop_bits,
                .low = 0, .high = 1, .ifMissing = 0, .ifOutOfRange = 0}));
    add(IntKey({.section = S, .key = "ComPortSVEnable", .field = &St::ComPortSVEnable,
                .low = 0, .high = 1, .ifMissing = 1, .ifOutOfRange = 1}));
    add(IntKey({.section = S, .key = "ComPortSV", .field = &St::ComPortSV,
                .low = 0, .high = 31, .ifMissing = 2, .ifOutOfRange = 2}));
    add(IntKey({.section = S, .key = "ComPortSV_bits_per_second", .field = &St::ComPortSV_bits_per_second,
                .low = 0, .high = 5, .ifMissing = 2, .ifOutOfRange = 2}));
    add(IntKey({.section = S, .key = "ComPortSV_data_bits", .field = &St::ComPortSV_data_bits,
                .low = 0, .high = 3, .ifMissing = 3, .ifOutOfRange = 3}));
    add(IntKey({.section = S, .key = "ComPortSV_parity", .field = &St::ComPortSV_parity,
                .low = 0, .high = 2, .ifMissing = 2, .ifOutOfRange = 2}));
    add(IntKey({.section = S, .key = "ComPortSV_stop_bits", .field = &St::ComPortSV_stop_bits,
                .low = 0, .high = 1, .ifMissing = 0, .ifOutOfRange = 0}));
    add(IntKey({.section = S, .key = "SVDeviceType", .field = &St::SVDeviceType,
                .low = 0, .high = 1, .ifMissing = 0, .ifOutOfRange = 0}));
    add(LiveInPlayback({S, "PulseLength",
                        [](SonarState& st, const std::string* value) {
                            // The lower bound is the head's minimum pulse length, the upper a
                            // fixed 2000; anything else, or a missing key, gives 180.
                            int v = value ? ParseInt(*value) : 180;
                            if (!InRange(v, st.head.MinPulseLength, 2000)) v = 180;
                            st.settings.PulseLength = v;
                            // Gain and pulse length are in; the live copies start from the file.
                            st.live.Gain = st.settings.Gain;
                            st.live.PulseLength = st.settings.PulseLength;
                            st.live.RangeOffset = st.settings.RangeOffset;
                            st.live.Absorption = st.settings.Absorption;
                            st.applied.RememberedRangeOffset = st.settings.RangeOffset;
                        },
                        {}},
                       &St::PulseLength, &L::PulseLength));
    add(IntKey({.section = S, .key = "SwitchDelay", .field = &St::SwitchDelay,
                .low = 0, .high = 500, .ifMissing = 0, .ifOutOfRange = 0}));
    add(IntKey({.section = S, .key = "DisplayType", .field = &St::DisplayType,
                .low = 0, .high = 4, .ifMissing = factory.DisplayType, .ifOutOfRange = factory.DisplayType}));
    add(IntKey({.section = S, .key = "DiagnosticsWindow", .field = &St::DiagnosticsWindow,
                .low = 0, .high = 1, .ifMissing = 0, .ifOutOfRange = 0}));
    add(IntKey({.section = S, .key = "TrackPlotterWindow", .field = &St::TrackPlotterWindow,
                .low = 0, .high = 1, .ifMissing = 0, .ifOutOfRange = 0}));
    add(IntKey({.section = S, .key = "AltitudeWindow", .field = &St::AltitudeWindow,
                .low = 0, .high = 1, .ifMissing = 0, .ifOutOfRange = 0}));
    add(IntKey({.section = S, .key = "AvgFilter", .field = &St::AvgFilter,
                .low = 0, .high = 1, .ifMissing = 1, .ifOutOfRange = 1}));
    add(IntKey({.section = S, .key = "AvgFilterIndex", .field = &St::AvgFilterIndex,
                .low = 3, .high = 25, .ifMissing = factory.AvgFilterIndex, .ifOutOfRange = 3,
                .after = [](SonarState& st) {
        // Even widths become 3 after the range check: 10 reads as 3, 11 stays 11, and 30, out of
        // range, also gives 3.
        if (st.settings.AvgFilterIndex % 2 == 0) st.settings.AvgFilterIndex = 3;
    }}));
    // Second Frequency row, reading the same slot: it follows PulseLength because LoadFrequency
    // keeps the pulse length just read across the geometry rebuild. Without a save, the key is
    // written only where the first row stands.
    add({S, "Frequency", LoadFrequency, {}});
    add(IntKey({.section = S, .key = "ProcessingMode", .field = &St::ProcessingMode,
                .low = 1, .high = 3, .ifMissing = factory.ProcessingMode, .ifOutOfRange = 1}));
    add(IntKey({.section = S, .key = "RecordVideo", .field = &St::RecordVideo,
                .low = 0, .high = 1, .ifMissing = 1, .ifOutOfRange = 1}));
    // Written with "%f", so 3 appears as "3.000000".
    add(FloatKey({.section = S, .key = "RecordVideoRate", .field = &St::RecordVideoRate,
                  .low = 0.1, .high = 20.0, .ifMissing = "3.0", .ifOutOfRange = 3.0f, .format = "%f"}));
    add(IntKey({.section = S, .key = "AutoFilename", .field = &St::AutoFilename,
                .low = 0, .high = 1, .ifMissing = 1, .ifOutOfRange = 1}));
    add(IntKey({.section = S, .key = "HalfRange", .field = &St::HalfRange,
                .low = 0, .high = 1, .ifMissing = 0, .ifOutOfRange = 0}));
    add(IntKey({.section = S, .key = "DisplayGain", .field = &St::DisplayGain,
                .low = 1, .high = 100, .ifMissing = factory.DisplayGain, .ifOutOfRange = 25}));
    add(IntKey({.section = S, .key = "ProfileWaterfall", .field = &St::ProfileWaterfall,
                .low = 0, .high = 1, .ifMissing = 0, .ifOutOfRange = 0}));
    add(IntKey({.section = S, .key = "ProfileWaterfallOffset", .field = &St::ProfileWaterfallOffset,
                .low = 0, .high = 500, .ifMissing = 20, .ifOutOfRange = 20}));
    add(IntKey({.section = S, .key = "ProfileWaterfallSpan", .field = &St::ProfileWaterfallSpan,
                .low = 0, .high = 500, .ifMissing = 200, .ifOutOfRange = 200}));
    add(IntKey({.section = S, .key = "RealtimePlayback", .field = &St::RealtimePlayback,
                .low = 0, .high = 1, .ifMissing = 1, .ifOutOfRange = 1}));
    add(IntKey({.section = S, .key = "PlaybackDelay", .field = &St::PlaybackDelay,
                .low = 0, .high = 2000, .ifMissing = 0, .ifOutOfRange = 0}));
    add(IntKey({.section = S, .key = "PlaybackDelayX", .field = &St::PlaybackDelayX,
                .low = 0, .high = 1000, .ifMissing = 1000, .ifOutOfRange = 1000}));
    add(AddressKey("IPAddress_Sonar1", &St::IPAddress_Sonar1, kFactorySonarAddress, kMaxSonarAddressLength));
    add(AddressKey("IPAddress_Output1", &St::IPAddress_Output1, kFactoryOutputAddress, kMaxValueLength));
    // Any int is accepted, negatives included; only a missing key gives 4040.
    add(UncheckedIntKey(S, "RemotePort_Output1", &St::RemotePort_Output1, 4040));
    // Optional: read when present, written back only then.
    add({S, "ControlSenders",
         [](SonarState& st, const std::string* value) {
             st.settings.ControlSenders.reset();
             if (value) st.settings.ControlSenders = *value;
         },
         [](const SonarState& st) {
             return st.settings.ControlSenders ? std::optional<std::string>(OneLine(*st.settings.ControlSenders))
                                               : std::nullopt;
         }});
    add(LiveInPlayback(FloatKey({.section = S, .key = "ProfileTiltAngle", .field = &St::ProfileTiltAngle,
                                 .low = -90.0, .high = 90.0, .ifMissing = "0.0", .ifOutOfRange = 0.0f, .format = "%f"}),
                       &St::ProfileTiltAngle, &L::ProfileTiltAngle, "%f"));
    add(IntKey({.section = S, .key = "ProfilePointDetection", .field = &St::ProfilePointDetection,
                .low = 0, .high = 1, .ifMissing = factory.ProfilePointDetection, .ifOutOfRange = 0}));
    add(IntKey({.section = S, .key = "ProfilePointType", .field = &St::ProfilePointType,
                .low = 0, .high = 1, .ifMissing = 0, .ifOutOfRange = 0}));
    // PrepareProfileSettingsLoad runs here, so the depth limit is computed and ProfileMinRange
    // reset just before the two depth rows use them.
    add(IntKey({.section = S, .key = "ProfilePointDotSize", .field = &St::ProfilePointDotSize,
                .low = 0, .high = 1, .ifMissing = 0, .ifOutOfRange = 0,
                .after = PrepareProfileSettingsLoad}));
    // The minimum is read before the maximum because ProfileMaxDepthAtLoad's lower bound adds the
    // minimum just loaded.
    add({S, "ProfileMinDepthBelowSonar", LoadMinDepth,
         [](const SonarState& st) {
             return std::optional<std::string>(FormatFloat("%f", st.settings.ProfileMinDepthBelowSonar));
         }});
    add({S, "ProfileMaxDepthBelowSonar", LoadMaxDepth,
         [](const SonarState& st) {
             return std::optional<std::string>(FormatFloat("%f", st.settings.ProfileMaxDepthBelowSonar));
         }});
    // Out-of-range and missing differ here: 7 gives 2, a missing key gives 0.
    add(IntKey({.section = S, .key = "ProfileDisplayType", .field = &St::ProfileDisplayType,
                .low = 0, .high = 3, .ifMissing = 0, .ifOutOfRange = 2}));
    // "%06.1f" writes 1500 as "1500.0"; the after step copies the value into the applied and the
    // live sound velocity.
    add(LiveInPlayback(FloatKey({.section = S, .key = "SoundVelocityMeters", .field = &St::SoundVelocityMeters,
                                 .low = 1400.0, .high = 1600.0, .ifMissing = "1500.0", .ifOutOfRange = 1500.0f, .format = "%06.1f",
                                 .after = [](SonarState& st) {
                                    st.AppliedSoundVelocity = st.settings.SoundVelocityMeters;
                                    st.live.SoundVelocityMeters = st.settings.SoundVelocityMeters;
                                }}),
                       &St::SoundVelocityMeters, &L::SoundVelocityMeters, "%06.1f"));
    add(LiveInPlayback(FloatKey({.section = S, .key = "SonarXOffsetMeters", .field = &St::SonarXOffsetMeters,
                                 .low = -100.0, .high = 100.0, .ifMissing = "0.0", .ifOutOfRange = 0.0f, .format = "%5.3f"}),
                       &St::SonarXOffsetMeters, &L::SonarXOffsetMeters, "%5.3f"));
    add(LiveInPlayback(FloatKey({.section = S, .key = "SonarYOffsetMeters", .field = &St::SonarYOffsetMeters,
                                 .low = -100.0, .high = 100.0, .ifMissing = "0.0", .ifOutOfRange = 0.0f, .format = "%5.3f"}),
                       &St::SonarYOffsetMeters, &L::SonarYOffsetMeters, "%5.3f"));
    add(LiveInPlayback(FloatKey({.section = S, .key = "SonarDepthMeters", .field = &St::SonarDepthMeters,
                                 .low = -100.0, .high = 6000.0, .ifMissing = "0.0", .ifOutOfRange = 0.0f, .format = "%5.3f"}),
                       &St::SonarDepthMeters, &L::SonarDepthMeters, "%5.3f"));
    add(IntKey({.section = S, .key = "StepSize", .field = &St::StepSize,
                .low = 0, .high = 2, .ifMissing = factory.StepSize, .ifOutOfRange = 2}));
    add(IntKey({.section = S, .key = "SectorSize", .field = &St::SectorSize,
                .low = 0, .high = 7, .ifMissing = 3, .ifOutOfRange = 3}));
    // Missing reads as 0 but out of range as 1; the two display flags follow the value.
    KeyRule signalLevel = IntKey({.section = S, .key = "SignalLevel", .field = &St::SignalLevel,
                                  .low = 0, .high = 1, .ifMissing = 0, .ifOutOfRange = 1,
                                  .after = [](SonarState& st) {
        st.display.SignalLevelShown = st.settings.SignalLevel == 1;
        st.display.SignalLevelPanel = st.settings.SignalLevel == 1;
    }});
    // Written from the two display flags rather than the field: 1 only when both are on, so the
    // saved value follows the display.
    signalLevel.save = [=](const SonarState& st) {
        return text(st.display.SignalLevelShown && st.display.SignalLevelPanel ? 1 : 0);
    };
    add(std::move(signalLevel));
    // Out of range gives 3; PersistenceOn follows whether the value is nonzero.
    add(IntKey({.section = S, .key = "Persistence", .field = &St::Persistence,
                .low = 0, .high = 600, .ifMissing = factory.Persistence, .ifOutOfRange = 3,
                .after = [](SonarState& st) { st.display.PersistenceOn = st.settings.Persistence != 0; }}));
    add(IntKey({.section = S, .key = "ProfileGrid", .field = &St::ProfileGrid,
                .low = 0, .high = 1, .ifMissing = 1, .ifOutOfRange = 1}));
    add(IntKey({.section = S, .key = "GainEqualization", .field = &St::GainEqualization,
                .low = 0, .high = 1, .ifMissing = factory.GainEqualization, .ifOutOfRange = factory.GainEqualization}));
    KeyRule rollCorrection = IntKey({.section = S, .key = "RollCorrection", .field = &St::RollCorrection,
                                     .low = 0, .high = 1, .ifMissing = 0, .ifOutOfRange = 0});
    // While RollCorrectionLocked is set the key is left out, so a save then drops any value the
    // file held.
    rollCorrection.save = [=](const SonarState& st) -> std::optional<std::string> {
        if (st.menus.RollCorrectionLocked) return std::nullopt;
        return text(st.settings.RollCorrection);
    };
    add(std::move(rollCorrection));
    // CalibrationKey replaces the "%3.1f" save, so these angles are written to the thousandth of a
    // degree.
    add(CalibrationKey(FloatKey({.section = S, .key = "PitchOffset", .field = &St::PitchOffset,
                  .low = -30.0, .high = 30.0, .ifMissing = "0.0", .ifOutOfRange = 0.0f, .format = "%3.1f"}),
                       &St::PitchOffset));
    add(CalibrationKey(FloatKey({.section = S, .key = "RollOffset", .field = &St::RollOffset,
                  .low = -30.0, .high = 30.0, .ifMissing = "0.0", .ifOutOfRange = 0.0f, .format = "%3.1f"}),
                       &St::RollOffset));
    add(CalibrationKey(FloatKey({.section = S, .key = "HeadingOffset", .field = &St::HeadingOffset,
                  .low = -180.0, .high = 180.0, .ifMissing = "0.0", .ifOutOfRange = 0.0f, .format = "%3.1f"}),
                       &St::HeadingOffset));
    add(CalibrationKey(FloatKey({.section = S, .key = "CompassDeclination", .field = &St::CompassDeclination,
                  .low = -180.0, .high = 180.0, .ifMissing = "0.0", .ifOutOfRange = 0.0f, .format = "%3.1f"}),
                       &St::CompassDeclination));
    add(IntKey({.section = S, .key = "AutoFilenameType", .field = &St::AutoFilenameType,
                .low = 0, .high = 1, .ifMissing = 0, .ifOutOfRange = 0}));
    // BeamOutputOn is set only for DataOutputType 2; out of range gives 0.
    add(IntKey({.section = S, .key = "DataOutputType", .field = &St::DataOutputType,
                .low = 0, .high = 2, .ifMissing = factory.DataOutputType, .ifOutOfRange = 0,
                .after = [](SonarState& st) { st.output.BeamOutputOn = st.settings.DataOutputType == 2; }}));
    add(IntKey({.section = S, .key = "ExternalTriggerControl", .field = &St::ExternalTriggerControl,
                .low = 0, .high = 3, .ifMissing = 0, .ifOutOfRange = 0}));
    add(IntKey({.section = S, .key = "ExternalTriggerXmitDelay", .field = &St::ExternalTriggerXmitDelay,
                .low = 0, .high = 10000, .ifMissing = 0, .ifOutOfRange = 0}));
    add(IntKey({.section = S, .key = "ProfilePointFilter", .field = &St::ProfilePointFilter,
                .low = 0, .high = 2, .ifMissing = 2, .ifOutOfRange = 2}));
    add(IntKey({.section = S, .key = "ProfilePointIntensityOutput", .field = &St::ProfilePointIntensityOutput,
                .low = 0, .high = 1, .ifMissing = factory.ProfilePointIntensityOutput, .ifOutOfRange = 1}));

    add(IntKey({.section = F, .key = "ProfilePointFilter_g_ol_fil_val", .field = &St::ProfilePointFilter_g_ol_fil_val,
                .low = 10, .high = 500, .ifMissing = 50, .ifOutOfRange = 50}));
    add(IntKey({.section = F, .key = "ProfilePointFilter_g_pre_filter_sw", .field = &St::ProfilePointFilter_g_pre_filter_sw,
                .low = 0, .high = 1, .ifMissing = 1, .ifOutOfRange = 1}));
    add(IntKey({.section = F, .key = "ProfilePointFilter_g_main_filter_sw", .field = &St::ProfilePointFilter_g_main_filter_sw,
                .low = 0, .high = 1, .ifMissing = 1, .ifOutOfRange = 1}));
    add(IntKey({.section = F, .key = "ProfilePointFilter_g_short_outliers_sw", .field = &St::ProfilePointFilter_g_short_outliers_sw,
                .low = 0, .high = 1, .ifMissing = 1, .ifOutOfRange = 1}));
    add(IntKey({.section = F, .key = "ProfilePointFilter_g_show_outliers_sw", .field = &St::ProfilePointFilter_g_show_outliers_sw,
                .low = 0, .high = 1, .ifMissing = 0, .ifOutOfRange = 0}));
    add(IntKey({.section = F, .key = "ProfilePointFilter_g_fill_beams_sw", .field = &St::ProfilePointFilter_g_fill_beams_sw,
                .low = 0, .high = 1, .ifMissing = 1, .ifOutOfRange = 1}));
    add(IntKey({.section = F, .key = "ProfilePointFilter_g_along_track_avg_sw", .field = &St::ProfilePointFilter_g_along_track_avg_sw,
                .low = 0, .high = 1, .ifMissing = 0, .ifOutOfRange = 0}));
    // "%4.2f" writes 0.1 as "0.10".
    add(FloatKey({.section = F, .key = "ProfilePointFilter_g_bgd_lev", .field = &St::ProfilePointFilter_g_bgd_lev,
                  .low = 0.1, .high = 1.000001, .ifMissing = "0.10", .ifOutOfRange = 0.1f, .format = "%4.2f"}));

    // Window positions take any int, since they are screen coordinates.
    add(UncheckedIntKey(S, "AltitudeWindowX", &St::AltitudeWindowX, 10));
    add(UncheckedIntKey(S, "AltitudeWindowY", &St::AltitudeWindowY, 62));
    add(UncheckedIntKey(S, "TrackPlotterWindowX", &St::TrackPlotterWindowX, 754));
    add(UncheckedIntKey(S, "TrackPlotterWindowY", &St::TrackPlotterWindowY, 390));

    add(IntKey({.section = Y, .key = "UTCTimeSync", .field = &St::UTCTimeSync,
                .low = 0, .high = 1, .ifMissing = 1, .ifOutOfRange = 1}));
    add(IntKey({.section = Y, .key = "UsePPSBox", .field = &St::UsePPSBox,
                .low = 0, .high = 1, .ifMissing = 1, .ifOutOfRange = 1}));
    add(IntKey({.section = Y, .key = "AutoTimeSync", .field = &St::AutoTimeSync,
                .low = 0, .high = 1, .ifMissing = 1, .ifOutOfRange = 1}));
    add(FloatKey({.section = Y, .key = "AutoTimeSyncDelta", .field = &St::AutoTimeSyncDelta,
                  .low = 0.0, .high = 0.5, .ifMissing = "0.01", .ifOutOfRange = 0.01f, .format = "%5.3f"}));

    add(IntKey({.section = S, .key = "OverlappedIO", .field = &St::OverlappedIO,
                .low = 0, .high = 1, .ifMissing = 1, .ifOutOfRange = 1,
                .after = [](SonarState& st) {
        // An external trigger paces the pings; overlapping would send ahead of it.
        if ((st.settings.ExternalTriggerControl & 2) == 0) return;
        // Bit value 2 decides: ExternalTriggerControl 2 or 3 forces OverlappedIO to 0 and disables
        // its menu item, while 0 or 1 leaves both alone.
        st.settings.OverlappedIO = 0;
        st.menus.OverlapItemEnabled = false;
    }}));
    add(IntKey({.section = S, .key = "DisplaySwathCoverage", .field = &St::DisplaySwathCoverage,
                .low = 0, .high = 1, .ifMissing = 0, .ifOutOfRange = 0}));
    add(IntKey({.section = S, .key = "SwathCoverageHeading", .field = &St::SwathCoverageHeading,
                .low = 0, .high = 1, .ifMissing = 1, .ifOutOfRange = 1}));
    add(IntKey({.section = S, .key = "IntegratedRoll", .field = &St::IntegratedRoll,
                .low = 0, .high = 1, .ifMissing = 0, .ifOutOfRange = 0}));
    add(IntKey({.section = S, .key = "TrackPlotterZoom", .field = &St::TrackPlotterZoom,
                .low = 0, .high = 11, .ifMissing = 5, .ifOutOfRange = 5,
                .after = [](SonarState& st) {
        // Zoom 5, the fallback, gives a scale of 0.5 from the zoom table.
        st.TrackPlotterScale = TrackPlotterScaleForZoom(st.settings.TrackPlotterZoom);
    }}));
    add(IntKey({.section = S, .key = "MaximumFilesize", .field = &St::MaximumFilesize,
                .low = 100, .high = 1000, .ifMissing = 1000, .ifOutOfRange = 1000}));
    // Optional: read when present, written back only then.
    add({S, "ResumeAfterDiskFull",
         [](SonarState& st, const std::string* value) {
             st.settings.ResumeAfterDiskFull.reset();
             // Any number other than 0 becomes 1; "0" or text that parses as 0, such as "abc",
             // becomes 0.
             if (value) st.settings.ResumeAfterDiskFull = ParseInt(*value) == 0 ? 0 : 1;
         },
         [](const SonarState& st) {
             return st.settings.ResumeAfterDiskFull
                        ? std::optional<std::string>(std::to_string(*st.settings.ResumeAfterDiskFull))
                        : std::nullopt;
         }});
    add(LiveInPlayback({S, "FIRFilter",
                        [](SonarState& st, const std::string* value) {
                            int v = value ? ParseInt(*value) : 0;
                            if (!IsReceiveFilter(v)) v = 0;
                            st.settings.FIRFilter = v;
                            // The live copy is set straight from the read; LiveInPlayback decides
                            // which of the two a save writes.
                            st.live.FIRFilter = v;
                        },
                        {}},
                       &St::FIRFilter, &L::FIRFilter));
    // The file's value is ignored: SonarMode always loads as 3, though the key is still written.
    add({S, "SonarMode", [](SonarState& st, const std::string*) { st.settings.SonarMode = 3; },
         [=](const SonarState& st) { return text(st.settings.SonarMode); }});
    // Written only: with no load, ApplyFileValues skips it and its slot entry is −1.
    add({S, "AutoPulseLength", {}, [=](const SonarState& st) { return text(st.settings.AutoPulseLength); }});
    add(IntKey({.section = S, .key = "DataPointsSwitch", .field = &St::DataPointsSwitch,
                .low = 0, .high = 1, .ifMissing = 0, .ifOutOfRange = 0,
                .after = [](SonarState& st) {
        // The value read goes to the dialog copy; the switch itself always starts off, with 500
        // data points.
        st.DataPointsSwitchForDialog = st.settings.DataPointsSwitch;
        st.settings.DataPointsSwitch = 0;
        st.settings.DataPoints = 500;
    }}));
    // Validated like any key, then the program always runs 16-bit raw samples.
    add(IntKey({.section = S, .key = "DataFormat", .field = &St::DataFormat,
                .low = 10, .high = 11, .ifMissing = 10, .ifOutOfRange = 10,
                .after = [](SonarState& st) {
        st.settings.DataFormat = kIq16Format;
        st.settings.DataBits = 16;
    }}));
    add(IntKey({.section = S, .key = "RangeBin", .field = &St::RangeBin,
                .low = 0, .high = 499, .ifMissing = 0, .ifOutOfRange = 0,
                .after = [](SonarState& st) { st.display.RangeBinCursor = 0; }}));
    add(IntKey({.section = S, .key = "ReducedEthernetThroughputEnable", .field = &St::ReducedEthernetThroughputEnable,
                .low = 0, .high = 1, .ifMissing = 0, .ifOutOfRange = 0}));
    add(IntKey({.section = S, .key = "LNASwitch", .field = &St::LNASwitch,
                .low = 0, .high = 2, .ifMissing = 2, .ifOutOfRange = 2}));
    add(IntKey({.section = S, .key = "PGASwitch", .field = &St::PGASwitch,
                .low = 0, .high = 1, .ifMissing = 1, .ifOutOfRange = 1}));
    return rules;
}

const std::vector<KeyRule>& KeyRules() {
    // Built on the first call; a function-local static is initialised once even if threads race to
    // it.
    static const std::vector<KeyRule> rules = BuildKeyRules();
    return rules;
}

const KeySlots& KnownKeySlots() {
    static const KeySlots slots = [] {
        KeySlots out;
        std::string name;
        for (const KeyRule& rule : KeyRules()) {
            SlotName(rule.section, rule.key, name);
            // A repeated (section, key) keeps the slot of its first rule, so both Frequency rows
            // read one value.
            const auto [it, added] = out.slotOf.emplace(name, out.count);
            if (added) ++out.count;
            // A rule without load gets −1, which ForRule turns into a null value.
            out.ruleSlot.push_back(rule.load ? it->second : -1);
        }
        return out;
    }();
    return slots;
}

// The written sections in the order their first key comes in the table, each
// with its keys in table order; built once.
struct WrittenSection {
    std::string_view name;
    std::vector<size_t> rules;
};
struct WrittenLayout {
    std::vector<WrittenSection> sections;
    size_t typicalBytes = 0;  // room for the text with short values
};

const WrittenLayout& KeysAsWritten() {
    static const WrittenLayout layout = [] {
        WrittenLayout out;
        const std::vector<KeyRule>& rules = KeyRules();
        for (size_t k = 0; k < rules.size(); ++k) {
            // Rules without save, such as the second Frequency row, take no place in the file.
            if (!rules[k].save) continue;
            auto it = std::find_if(out.sections.begin(), out.sections.end(),
                                   [&](const WrittenSection& s) { return s.name == rules[k].section; });
            if (it == out.sections.end()) {
                out.sections.push_back({rules[k].section, {}});
                it = out.sections.end() - 1;
                // Four bytes for the brackets and the two line breaks around a header.
                out.typicalBytes += rules[k].section.size() + 4;
            }
            it->rules.push_back(k);
            // Sixteen bytes for '=', the line break and a short value.
            out.typicalBytes += rules[k].key.size() + 16;
        }
        return out;
    }();
    return layout;
}

void ApplyFileValues(SonarState& state, const FileValues& file) {
    // The C numeric locale covers every strtod the loads make, fallback texts included.
    CNumericLocale numbers;
    const std::vector<KeyRule>& rules = KeyRules();
    for (size_t k = 0; k < rules.size(); ++k)
        if (rules[k].load) rules[k].load(state, file.ForRule(k));
    // Serial devices are replaced wholesale, so loading a text without that section clears them.
    state.settings.SerialDevices = file.serialDevices;
    ApplySurveyLines(state, file.survey, file.surveySection);
}

void LoadFromSource(SonarState& state, LineSource& source) {
    FileValues file;
    file.slots = &KnownKeySlots();
    // Both arrays are sized to the slot count, so CollectValue indexes by slot without growing
    // them.
    file.values.resize(size_t(file.slots->count));
    file.present.assign(size_t(file.slots->count), false);
    ini_parse_stream(ReadLine, &source, CollectValue, &file);  // malformed lines are skipped
    ApplyFileValues(state, file);
}

bool WriteAll(int fd, std::string_view data) {
    while (!data.empty()) {
        // write may take only part of the data, so the loop continues from where it stopped; EINTR
        // retries the same call.
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data.remove_prefix(size_t(n));
    }
    return true;
}

// `backup` becomes a copy of `path`, replacing an older backup.
bool KeepBackup(const std::string& path, const std::string& backup) {
    std::string temporary = backup + ".XXXXXX";
    // The temporary is created in the backup's folder, so the rename that follows stays within one
    // file system.
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) return false;
    std::string text;
    std::string error;
    bool ok = ReadWholeFile(path, text, error) && WriteAll(fd, text) && ::fsync(fd) == 0;
    // close runs even after a failed write, and its own failure fails the copy too.
    ok = ::close(fd) == 0 && ok;
    // The backup appears under its name only when complete and synced; on failure the temporary is
    // removed and an older backup stays.
    if (ok) ok = ::rename(temporary.c_str(), backup.c_str()) == 0;
    if (!ok) ::unlink(temporary.c_str());
    return ok;
}


}  // namespace

// An empty directory gives the bare file name, relative to the working directory; "a/" and "a"
// both give "a/" plus the name.
std::string SettingsFilePath(const std::string& directory) {
    if (directory.empty()) return kSettingsFileName;
    if (directory.back() == '/') return directory + kSettingsFileName;
    return directory + "/" + kSettingsFileName;
}

// A text without any line still runs every load, which is how a missing or unreadable file gets
// factory values.
void LoadSettingsText(SonarState& state, std::string_view text) {
    LineSource source{text, 0};
    LoadFromSource(state, source);
}

// Returns true with the whole content, or false with text empty and error set.
bool ReadWholeFile(const std::string& path, std::string& text, std::string& error, size_t maxBytes) {
    text.clear();
    // Non-blocking open, so a FIFO planted under the name cannot hang the reader.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        error = "cannot read " + path + ": " + std::strerror(errno);
        return false;
    }
    struct stat info {};
    bool ok = false;
    if (::fstat(fd, &info) != 0) {
        error = "cannot read " + path + ": " + std::strerror(errno);
    } else if (!S_ISREG(info.st_mode)) {
        // Directories, devices and FIFOs end here without a read.
        error = path + " is not a regular file";
    } else if (uint64_t(info.st_size) > maxBytes) {
        // maxBytes >> 20 states the limit in whole mebibytes.
        error = path + " is larger than " + std::to_string(maxBytes >> 20) + " MB";
    } else {
        // The size is checked again while reading: the file may grow meanwhile.
        // The buffer starts at the file's size plus the byte that tells it grew.
        text.resize(size_t(info.st_size) + 1);
        size_t length = 0;
        ok = true;
        for (;;) {
            // A full buffer doubles up to maxBytes + 1; filling that byte too stops the loop and
            // reports the file too large. A 10-byte file gets an 11-byte buffer, reads 10, then 0,
            // and ends with length 10.
            if (length == text.size()) {
                if (text.size() > maxBytes) break;
                text.resize(std::min(text.size() * 2, maxBytes + 1));
            }
            const ssize_t n = ::read(fd, text.data() + length, text.size() - length);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                error = "cannot read " + path + ": " + std::strerror(errno);
                ok = false;
                break;
            }
            // A read of zero is the end of the file.
            if (n == 0) break;
            length += size_t(n);
        }
        if (ok && length > maxBytes) {
            error = path + " is larger than " + std::to_string(maxBytes >> 20) + " MB";
            ok = false;
        }
        // On failure text is left empty.
        text.resize(ok ? length : 0);
    }
    ::close(fd);
    return ok;
}

// Counts lines that a load followed by a save would not carry over: unknown sections and keys,
// repeats, comments, lines without a delimiter, and lines too long or holding NUL. Blank lines are
// not counted.
int CountUnusedSettingsLines(std::string_view text) {
    const KeySlots& slots = KnownKeySlots();
    // Lower-case section names of the known keys.
    static const std::set<std::string, std::less<>> sections = [&slots] {
        std::set<std::string, std::less<>> out;
        for (const auto& [name, slot] : slots.slotOf) out.insert(name.substr(0, name.find('\n')));
        return out;
    }();
    std::vector<bool> seen(size_t(slots.count), false);
    std::string section;
    std::string name;
    bool serial = false;
    bool survey = false;
    std::set<std::string> surveyKeys;
    int unused = 0;
    while (!text.empty()) {
        const size_t end = std::min(text.find('\n'), text.size());
        std::string_view line = text.substr(0, end);
        text.remove_prefix(std::min(end + 1, text.size()));
        // A line the reader's buffer cuts short loses its end in a rewrite. The
        // buffer holds INI_MAX_LINE - 1 characters; only the line break may fall off.
        if (line.find('\0') != std::string_view::npos || line.size() + 1 > size_t(INI_MAX_LINE)) {
            ++unused;
            continue;
        }
        line = TrimBlanks(line);
        if (line.empty()) continue;
        if (line.front() == '[') {
            const size_t close = line.find(']');
            // The section is lowered here so it matches the lower-case names collected from the
            // slots.
            section = close == std::string_view::npos ? std::string{} : Lower(line.substr(1, close - 1));
            serial = close != std::string_view::npos && EqualsIgnoringCase(section, kSerialDevices);
            survey = close != std::string_view::npos && EqualsIgnoringCase(section, kSurveySection);
            // A header of an unknown section counts once; its keys count again later, as no slot
            // has their names.
            if (close == std::string_view::npos || (!serial && !survey && !sections.count(section))) ++unused;
            continue;
        }
        const size_t delimiter = line.find_first_of("=:");
        // Comments count as well, since the writer emits none.
        if (line.front() == ';' || line.front() == '#' || delimiter == std::string_view::npos) {
            ++unused;
            continue;
        }
        // Only the end of the key needs trimming; its start was trimmed with the line.
        std::string_view key = line.substr(0, delimiter);
        while (!key.empty() && IsBlank(key.back())) key.remove_suffix(1);
        // Serial device lines are not counted.
        if (serial) continue;
        if (survey) {
            // Unknown and repeated keys of the section are not written back.
            if (!IsSurveyKey(key) || !surveyKeys.insert(Lower(key)).second) ++unused;
            continue;
        }
        SlotName(section, key, name);
        const auto it = slots.slotOf.find(name);
        // A second line for a known key counts, matching the first-wins rule in CollectValue.
        if (it == slots.slotOf.end() || seen[size_t(it->second)]) {
            ++unused;
            continue;
        }
        seen[size_t(it->second)] = true;
    }
    return unused;
}

bool LoadSettingsFile(SonarState& state, const std::string& directory) {
    return LoadSettingsFileAt(state, SettingsFilePath(directory));
}

bool LoadSettingsFileAt(SonarState& state, const std::string& path) {
    // The file state is reset first, so BackupKept and the shown-warning flags start fresh for the
    // new path.
    state.settingsFile = {};
    state.settingsFile.Path = path;
    std::string text;
    std::string error;
    struct stat info {};
    // Only a missing file loads without a word; any other stat failure falls through to the read,
    // which reports it.
    if (::stat(path.c_str(), &info) != 0 && errno == ENOENT) {
        // Returns false without a warning: the factory values are in, and the first save makes the
        // file.
        LoadSettingsText(state, {});
        return false;
    }
    if (!ReadWholeFile(path, text, error)) {
        ShowWarning(state.host, kSettingsFileName, "The settings file is not used: " + error);
        LoadSettingsText(state, {});
        return false;
    }
    // Counted before loading, so the next save knows whether to keep a backup.
    state.settingsFile.UnusedLines = CountUnusedSettingsLines(text);
    LoadSettingsText(state, text);
    return true;
}

std::string FormatSettingsText(const SonarState& state) {
    CNumericLocale numbers;
    const WrittenLayout& layout = KeysAsWritten();
    const std::vector<KeyRule>& rules = KeyRules();
    std::string out;
    size_t serialBytes = 0;
    for (const auto& [key, path] : state.settings.SerialDevices) serialBytes += key.size() + path.size() + 2;
    // Reserving the layout's estimate plus the device entries keeps the appends from reallocating
    // in the common case.
    out.reserve(layout.typicalBytes + serialBytes);
    for (const WrittenSection& section : layout.sections) {
        // A section whose keys are all left out is not written either.
        const size_t start = out.size();
        // A blank line separates sections, with none before the first.
        if (!out.empty()) out += '\n';
        out.append("[").append(section.name).append("]\n");
        bool any = false;
        for (const size_t k : section.rules) {
            const std::optional<std::string> value = rules[k].save(state);
            if (!value) continue;
            out.append(rules[k].key).append("=").append(*value).append("\n");
            any = true;
        }
        // Shrinking back to start also removes the blank line before the header.
        if (!any) out.resize(start);
    }
    if (!state.settings.SerialDevices.empty()) {
        // Written after the table's sections and only when there are entries.
        out.append("\n[").append(kSerialDevices).append("]\n");
        for (const auto& [key, path] : state.settings.SerialDevices) {
            // Keys and paths pass through AppendOneLine, so a stored line break cannot split an
            // entry.
            AppendOneLine(out, key);
            out += '=';
            AppendOneLine(out, path);
            out += '\n';
        }
    }
    AppendSurveySection(state, out);
    return out;
}

bool SaveSettingsFile(SonarState& state, const std::string& directory) {
    return SaveSettingsFileAt(state, SettingsFilePath(directory));
}

bool SaveSettingsFileAt(SonarState& state, const std::string& path, std::string* error) {
    SettingsFileState& file = state.settingsFile;
    const std::string text = FormatSettingsText(state);
    const std::string folder = ParentFolder(path);

    // A new file gets 0644; an existing one keeps its permission bits, which fchmod gives the
    // temporary.
    mode_t mode = 0644;
    struct stat existing {};
    const bool exists = ::stat(path.c_str(), &existing) == 0;
    if (exists) mode = existing.st_mode & 0777;
    // A file nobody may write is the operator's choice: it is not replaced.
    if (exists && (mode & 0222) == 0) {
        // Shown once per loaded file; LoadSettingsFileAt resets the flag.
        if (!file.ReadOnlyShown)
            ShowWarning(state.host, kSettingsFileName,
                        path + " is read-only: changes to the settings are not saved.");
        file.ReadOnlyShown = true;
        if (error) *error = path + " is read-only";
        return false;
    }

    // Every failure after this point reports the errno text once per loaded file, through
    // SaveFailureShown, and returns false.
    const auto failed = [&](const std::string& what, int code) {
        const std::string reason = what + ": " + std::strerror(code);
        if (error) *error = reason;
        if (!file.SaveFailureShown)
            ShowWarning(state.host, kSettingsFileName, "The settings could not be saved to " + path + ": " + reason);
        file.SaveFailureShown = true;
        return false;
    };

    // Writing a temporary beside the file and renaming it over leaves path holding either the old
    // or the new complete file.
    std::string temporary = path + ".XXXXXX";
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) return failed("cannot create a file in " + folder, errno);
    bool ok = WriteAll(fd, text) && ::fchmod(fd, mode) == 0 && ::fsync(fd) == 0;
    // errno is taken before close can overwrite it.
    int code = ok ? 0 : errno;
    if (::close(fd) != 0 && ok) {
        ok = false;
        code = errno;
    }
    if (!ok) {
        ::unlink(temporary.c_str());
        return failed("cannot write " + temporary, code);
    }
    // Lines the rewrite drops stay readable in the backup, kept once.
    const bool keepBackup = exists && file.UnusedLines > 0 && !file.BackupKept;
    const std::string backup = path + ".bak";
    // The backup is copied before the rename, from the file still in place.
    if (keepBackup && !KeepBackup(path, backup)) {
        code = errno;
        ::unlink(temporary.c_str());
        return failed("cannot keep the old file as " + backup, code);
    }
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        code = errno;
        ::unlink(temporary.c_str());
        return failed("cannot replace the file", code);
    }
    if (keepBackup) {
        file.BackupKept = true;
        ShowWarning(state.host, kSettingsFileName,
                    path + " held lines that could not be used; the old file is kept as " + backup + ".");
        LogEvent("settings", path + " held lines that could not be used; the old file is kept as " + backup);
    }
    // Make the rename itself durable; a failure here leaves a complete file anyway.
    const int dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
    return true;
}

bool SaveSettings(SonarState& state) {
    // LeaveAlone turns saving into a no-op that reports success.
    if (state.settingsFile.LeaveAlone) return true;
    std::string error;
    const std::string path = state.settingsFile.Path;
    // A sensor switched off only because its device was missing at start is
    // saved as the operator left it.
    Settings& s = state.settings;
    const auto& off = state.sensors.ports.OffForThisRun;
    // The two enables are set aside and restored after the save, whether it succeeds or not, so
    // the running session keeps those sensors off.
    const int motion = s.ComPortPRHEnable, velocity = s.ComPortSVEnable;
    if (off[size_t(SensorDevice::Mru)]) s.ComPortPRHEnable = 1;
    if (off[size_t(SensorDevice::Sv)]) s.ComPortSVEnable = 1;
    // The user's configuration folder is made on the first save.
    const bool saved = EnsureFolder(ParentFolder(path), &error) && SaveSettingsFileAt(state, path, &error);
    s.ComPortPRHEnable = motion;
    s.ComPortSVEnable = velocity;
    if (saved) return true;
    // Logged once per state; the warning to the operator comes from SaveSettingsFileAt.
    if (!state.settingsFile.SaveFailureReported) {
        state.settingsFile.SaveFailureReported = true;
        LogEvent("settings", "cannot save the settings (" + error + "); changes last only until the program ends");
    }
    return false;
}

// Looks up "comN" without regard to case and returns its path only if it starts with "/dev/",
// holds no control character and has no ".." component; otherwise, or when no entry matches, the
// result is empty.
std::string ConfiguredSerialDevice(const SonarState& state, int comNumber) {
    const std::string key = "com" + std::to_string(comNumber);
    for (const auto& [name, path] : state.settings.SerialDevices) {
        // The first entry with a matching name decides; a later one with the same name is never
        // looked at.
        if (Lower(name) != key) continue;
        if (path.rfind("/dev/", 0) != 0) return {};
        for (char c : path)
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return {};
        // No ".." component may lead out of /dev.
        size_t start = 0;
        // Each slash-separated component is compared whole: "/dev/../etc" has a ".." component and
        // is refused, while "/dev/..x" passes.
        while (start <= path.size()) {
            const size_t end = std::min(path.find('/', start), path.size());
            if (path.compare(start, end - start, "..") == 0) return {};
            start = end + 1;
        }
        return path;
    }
    return {};
}

}  // namespace varnok
