#pragma once
// The switch between the two data sources: the sonar head (`RunMode` 0) and a
// recorded file (`RunMode` 1). Applying a data source makes everything
// consistent with `RunMode`: the run-time values it clears, the files it
// closes, the acquisition thread, the live values kept aside during playback,
// the title and the windows.

#include <mutex>
#include <string>

namespace varnok {

struct SonarState;

// Window names the switch shows and hides through the host.
inline constexpr const char* kGpsClockWindow = "GPS Clock Diagnostics";
inline constexpr const char* kTrackPlotterWindow = "Track Plotter";
inline constexpr const char* kVideoCaptureWindow = "Video Capture";

// Copies the live values of the head settings aside before playback overwrites
// them with recorded ones, and puts them back.
void SaveLiveValues(SonarState& state);
void RestoreLiveValues(SonarState& state);

struct DataSourceResult {
    bool Changed = false;  // the data source differs from `previousRunMode`
};

// Applies the data source of `RunMode` (set by the caller) on the user-interface
// thread, which holds `lock` on the state. The lock is released while the
// acquisition thread is stopped or started. Switching to the file opens
// `fileToOpen` when given (command line, batch), else asks for a file through
// the host; switching to the head starts acquisition.
DataSourceResult ApplyDataSource(SonarState& state, std::unique_lock<std::mutex>& lock, int previousRunMode,
                                 const std::string& fileToOpen = {});

}  // namespace varnok
