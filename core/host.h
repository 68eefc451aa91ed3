#pragma once
// Everything the engine asks of the user interface goes through one Host record.
// The Qt program installs its implementation; tests and headless tools install
// their own (record the calls, answer dialogs from a script, or refuse).

#include <functional>
#include <string>
#include <vector>

namespace varnok {

// What the pipeline or an operation wants repainted; the UI coalesces these.
enum class RepaintArea {
    MainImage,
    Panel,
    Clock,
    StatusIndicators,
    SideWindows,
    InformationWindows,
    Everything,
};

enum class MessageButtons { Ok, OkCancel, YesNo };
enum class MessageAnswer { Ok, Cancel, Yes, No };

struct Host {
    // Modal message box; headless hosts answer without waiting.
    std::function<MessageAnswer(const std::string& caption, const std::string& text, MessageButtons)> ShowMessage;
    std::function<void(const std::string& title)> SetWindowTitle;
    std::function<void(RepaintArea)> RequestRepaint;
    // Show (true) or hide (false) a named child window ("Altitude", "Diagnostics", ...).
    std::function<void(const std::string& window, bool shown)> ShowWindow;
    // File dialogs: empty result means the operator cancelled.
    std::function<std::vector<std::string>(const std::string& title, const std::string& filter)> OpenFiles;
    std::function<std::string(const std::string& title, const std::string& filter, const std::string& proposed)> SaveFile;
    std::function<void()> CloseProgram;
};

// Warning box with an Ok button; does nothing when no host is installed.
inline void ShowWarning(const Host& host, const std::string& caption, const std::string& text) {
    if (host.ShowMessage) host.ShowMessage(caption, text, MessageButtons::Ok);
}

inline void RequestRepaint(const Host& host, RepaintArea area) {
    if (host.RequestRepaint) host.RequestRepaint(area);
}

// A host for tests and tools: records every call, answers dialogs from a script.
struct RecordingHost {
    struct Message {
        std::string caption, text;
    };
    std::vector<Message> messages;
    std::vector<std::string> titles;
    std::vector<RepaintArea> repaints;
    std::vector<std::pair<std::string, bool>> windows;
    MessageAnswer answer = MessageAnswer::Ok;
    std::vector<std::vector<std::string>> openFileAnswers;  // consumed front to back
    std::vector<std::string> saveFileAnswers;
    int closeRequests = 0;

    Host MakeHost();
};

inline Host RecordingHost::MakeHost() {
    Host h;
    h.ShowMessage = [this](const std::string& c, const std::string& t, MessageButtons) {
        messages.push_back({c, t});
        return answer;
    };
    h.SetWindowTitle = [this](const std::string& t) { titles.push_back(t); };
    h.RequestRepaint = [this](RepaintArea a) { repaints.push_back(a); };
    h.ShowWindow = [this](const std::string& w, bool s) { windows.emplace_back(w, s); };
    h.OpenFiles = [this](const std::string&, const std::string&) {
        if (openFileAnswers.empty()) return std::vector<std::string>{};
        auto r = openFileAnswers.front();
        openFileAnswers.erase(openFileAnswers.begin());
        return r;
    };
    h.SaveFile = [this](const std::string&, const std::string&, const std::string&) {
        if (saveFileAnswers.empty()) return std::string{};
        auto r = saveFileAnswers.front();
        saveFileAnswers.erase(saveFileAnswers.begin());
        return r;
    };
    h.CloseProgram = [this] { ++closeRequests; };
    return h;
}

}  // namespace varnok
