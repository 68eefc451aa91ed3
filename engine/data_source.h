#pragma once
// The switch between the two data sources: the sonar head (`RunMode` 0) and a
// recorded file (`RunMode` 1). Applying a data source makes everything
// consistent with `RunMode`: the run-time values it clears, the files it
// closes, the acquisition thread, the live values kept aside during playback,
// the menu items of each source, the title and the windows.

#include <mutex>
#include <string>

namespace varnok {

struct SonarState;

inline constexpr int kHeadRunMode = 0;
inline constexpr int kFileRunMode = 1;

// Menu items whose enabled state follows the data source (texts without '&').
inline constexpr const char* kPlaybackFileItem = "Playback File...";
inline constexpr const char* kConvertS7pItem = "Convert .QGK Sonar File(s) To .S7P Format...";
inline constexpr const char* kConvertS7bItem = "Convert .QGK Sonar File(s) To .S7B Format...";
inline constexpr const char* kConvertXtfItem = "Convert .QGK Sidescan To .XTF Format...";
inline constexpr const char* kCopyItem = "Copy Start...";
inline constexpr const char* kRecordItem = "Record Start...";
inline constexpr const char* kComPortsItem = "Com Ports";
inline constexpr const char* kRecordVideoItem = "Record Video Enable";
inline constexpr const char* kVideoFormatItem = "Change Video Format";
inline constexpr const char* kVideoRateItem = "Video Recording Rate...";
inline constexpr const char* kXdcrUpItem = "Up";
inline constexpr const char* kXdcrDownItem = "Down";
inline constexpr const char* kGpsClockItem = "GPS Clock Diagnostics";
inline constexpr const char* kManualClockSyncItem = "Manually synchronize computer clock with GPS clock";
inline constexpr const char* kTrackPlotterItem = "Display Track Plotter";
inline constexpr const char* kSoundVelocityItem = "Sound Velocity...";
inline constexpr const char* kRealtimeItem = "Use Realtime Playback Speed";

// Window names the switch shows and hides through the host.
inline constexpr const char* kGpsClockWindow = "GPS Clock Diagnostics";
inline constexpr const char* kTrackPlotterWindow = "Track Plotter";
inline constexpr const char* kVideoCaptureWindow = "Video Capture";

// Copies the live values of the head settings aside before playback overwrites
// them with recorded ones, and puts them back.
void SaveLiveValues(SonarState& state);
void RestoreLiveValues(SonarState& state);

// Enables and disables the menu items of the data source in `RunMode`.
void SetDataSourceMenus(SonarState& state);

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
