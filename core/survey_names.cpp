/*
 * Maps the five IHO order values to their lower-case names and back, and turns EPSG text into a
 * code number.
 */
#include "core/survey_names.h"

#include <cctype>
#include <cstdlib>

namespace varnok {
namespace {

constexpr const char* kOrderNames[] = {"exclusive", "special", "1a", "1b", "2"};

}  // namespace

const char* IhoOrderName(IhoOrder order) {
    const int i = int(order);
    // Values outside 0..4 fall back to index 1, "special".
    return kOrderNames[i >= 0 && i < 5 ? i : 1];
}

bool ParseIhoOrder(const char* text, IhoOrder& order) {
    if (!text) return false;
    for (int i = 0; i < 5; ++i) {
        // Only the input is lowered, so the table's names must stay lower case; "1A" matches "1a".
        const char* name = kOrderNames[i];
        size_t k = 0;
        while (name[k] && text[k] && std::tolower(static_cast<unsigned char>(text[k])) == name[k]) ++k;
        // Both strings must end together, so "1" and "1ab" match no name.
        if (name[k] == '\0' && text[k] == '\0') {
            order = IhoOrder(i);
            return true;
        }
    }
    return false;
}

int ParseEpsgText(const std::string& text) {
    std::string t = text;
    // The prefix is stripped only in all upper or all lower case; "EPSG:" alone is kept and then
    // fails the digit check.
    if (t.size() > 5 && (t.compare(0, 5, "EPSG:") == 0 || t.compare(0, 5, "epsg:") == 0)) t = t.substr(5);
    // At most six digits, so atoi cannot overflow; "EPSG:32631" gives 32631, while "0" gives 0,
    // the same as a refusal.
    if (t.empty() || t.size() > 6) return 0;
    for (char c : t)
        if (c < '0' || c > '9') return 0;
    return std::atoi(t.c_str());
}

}  // namespace varnok
