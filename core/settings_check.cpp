/*
 * Decides whether a file named as the settings file looks like one, by counting its key lines that
 * name a setting this program writes. The known keys come from formatting the factory values and
 * splitting that text with the same line reader used on the candidate, so the check follows the
 * key table without a list of its own. SettingsFileWarning combines the existence test, the read
 * and the count into one message, empty when nothing is wrong.
 */
#include "core/settings_check.h"

#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <memory>
#include <set>

#include "core/settings_file.h"
#include "state/sonar_model.h"
#include "state/sonar_state.h"

namespace varnok {
namespace {

std::string Lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = char(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::string_view Trim(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
    return text;
}

// "section\nkey" of every line a line-by-line reader finds in `text`; the
// section names of [Serial Devices] entries come back as they are.
template <typename Visit>
void ForEachKey(std::string_view text, Visit visit) {
    std::string section;
    while (!text.empty()) {
        // A last line without a line break ends at the text's end; the min keeps remove_prefix
        // from going past it.
        const size_t end = std::min(text.find('\n'), text.size());
        const std::string_view line = Trim(text.substr(0, end));
        text.remove_prefix(std::min(end + 1, text.size()));
        if (line.empty() || line.front() == ';' || line.front() == '#') continue;
        if (line.front() == '[') {
            const size_t close = line.find(']');
            // A header without ']' clears the section, so its keys match nothing known until the
            // next valid header.
            section = close == std::string_view::npos ? std::string{} : Lower(line.substr(1, close - 1));
            continue;
        }
        const size_t delimiter = line.find_first_of("=:");
        if (delimiter == std::string_view::npos || delimiter == 0) continue;
        visit(section, Lower(Trim(line.substr(0, delimiter))));
    }
}

// Every key the program writes, from the text a save of the factory values makes.
const std::set<std::string>& KnownKeys() {
    // Built on the first call and kept for the rest of the run.
    static const std::set<std::string> keys = [] {
        auto state = std::make_unique<SonarState>();
        LoadFactoryValues(*state);
        std::set<std::string> out;
        ForEachKey(FormatSettingsText(*state),
                   [&](const std::string& section, const std::string& key) { out.insert(section + '\n' + key); });
        return out;
    }();
    return keys;
}

}  // namespace

int CountKnownSettingsKeys(std::string_view text) {
    const std::set<std::string>& known = KnownKeys();
    int count = 0;
    ForEachKey(text, [&](const std::string& section, const std::string& key) {
        // Any [Serial Devices] key line counts, whatever its name, since those names are the
        // operator's own.
        if (section == "serial devices" || known.count(section + '\n' + key)) ++count;
    });
    return count;
}

bool SettingsFileMissing(const std::string& path) {
    struct stat info {};
    // Any other failure, such as a folder that cannot be searched, counts as present, so the read
    // that follows reports it.
    return ::lstat(path.c_str(), &info) != 0 && errno == ENOENT;
}

std::string SettingsFileWarning(const std::string& path) {
    if (SettingsFileMissing(path)) return {};
    std::string text, error;
    if (!ReadWholeFile(path, text, error)) return error;
    // An empty file is one the operator made to be filled in.
    if (Trim(text).empty() || CountKnownSettingsKeys(text) > 0) return {};
    return path + " holds no Varnok setting (not a settings file?)";
}

}  // namespace varnok
