#pragma once
// What a settings file named on the command line holds, before it is used:
// a file of another program must not pass for the operator's settings.

#include <string>
#include <string_view>

namespace varnok {

// Key lines of a settings text that name a setting this program knows (in its
// section, any case), or an entry of [Serial Devices].
int CountKnownSettingsKeys(std::string_view text);

// The warning for a settings file that cannot be what it claims: empty when
// the file is missing (see SettingsFileMissing), empty or holds a known key.
std::string SettingsFileWarning(const std::string& path);

// True when nothing exists at `path`: the factory values are used and the
// file is made by the first save.
bool SettingsFileMissing(const std::string& path);

}  // namespace varnok
