#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "core/host.h"

class QWidget;

namespace varnok {

// What the host forwards to the main window; always called on the UI thread.
class HostTarget {
public:
    virtual ~HostTarget() = default;
    virtual void HostShowWindow(const std::string& window, bool shown) = 0;
};

// Repaint requests from any thread. The UI takes them at display rate, so a
// burst of requests costs one repaint.
class RepaintRequests {
public:
    void Request(RepaintArea area) { bits_.fetch_or(Bit(area)); }
    unsigned Take() { return bits_.exchange(0); }
    static constexpr unsigned Bit(RepaintArea area) { return 1u << unsigned(area); }
    static bool Has(unsigned bits, RepaintArea area) { return (bits & Bit(area)) != 0; }

private:
    std::atomic<unsigned> bits_{0};
};

// The Host of the operator program. Calls from other threads (the acquisition
// thread holds the state lock) are queued to the UI thread and never wait on it.
// Modal dialogs opened on the UI thread release the state lock while open.
//
// Runs nobody watches (the offscreen demo, command-line conversion) pass
// `unattended`: messages then go to it instead of a box, a warning is answered
// Ok and a question Cancel or No, so the run goes on and ends by itself.
using UnattendedLog = std::function<void(const std::string& line)>;
//
// Once `closing` is set (the main window closes) or the program is marked
// closing (a termination signal), messages go to the event log instead.
Host MakeQtHost(QWidget* mainWindow, HostTarget* target, std::shared_ptr<RepaintRequests> repaints,
                UnattendedLog unattended = {}, std::shared_ptr<std::atomic<bool>> closing = {});

// A termination signal arrived: from now on no box is shown in this program.
void MarkProgramClosing(bool closing = true);
bool ProgramClosing();
// Ends every open modal dialog as if cancelled, so their event loops return.
void EndModalDialogs();

}  // namespace varnok
