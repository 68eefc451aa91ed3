/*
 * Turns the bytes of the GPS port into NMEA sentences, and their fields into GPS state.
 * AssembleNmeaByte runs a small state machine that gathers the identifier, the data and the
 * checksum, then passes each complete sentence to HandleNmeaSentence. HandleNmeaSentence rejects
 * impossible times and dates, stores the rebuilt text as the last sentence and, unless on hold,
 * dispatches by sentence type. The position parsers scan the rebuilt text with Scanner into text
 * parts, which are committed only when both hemisphere letters are valid. PositionUpdate then lays
 * those parts into the fixed display text and derives decimal degrees from it.
 */
#include "sensors/nmea.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <thread>

#include "state/sonar_state.h"
#include "sensors/clock_sync.h"
#include "sensors/gps_display.h"
#include "sensors/text_number.h"
#include "sensors/track.h"

namespace varnok {
namespace {

// Indexed by month - 1; FormatDateText checks that the month is in 1..12 before indexing.
constexpr const char* kMonthNames[12] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                         "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};

// First field of a sentence with a five-letter identifier: after "$GPGGA,".
constexpr size_t kFirstField = 7;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Each Keep function receives one character of a field and decides what goes into the collected
// text; Collect calls it for every character it passes that is not a stop.
void KeepDigits(std::string& out, char c) {
    if (IsDigit(c)) out.push_back(c);
}
void KeepNumber(std::string& out, char c) {
    if (IsDigit(c) || c == '.') out.push_back(c);
}
void KeepSignedNumber(std::string& out, char c) {
    if (IsDigit(c) || c == '.' || c == '-') out.push_back(c);
}
// RMC speed and course: a letter discards what was collected so far.
void KeepRmcNumber(std::string& out, char c) {
    // A letter clears what was collected, and later digits are kept again, e.g. a field "12.5x3"
    // yields "3".
    if (IsDigit(c) || c == '.')
        out.push_back(c);
    else if (IsLetter(c))
        out.clear();
}
// Whatever is not a digit or a point makes the field unusable.
void KeepStrictNumber(std::string& out, char c) {
    // Example: "274.5" stays as it is, while "-5.0" becomes "x5.0", which ParseHdt refuses by
    // looking for the 'x'.
    out.push_back(IsDigit(c) || c == '.' ? c : 'x');
}

// Walks the fields of a rebuilt sentence by character position.
class Scanner {
public:
    Scanner(std::string_view text, size_t position) : text_(text), p_(position) {}

    // Gives '\0' past the end, so callers treat the end of the text like an empty field.
    char Peek() const { return p_ < text_.size() ? text_[p_] : '\0'; }

    // Scans at most `limit` characters up to `delimiter`, which is consumed, and
    // keeps those `keep` accepts. The end of the fields ('*' or CR) always stops
    // the scan; with `stopAtComma` a field end stops it too, unconsumed.
    template <class Keep>
    std::string Collect(char delimiter, size_t limit, Keep keep, bool stopAtComma = false) {
        std::string out;
        // The delimiter counts towards the limit: latitude "4916." uses 5 of its 6. If the limit
        // runs out first, the position stays inside the field and the next Collect continues from
        // there.
        for (size_t n = 0; n < limit && p_ < text_.size(); ++n) {
            const char c = text_[p_];
            if (c == delimiter) {
                ++p_;
                break;
            }
            // '*' and CR are not consumed, so every later scan also stops at once and yields empty
            // fields.
            if (c == '*' || c == '\r' || (stopAtComma && c == ',')) break;
            keep(out, c);
            ++p_;
        }
        return out;
    }

    // Moves past the current field and its comma.
    void SkipField() {
        while (p_ < text_.size() && text_[p_] != ',' && text_[p_] != '*' && text_[p_] != '\r') ++p_;
        // Stops at '*' or CR without passing them; only a comma is consumed.
        if (Peek() == ',') ++p_;
    }

    // The first character of a one-letter field ('\0' when empty), then past its comma.
    char TakeLetter() {
        const char c = Peek();
        // An empty field gives '\0' and consumes its comma; "N,123" gives 'N' and leaves the
        // position at "123".
        if (c == ',' || c == '*' || c == '\r' || c == '\0') {
            if (c == ',') ++p_;
            return '\0';
        }
        SkipField();
        return c;
    }

private:
    std::string_view text_;
    size_t p_;
};

// Text parts of one sentence, held apart from the GPS state until Valid decides whether
// CommitPosition takes them.
struct ParsedPosition {
    std::string LatitudeIntegerPart, LatitudeDecimals, LongitudeIntegerPart, LongitudeDecimals;
    char LatitudeHemisphere = '\0';
    char LongitudeHemisphere = '\0';

    // Only these upper-case letters count; an empty hemisphere field gives '\0' and fails.
    bool Valid() const {
        return (LatitudeHemisphere == 'N' || LatitudeHemisphere == 'S') &&
               (LongitudeHemisphere == 'E' || LongitudeHemisphere == 'W');
    }
};

// Example: "4916.45,N,12311.12,W" gives "4916", "45", 'N', "12311", "12", 'W'. An integer part
// without a point stops at its comma and leaves the decimals empty. Empty fields give empty parts
// and '\0' letters.
ParsedPosition ScanPosition(Scanner& s) {
    ParsedPosition p;
    p.LatitudeIntegerPart = s.Collect('.', 6, KeepDigits, true);
    p.LatitudeDecimals = s.Collect(',', 11, KeepDigits);
    p.LatitudeHemisphere = s.TakeLetter();
    p.LongitudeIntegerPart = s.Collect('.', 6, KeepDigits, true);
    p.LongitudeDecimals = s.Collect(',', 11, KeepDigits);
    p.LongitudeHemisphere = s.TakeLetter();
    return p;
}

// Only a sentence that carries a position replaces the text parts.
bool CommitPosition(SonarState& state, ParsedPosition&& p) {
    // On failure every stored part, flag and hemisphere stays as it was, so the previous position
    // remains.
    if (!p.Valid()) return false;
    GpsState& g = state.sensors.gps;
    g.LatitudeIntegerPart = std::move(p.LatitudeIntegerPart);
    g.LatitudeDecimals = std::move(p.LatitudeDecimals);
    g.LongitudeIntegerPart = std::move(p.LongitudeIntegerPart);
    g.LongitudeDecimals = std::move(p.LongitudeDecimals);
    g.LatitudeHemisphere = p.LatitudeHemisphere;
    g.LongitudeHemisphere = p.LongitudeHemisphere;
    // HandleNmeaSentence requires PositionReceived, as well as a true result, before it updates
    // the position.
    g.PositionReceived = true;
    g.FixParsed = true;
    return true;
}

std::optional<float> FieldValue(const std::string& field) {
    // Empty means the field was absent or its Keep function dropped every character; the caller
    // then keeps its previous value.
    if (field.empty()) return std::nullopt;
    const auto v = ReadDecimalPrefix(field);
    // Non-finite results are refused as well.
    if (!v || !std::isfinite(*v)) return std::nullopt;
    return float(*v);
}

// Right-aligns the digits of `part` into the character places `slots`.
template <size_t N>
void PlaceDigits(std::array<char, kPositionTextLength>& text, const std::string& part,
                 const std::array<int, N>& slots) {
    // Fills the slots from the last one backwards: "4916" into {1, 2, 4, 5} puts '4','9','1','6'
    // there. A longer part loses its leading digits, and a shorter one leaves its first slots
    // unwritten.
    size_t from = part.size();
    for (size_t i = N; i-- > 0 && from > 0;) text[size_t(slots[i])] = part[--from];
}

void PlaceDecimals(std::array<char, kPositionTextLength>& text, const std::string& decimals, int first) {
    // Zero-fills the five places first, so "45" gives "45000" and an empty part "00000"; decimals
    // beyond the fifth are dropped.
    for (int i = 0; i < 5; ++i) text[size_t(first + i)] = '0';
    for (size_t i = 0; i < decimals.size() && i < 5; ++i) text[size_t(first) + i] = decimals[i];
}

int DigitAt(const std::array<char, kPositionTextLength>& text, int at) {
    const char c = text[size_t(at)];
    // A character that is not a digit counts as 0.
    return IsDigit(c) ? c - '0' : 0;
}

int NumberAt(const std::array<char, kPositionTextLength>& text, int at, int count) {
    int v = 0;
    // Reads `count` places as one decimal number, e.g. places 7..11 holding "45000" give 45000.
    for (int i = 0; i < count; ++i) v = v * 10 + DigitAt(text, at + i);
    return v;
}

bool LeapYear(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int DaysInMonth(int year, int month) {
    static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The month must be 1..12, which ParseZda checks before calling. February has 29 days in 2024
    // and 2000, and 28 in 1900.
    return month == 2 && LeapYear(year) ? 29 : kDays[month - 1];
}

}  // namespace

std::string FormatDateText(int day, int month, int year) {
    char text[32];
    // Example: (5, 3, 2024) gives "05-MAR-2024".
    const char* name = month >= 1 && month <= 12 ? kMonthNames[month - 1] : "???";
    std::snprintf(text, sizeof text, "%02d-%s-%04d", day, name, year);
    return text;
}

std::string RebuildSentence(std::string_view identifier, std::string_view data, int checksum) {
    // The parsers index into this text, so with a five-letter identifier the type sits at places
    // 3..5 and the first field at 7. Example: "GPHDT" with "274.5,T" and no checksum gives
    // "$GPHDT,274.5,T\r\n".
    std::string text;
    text.reserve(identifier.size() + data.size() + 8);
    text.push_back('$');
    text.append(identifier);
    text.push_back(',');
    text.append(data);
    if (checksum != kNoChecksum) {
        char digits[4];
        // Two upper-case hex digits of the low byte, e.g. 79 gives "*4F".
        std::snprintf(digits, sizeof digits, "*%02X", unsigned(checksum) & 0xFFu);
        text.append(digits);
    }
    // The CR ends field scans when no '*' comes before it.
    text.append("\r\n");
    // A longer text is cut to kLastSentenceCapacity - 1 characters and may then lack its "\r\n",
    // so scans stop at its end instead.
    if (text.size() > kLastSentenceCapacity - 1) text.resize(kLastSentenceCapacity - 1);
    return text;
}

void GpsByteHandler(SonarState& state, const uint8_t* bytes, size_t count) {
    for (size_t i = 0; i < count; ++i) AssembleNmeaByte(state, bytes[i]);
}

void AssembleNmeaByte(SonarState& state, uint8_t byte) {
    NmeaAssembly& a = state.sensors.gps.assembly;
    // States: 0 waits for '$', 1 gathers the identifier, 2 the data, and 3 and 4 read the two
    // checksum digits. The running XOR covers the identifier, the byte that ends it and the data,
    // but not the '*' that ends the data.
    switch (a.State) {
        case 1:
            if (byte == ',' || byte == '*') {
                // IdentifierLength is always below kNmeaIdentifierCapacity here, because reaching
                // it abandons the sentence.
                a.Identifier[size_t(a.IdentifierLength)] = '\0';
                a.Checksum ^= byte;
                a.DataLength = 0;
                a.State = 2;
            } else {
                a.Identifier[size_t(a.IdentifierLength++)] = char(byte);
                a.Checksum ^= byte;
                // Too long: the bytes gathered so far are dropped and assembly waits for the next
                // '$'.
                if (a.IdentifierLength >= kNmeaIdentifierCapacity) a.State = 0;
            }
            return;
        case 2:
            if (byte == '*') {
                a.Data[size_t(a.DataLength)] = '\0';
                a.State = 3;
            } else if (byte == '\r') {
                a.Data[size_t(a.DataLength)] = '\0';
                a.State = 0;
                HandleNmeaSentence(state, std::string_view(a.Identifier.data(), size_t(a.IdentifierLength)),
                                   std::string_view(a.Data.data(), size_t(a.DataLength)), kNoChecksum);
            } else {
                a.Checksum ^= byte;
                a.Data[size_t(a.DataLength++)] = char(byte);
                if (a.DataLength >= kNmeaDataCapacity) a.State = 0;
            }
            return;
        case 3: {
            // '0'..'9' give 0..9 and any other byte gives its code minus 55, so 'A'..'F' give
            // 10..15. The double modulo keeps the product in 0..255 even for codes below 55.
            const int high = IsDigit(char(byte)) ? (byte - '0') * 16 : (int(byte) - 55) * 16;
            a.ReceivedChecksum = ((high % 256) + 256) % 256;
            a.State = 4;
            return;
        }
        case 4: {
            // Example: for "*4F", '4' gave 64 in state 3 and 'F' adds 15, so the sum is 79 = 0x4F,
            // which is compared with the XOR.
            const int sum = a.ReceivedChecksum + (IsDigit(char(byte)) ? byte - '0' : int(byte) - 55);
            a.State = 0;
            // A mismatch drops the sentence without notice; in both cases assembly starts over at
            // state 0.
            if (sum == a.Checksum)
                HandleNmeaSentence(state, std::string_view(a.Identifier.data(), size_t(a.IdentifierLength)),
                                   std::string_view(a.Data.data(), size_t(a.DataLength)), sum);
            return;
        }
        default:
            // Any other byte is ignored here, while a '$' met in states 1 and 2 is taken as an
            // identifier or data byte.
            if (byte == '$') {
                a.Checksum = 0;
                a.IdentifierLength = 0;
                a.State = 1;
            } else {
                a.State = 0;
            }
            return;
    }
}

// Yields rather than sleeps and returns as soon as OutputBusy reads false; it does not touch the
// state lock the caller holds.
void WaitWhileOutputBusy(const SonarState& state) {
    while (state.sensors.gps.OutputBusy.load()) std::this_thread::yield();
}

// The same test as ParsedPosition::Valid, applied to the stored hemispheres.
bool ValidHemispheres(const SonarState& state) {
    const GpsState& g = state.sensors.gps;
    return (g.LatitudeHemisphere == 'N' || g.LatitudeHemisphere == 'S') &&
           (g.LongitudeHemisphere == 'E' || g.LongitudeHemisphere == 'W');
}

namespace {

// Index 0 is the first field of the data. Field("123519,4807.038,N", 2) gives "N", and an index
// past the last field gives an empty view, like an empty field.
std::string_view Field(std::string_view data, size_t index) {
    for (size_t i = 0; i < index; ++i) {
        const size_t comma = data.find(',');
        if (comma == std::string_view::npos) return {};
        data.remove_prefix(comma + 1);
    }
    return data.substr(0, data.find(','));
}

// Expects two digits at `at`; callers have checked the length and AllDigits first.
int TwoDigits(std::string_view text, size_t at) { return (text[at] - '0') * 10 + (text[at + 1] - '0'); }

// True for an empty view, so "123519." passes with empty decimals.
bool AllDigits(std::string_view text) {
    for (char c : text)
        if (!IsDigit(c)) return false;
    return true;
}

// "hhmmss" with optional decimals; empty while the receiver has no time.
bool TimeInRange(std::string_view t) {
    if (t.empty()) return true;
    const size_t point = t.find('.');
    const std::string_view whole = t.substr(0, point);
    // Example: "123519.25" passes; "1235", "12a519" and, below, "240000" fail.
    if (whole.size() != 6 || !AllDigits(whole)) return false;
    if (point != std::string_view::npos && !AllDigits(t.substr(point + 1))) return false;
    return TwoDigits(whole, 0) <= 23 && TwoDigits(whole, 2) <= 59 && TwoDigits(whole, 4) <= 60;  // 60: leap second
}

// "ddmmyy"; empty while the receiver has no date.
bool DateInRange(std::string_view d) {
    if (d.empty()) return true;
    if (d.size() != 6 || !AllDigits(d)) return false;
    const int day = TwoDigits(d, 0), month = TwoDigits(d, 2);
    // 31 passes here for every month, e.g. "310224"; the exact month length is not checked.
    return day >= 1 && day <= 31 && month >= 1 && month <= 12;
}

// A sentence whose time or date cannot be is as damaged as one with a wrong
// checksum: none of its fields are taken.
bool TimeAndDateInRange(std::string_view identifier, std::string_view data) {
    // Identifiers shorter than three characters pass unchecked.
    if (identifier.size() < 3) return true;
    const std::string_view type = identifier.substr(identifier.size() - 3);
    // Indices count within the data: GGA and RMC carry the time first, RMC carries its date ninth
    // and GLL its time fifth.
    if (type == "GGA") return TimeInRange(Field(data, 0));
    if (type == "RMC") return TimeInRange(Field(data, 0)) && DateInRange(Field(data, 8));
    if (type == "GLL") return TimeInRange(Field(data, 4));
    if (type == "ZDA") {
        const std::string_view day = Field(data, 1), month = Field(data, 2);
        // A day or month that is present must be one or two digits; the length and digit checks
        // run before stoi, so stoi only ever sees a short all-digit string.
        const bool dayOk = day.empty() || (AllDigits(day) && day.size() <= 2 && std::stoi(std::string(day)) >= 1 &&
                                           std::stoi(std::string(day)) <= 31);
        const bool monthOk = month.empty() || (AllDigits(month) && month.size() <= 2 &&
                                               std::stoi(std::string(month)) >= 1 && std::stoi(std::string(month)) <= 12);
        return TimeInRange(Field(data, 0)) && dayOk && monthOk;
    }
    return true;
}

}  // namespace

void HandleNmeaSentence(SonarState& state, std::string_view identifier, std::string_view data, int checksum) {
    // Runs before anything is stored, so a rejected sentence does not even reach the last-sentence
    // buffer.
    if (!TimeAndDateInRange(identifier, data)) return;
    GpsState& g = state.sensors.gps;
    // Stored before the hold test, so the last sentence keeps updating while parsing is held.
    g.LastSentence = RebuildSentence(identifier, data, checksum);
    if (state.Hold) return;

    const std::string& text = g.LastSentence;
    // The type is read at places 3..5, which assumes a five-letter identifier such as "GPGGA";
    // texts shorter than 6 are left alone.
    if (text.size() < 6) return;
    const std::string_view type(text.data() + 3, 3);

    // ZDA is handled whatever GPSHeadingType selects.
    if (type == "ZDA") {
        HandleZdaSentence(state, text);
        return;
    }

    const int selected = state.settings.GPSHeadingType;
    // GPSHeadingType picks the one position sentence that is used: 0 GLL, 1 GGA, 2 RMC. Any other
    // value gives an empty type that no three-letter type equals, so no sentence updates the
    // position.
    const char* selectedType = selected == 0 ? "GLL" : selected == 1 ? "GGA" : selected == 2 ? "RMC" : "";
    if (type == selectedType) {
        // The age restarts with every selected sentence, even one without a fix; GpsAgeTick counts
        // it up to kGpsAgeLimit.
        g.GPSAge = 0;
        WaitWhileOutputBusy(state);
        const bool position = selected == 0   ? ParseGll(state, text)
                              : selected == 1 ? ParseGga(state, text)
                                              : ParseRmc(state, text);
        // A sentence without a fix leaves the position, the display and the track alone. RMC alone
        // also carries speed and course, so only RMC refreshes that row here.
        if (position && g.PositionReceived && ValidHemispheres(state)) {
            PositionUpdate(state);
            RefreshGpsPositionDisplay(state);
            if (selected == 2) RefreshGpsSpeedCourseDisplay(state);
        }
        return;
    }
    // With RMC selected, VTG is ignored, so only RMC sets speed and course.
    if (type == "VTG" && selected != 2) {
        ParseVtg(state, text);
        RefreshGpsSpeedCourseDisplay(state);
        return;
    }
    // HDT is parsed whatever the selected type.
    if (type == "HDT") ParseHdt(state, text);
}

bool ParseGll(SonarState& state, std::string_view text) {
    Scanner s(text, kFirstField);
    return CommitPosition(state, ScanPosition(s));
}

bool ParseGga(SonarState& state, std::string_view text) {
    GpsState& g = state.sensors.gps;
    Scanner s(text, kFirstField);
    // The time is scanned only to move past it; limit 12 covers "hhmmss.ss" and its comma.
    s.Collect(',', 12, KeepDigits);  // UTC time, passed over
    const bool position = CommitPosition(state, ScanPosition(s));
    // Quality, satellites and HDOP are taken even when no position is committed; an empty or
    // unreadable field keeps the previous value.
    if (const auto quality = ReadDigits(s.Collect(',', 12, KeepDigits))) g.FixQuality = *quality;
    if (const auto satellites = ReadDigits(s.Collect(',', 12, KeepDigits))) g.Satellites = *satellites;
    if (const auto hdop = FieldValue(s.Collect(',', 12, KeepSignedNumber))) g.HorizontalDilution = *hdop;
    return position;
}

bool ParseRmc(SonarState& state, std::string_view text) {
    GpsState& g = state.sensors.gps;
    Scanner s(text, kFirstField);
    // The status field is passed over unchecked; the position is taken or left only by its
    // hemisphere letters, as for GLL and GGA.
    s.SkipField();  // time
    s.SkipField();  // status
    const bool position = CommitPosition(state, ScanPosition(s));
    // An empty field, or one a letter cleared, keeps the previous speed or course.
    if (const auto speed = FieldValue(s.Collect(',', 12, KeepRmcNumber))) g.SpeedOverGround = *speed;
    if (const auto course = FieldValue(s.Collect(',', 12, KeepRmcNumber))) g.CourseOverGround = *course;
    return position;
}

void ParseVtg(SonarState& state, std::string_view text) {
    GpsState& g = state.sensors.gps;
    Scanner s(text, kFirstField);
    // VTG fields are: true course, 'T', magnetic course, its unit, speed, 'N', and so on; each
    // value counts only when followed by its unit letter.
    const std::string course = s.Collect(',', 12, KeepNumber);
    const bool courseTrue = s.TakeLetter() == 'T';
    s.SkipField();  // magnetic course
    s.SkipField();  // its unit
    const std::string speed = s.Collect(',', 12, KeepNumber);
    const bool speedKnots = s.TakeLetter() == 'N';

    // Example: "054.7,T,034.4,M,005.5,N,010.2,K" sets course 54.7 and speed 5.5; with 'N' missing,
    // the speed stays unchanged.
    const auto courseValue = courseTrue ? FieldValue(course) : std::nullopt;
    const auto speedValue = speedKnots ? FieldValue(speed) : std::nullopt;
    if (courseValue) g.CourseOverGround = *courseValue;
    if (speedValue) g.SpeedOverGround = *speedValue;
    // A VTG with both values marks a position as received, though it carries none.
    if (courseValue && speedValue) g.PositionReceived = true;
}

void ParseHdt(SonarState& state, std::string_view text) {
    GpsState& g = state.sensors.gps;
    Scanner s(text, kFirstField);
    const std::string field = s.Collect(',', 12, KeepStrictNumber);
    // Any character other than a digit or a point, a minus sign included, refuses the whole field;
    // the previous heading and its valid flag then stay.
    if (field.find('x') != std::string::npos) return;
    const auto heading = FieldValue(field);
    // Accepted range is 0 <= heading < 360, so 360.0 itself is refused.
    if (!heading || !(*heading >= 0.0f && *heading < 360.0f)) return;
    g.GPSTrueHeading = *heading;
    g.GPSHeadingValid = true;
}

std::optional<ZdaFields> ParseZda(std::string_view text) {
    Scanner s(text, kFirstField);
    const std::string time = s.Collect(',', 12, KeepNumber);
    // The limits include the comma: a day or month of up to two digits, and a year of up to five,
    // are read together with their comma.
    const auto day = ReadDigits(s.Collect(',', 3, KeepDigits));
    const auto month = ReadDigits(s.Collect(',', 3, KeepDigits));
    const auto year = ReadDigits(s.Collect(',', 6, KeepDigits));

    const size_t point = time.find('.');
    const std::string whole = time.substr(0, point);
    // The whole-seconds part must be exactly six characters: "123519.25" passes and "12351" fails.
    if (whole.size() != 6 || !day || !month || !year) return std::nullopt;
    const auto hhmmss = ReadDigits(whole);
    const auto asFloat = ReadFloatPrefix(time);
    if (!hhmmss || !asFloat) return std::nullopt;

    ZdaFields z;
    UtcTime& u = z.Utc;
    // Example: 123519 gives 12 h, 35 min and 19 s.
    u.Hour = *hhmmss / 10000;
    u.Minute = *hhmmss / 100 % 100;
    u.Second = *hhmmss % 100;
    // The fractional seconds of the field read in single precision.
    const float fraction = *asFloat - std::floor(*asFloat);
    // Example: "123519.25" gives a fraction of 0.25, hence 250 ms; the clamp keeps the result in
    // 0..999.
    u.Millisecond = std::clamp(int(fraction * 1000.0f), 0, 999);
    u.Day = *day;
    u.Month = *month;
    u.Year = *year;
    // Unlike TimeInRange, a second of 60 is refused here.
    if (u.Hour > 23 || u.Minute > 59 || u.Second > 59) return std::nullopt;
    if (u.Month < 1 || u.Month > 12 || u.Year < 1970 || u.Year > 9999) return std::nullopt;
    // The day is checked against the real month length: 29 February 2023 is refused and 29
    // February 2024 is taken.
    if (u.Day < 1 || u.Day > DaysInMonth(u.Year, u.Month)) return std::nullopt;

    char buffer[32];
    // Example: "12:35:19.250".
    std::snprintf(buffer, sizeof buffer, "%02d:%02d:%02d.%03d", u.Hour, u.Minute, u.Second, u.Millisecond);
    z.TimeText = buffer;
    z.DateText = FormatDateText(u.Day, u.Month, u.Year);
    return z;
}

void PositionUpdate(SonarState& state) {
    GpsState& g = state.sensors.gps;
    auto& t = g.PositionText;
    // Layout, e.g. " 49.16.45000 N123.11.12000 W": latitude degrees at 1-2, minutes at 4-5, five
    // decimals at 7-11, hemisphere at 13; longitude degrees at 14-16, minutes at 18-19, decimals
    // at 21-25, hemisphere at 27.
    static constexpr std::array<int, 4> kLatitudeSlots = {1, 2, 4, 5};
    static constexpr std::array<int, 5> kLongitudeSlots = {14, 15, 16, 18, 19};
    t[0] = ' ';
    t[3] = '.';
    t[6] = '.';
    t[12] = ' ';
    t[17] = '.';
    t[20] = '.';
    t[26] = ' ';
    // The parts are written over the previous text; only the separators and decimal places are
    // fully rewritten.
    PlaceDigits(t, g.LatitudeIntegerPart, kLatitudeSlots);
    PlaceDecimals(t, g.LatitudeDecimals, 7);
    t[13] = g.LatitudeHemisphere;
    PlaceDigits(t, g.LongitudeIntegerPart, kLongitudeSlots);
    PlaceDecimals(t, g.LongitudeDecimals, 21);
    t[27] = g.LongitudeHemisphere;

    // Degrees come from the laid-out text, not the parts: " 49.16.45000" gives 49 + (16 + 45000 ×
    // 0.00001) / 60 = 49.274167, and 123.11.12000 W gives -(123 + 11.12 / 60) = -123.185333.
    double latitude = NumberAt(t, 1, 2) + (NumberAt(t, 4, 2) + NumberAt(t, 7, 5) * 0.00001) / 60.0;
    double longitude = NumberAt(t, 14, 3) + (NumberAt(t, 18, 2) + NumberAt(t, 21, 5) * 0.00001) / 60.0;
    if (g.LatitudeHemisphere == 'S') latitude = -latitude;
    if (g.LongitudeHemisphere == 'W') longitude = -longitude;
    g.LatitudeDegrees = latitude;
    g.LongitudeDegrees = longitude;

    // Passed on as signed degrees, with south and west negative.
    AppendTrackPosition(state, latitude, longitude);
}

// Only the valid flag is cleared; GPSTrueHeading keeps its last value until an HDT sets both
// again.
void ResetGpsHeading(SonarState& state) { state.sensors.gps.GPSHeadingValid = false; }

}  // namespace varnok
