// The outputs table: one row per output, in the order they run in a ping.
// The point path (S7P) runs before the beam path (S7B), which must know whether
// the ping counter already advanced; XTF carries the counter both left; the
// empty datagram goes out only when nothing else did; the record comes last.

#include <algorithm>
#include <array>
#include <cctype>

#include "engine/outputs/ping_output.h"
#include "engine/recorder.h"

namespace varnok {

extern const PingOutput kS7pOutput;
extern const PingOutput kS7bOutput;
extern const PingOutput kXtfOutput;
extern const PingOutput kSoundingsCsvOutput;
extern const PingOutput kSoundingsGpkgOutput;
extern const PingOutput kS7zOutput;
extern const PingOutput kQgkOutput;

namespace {

constexpr std::array<const PingOutput*, 7> kRows = {
    &kS7pOutput,
    &kS7bOutput,
    &kXtfOutput,
    &kSoundingsCsvOutput,
    &kSoundingsGpkgOutput,
    &kS7zOutput,
    &kQgkOutput,
};
static_assert(kRows.size() <= kMaxPingOutputs, "OutputState::RowStates holds a slot per row");

bool SameName(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

size_t RowIndex(const PingOutput& row) {
    const auto at = std::find(kRows.begin(), kRows.end(), &row);
    return at == kRows.end() ? kMaxPingOutputs - 1 : size_t(at - kRows.begin());
}

}  // namespace

std::span<const PingOutput* const> PingOutputs() { return kRows; }

const PingOutput* FindPingOutput(std::string_view name) {
    for (const PingOutput* row : kRows)
        if (SameName(row->Name, name)) return row;
    return nullptr;
}

const PingOutput& OutputFor(ConversionType type) {
    switch (type) {
        case ConversionType::S7P: return kS7pOutput;
        case ConversionType::S7B: return kS7bOutput;
        case ConversionType::XTF: return kXtfOutput;
    }
    return kS7pOutput;
}

std::string OutputNameBeside(const PingOutput& row, const std::string& source) {
    const std::string lower = LowerCaseFileName(source);
    const size_t cut = size_t(std::max(row.NameCut, 0));
    return lower.substr(0, lower.size() >= cut ? lower.size() - cut : 0) + (row.NameEnding ? row.NameEnding : "");
}

std::shared_ptr<void>& RowStateSlot(SonarState& state, const PingOutput& row) {
    return state.outputs.RowStates[RowIndex(row)];
}

const std::shared_ptr<void>& RowStateSlot(const SonarState& state, const PingOutput& row) {
    return state.outputs.RowStates[RowIndex(row)];
}

void DropRowState(SonarState& state, const PingOutput& row) { RowStateSlot(state, row).reset(); }

}  // namespace varnok
