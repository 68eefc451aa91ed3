#pragma once
// The offscreen demo: starts as usual, records, runs a number of seconds, saves
// a picture of the main window and ends. Nobody watches it, so no message may
// wait for an answer: messages go to `log`, and the closing timer is armed
// before anything that could say something.

#include <string>

#include "ui/qt_host.h"

namespace varnok {

struct SonarState;

struct OffscreenDemo {
    int seconds = 0;
    std::string picture = "varnok-main-window.png";
    std::string settingsDirectory;  // "" = the current directory; used when settingsFile is empty
    std::string settingsFile;       // the file chosen at start-up
    std::string recordingFolder;    // automatic recording names go here ("" = the current directory)
    UnattendedLog log;              // empty: standard error
};

struct OffscreenDemoResult {
    int status = 0;          // of the event loop
    std::string recording;   // the file recorded to, empty when recording was refused
    bool pictureSaved = false;
};

// Runs the demo in the application's event loop; QApplication must exist.
OffscreenDemoResult RunOffscreenDemo(SonarState& state, const OffscreenDemo& demo);

}  // namespace varnok
