/*
 * Maps the head's transducer type to a display name and, once per type change, to the sonar type
 * code, absorption, nominal and working frequency, and range limits that go with it.
 * TakeTransducerType does nothing until the head reports a type different from the one last
 * applied. It then writes the looked-up row into the head and settings, recomputes the one-way
 * absorption and, when running a live head, narrows the range and frequency limits by type code.
 */
#include <array>

#include "core/range_table.h"
#include "state/sonar_model.h"
#include "state/sonar_state.h"

namespace varnok {
namespace {

// Indexed by transducer type 0..20; TransducerTypeName answers "n/a" outside that range as well as
// for unnamed entries.
constexpr std::array<std::string_view, 21> kTransducerNames = {
    "540kHz: 120 x 20",   "1.1MHz: 80 x 15",     "675kHz: 120 x 20",  "Sparse Array",
    "260kHz: 120 x 3",    "2.25MHz: 15 x 15",    "675kHz: 120 x 3",   "120kHz: 120 x 2.5",
    "n/a",                "260kHz: 120 x 10",    "165kHz: 120 x 10",  "2.25MHz: 120 x 0.7",
    "260kHz: 120 x 10 st", "n/a",                "260kHz: 120 x 3 st", "n/a",
    "n/a",                "675kHz: 120 x 3 st",  "675kHz: 120 x 3",   "n/a",
    "n/a",
};

// No frequency in kHz is negative, so -1 cannot be mistaken for a real nominal frequency.
constexpr int kKeepFrequency = -1;

// The type code and absorption are always written; nominalKHz feeds the head's nominal frequency,
// and setsFrequency also copies it into the working Frequency setting.
struct TransducerRow {
    int typeCode;
    int absorption;
    int nominalKHz;  // kKeepFrequency: the current frequency stays
    bool setsFrequency;
};

// Type 3 has no row: it keeps type code, absorption and frequency. Type 5 sets no
// frequency either; the current one stays, so geometry never sees 0 Hz.
bool LookUpTransducerRow(int xdcrType, TransducerRow& row) {
    switch (xdcrType) {
        case 1: row = {11, 90, 1100, true}; return true;
        case 2: row = {11, 30, 675, true}; return true;
        case 3: return false;
        case 5: row = {12, 340, kKeepFrequency, false}; return true;
        case 7: row = {5, 8, 120, true}; return true;
        case 10: row = {14, 10, 165, true}; return true;
        case 11: row = {15, 340, 2250, true}; return true;
        case 17: row = {16, 30, kKeepFrequency, false}; return true;
        case 18: row = {17, 30, 675, true}; return true;
        // Unlisted types fall back to code 4 at 260 kHz nominal but leave the working frequency
        // alone, since setsFrequency is false.
        default: row = {4, 13, 260, false}; return true;
    }
}

}  // namespace

std::string_view TransducerTypeName(int xdcrType) {
    if (xdcrType < 0 || xdcrType >= int(kTransducerNames.size())) return "n/a";
    return kTransducerNames[size_t(xdcrType)];
}

bool TakeTransducerType(SonarState& state) {
    HeadInfo& head = state.head;
    Settings& s = state.settings;
    // Repeated calls with an unchanged type return false and leave absorption and frequency as
    // they are, so values changed since the last type change are not overwritten.
    if (head.XdcrType == state.applied.AppliedXdcrType) return false;
    state.applied.AppliedXdcrType = head.XdcrType;
    // Frequencies and range limits follow the type only while a head runs; in other run modes only
    // the type code and absorption change.
    const bool live = s.RunMode == kHeadRunMode;

    TransducerRow row{};
    if (LookUpTransducerRow(head.XdcrType, row)) {
        head.SonarTypeCode = row.typeCode;
        s.Absorption = row.absorption;
        if (live) {
            if (row.nominalKHz != kKeepFrequency) {
                head.NominalFrequency = row.nominalKHz;
                head.NominalFrequencyF = float(row.nominalKHz);
            } else if (head.XdcrType == 17) {
                head.NominalFrequency = s.Frequency;
                head.NominalFrequencyF = float(s.Frequency);
            }
            if (row.setsFrequency) {
                s.Frequency = row.nominalKHz;
                s.FrequencyF = float(row.nominalKHz);
            }
        }
    }
    // Recomputed even when no row applied (type 3). Absorption 30 gives 30·0.5·0.01 = 0.15.
    s.AbsorptionOneWay = float(s.Absorption * 0.5 * 0.01);

    if (live) {
        // Code 4 caps the range index at 11 and moves an out-of-limits range to the default. Code
        // 5 caps it at 14 and limits frequency to 115..125 without moving the range.
        if (head.SonarTypeCode == 4) {
            head.MaxRangeIndex = 11;
            if (s.Range < head.MinRangeIndex || s.Range > head.MaxRangeIndex) s.Range = kDefaultRangeIndex;
        } else if (head.SonarTypeCode == 5) {
            head.MaxRangeIndex = 14;
            head.MinFrequencyF = 115.0f;
            head.MaxFrequencyF = 125.0f;
        }
    }

    return true;
}

}  // namespace varnok
