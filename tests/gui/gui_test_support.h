#pragma once
// Shared by the GUI tests: one QApplication per test process, a main window on
// its own settings folder, an optional in-process head simulator on a free
// loopback port, scripted dialogs and waits that keep the event loop running.

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QMouseEvent>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "state/sonar_state.h"
#include "tools/headsim/simulator.h"
#include "ui/main_window.h"
#include "ui/state_lock.h"

namespace varnok::guitest {

inline QApplication& App() {
    static int argc = 1;
    static char name[] = "gui_tests";
    static char* argv[] = {name, nullptr};
    static QApplication* app = new QApplication(argc, argv);
    return *app;
}

// A fresh folder under the system's temporary folder.
inline std::string MakeTempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "varnok-gui-XXXXXX").string();
    const char* made = mkdtemp(pattern.data());
    return made ? std::string(made) : std::string();
}

// Runs the event loop until `done` holds or `ms` milliseconds have passed.
inline bool WaitUntil(const std::function<bool()>& done, int ms) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > ms) return false;
        QApplication::processEvents(QEventLoop::AllEvents, 10);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Runs a shell command and returns its standard output and exit status.
inline std::pair<std::string, int> RunShell(const std::string& command) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return {"", -1};
    std::array<char, 4096> chunk{};
    size_t n;
    while ((n = fread(chunk.data(), 1, chunk.size(), pipe)) > 0) out.append(chunk.data(), n);
    return {out, pclose(pipe)};
}

inline void Pump(int ms) {
    WaitUntil([] { return false; }, ms);
}

inline void Key(QWidget* w, int key, const QString& text = {}, bool autoRepeat = false,
                Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QKeyEvent press(QEvent::KeyPress, key, modifiers, text, autoRepeat);
    QApplication::sendEvent(w, &press);
}

inline void KeyUp(QWidget* w, int key, bool autoRepeat = false) {
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, QString(), autoRepeat);
    QApplication::sendEvent(w, &release);
}

// Types the characters of `text` as key presses.
inline void Type(QWidget* w, const std::string& text) {
    for (char c : text) {
        const int key = std::isalpha(static_cast<unsigned char>(c)) ? Qt::Key_A + (std::toupper(c) - 'A')
                                                                    : int(static_cast<unsigned char>(c));
        Key(w, key, QString(QChar(c)));
        KeyUp(w, key);
    }
}

inline void Mouse(QWidget* w, QEvent::Type type, QPoint at, Qt::MouseButton button) {
    const QPointF local(at);
    QMouseEvent event(type, local, w->mapToGlobal(local), button,
                      type == QEvent::MouseButtonRelease ? Qt::NoButton : button, Qt::NoModifier);
    QApplication::sendEvent(w, &event);
}

inline void Click(QWidget* w, QPoint at, Qt::MouseButton button = Qt::LeftButton) {
    Mouse(w, QEvent::MouseButtonPress, at, button);
    Mouse(w, QEvent::MouseButtonRelease, at, button);
}

struct Message {
    std::string caption, text;
};

// A main window with its state, its settings folder and, when asked, a head
// simulator that the settings point at.
class GuiRun {
public:
    // `settings` are extra lines of the [Settings] section.
    // `configure` adjusts the simulator before it starts.
    explicit GuiRun(const std::string& settings = "", bool simulator = false, double seabedDepth = 20.0,
                    const std::function<void(headsim::Config&)>& configure = {}) {
        App();
        dir = MakeTempDir();
        std::ofstream(dir + "/Varnok.INI") << "[Settings]\nIPAddress_Sonar1=127.0.0.1\nIPAddress_Output1=127.0.0.1\n"
                                           << settings;
        if (simulator) {
            headsim::Config config;
            config.port = 0;
            config.head.scene.depthMeters = seabedDepth;
            if (configure) configure(config);
            sim = std::make_unique<headsim::Simulator>(config);
            port = sim->Start();
        }
        state = std::make_unique<SonarState>();
        window = std::make_unique<MainWindow>(*state, dir);
        {
            UiStateLock lock(*state);
            // With no simulator the head's port is one nobody listens on.
            state->link.SonarPort = simulator ? port : 9;
            // The acquisition thread may warn too.
            state->host.ShowMessage = [this](const std::string& c, const std::string& t, MessageButtons) {
                std::lock_guard<std::mutex> guard(messagesLock_);
                messages_.push_back({c, t});
                return MessageAnswer::Ok;
            };
            state->host.OpenFiles = [this](const std::string&, const std::string&) {
                if (openAnswers.empty()) return std::vector<std::string>{};
                auto files = openAnswers.front();
                openAnswers.pop_front();
                return files;
            };
            state->host.SaveFile = [this](const std::string&, const std::string&, const std::string&) {
                if (saveAnswers.empty()) return std::string{};
                auto file = saveAnswers.front();
                saveAnswers.pop_front();
                return file;
            };
        }
    }

    void Start(const std::string& commandLine = "") {
        StartOptions options;
        options.splash = false;
        options.calibrate = false;
        options.commandLine = commandLine;
        window->Start(options);
        QApplication::processEvents();
    }

    ~GuiRun() {
        if (window) window->close();
        window.reset();
        if (sim) sim->Stop();
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }

    // Runs `f` with the state locked, as the UI thread does.
    template <typename F>
    auto Locked(F f) {
        UiStateLock lock(*state);
        return f(*state);
    }

    long PingsDecoded() const { return state->link.PingsDecoded.load(); }
    static bool RecordingStopped(SonarState& s) {
        UiStateLock lock(s);
        return !s.recording.recorder.RecordingOn;
    }
    bool WaitForPings(long more, int ms) {
        const long start = PingsDecoded();
        return WaitUntil([&] { return PingsDecoded() >= start + more; }, ms);
    }

    std::string SettingsText() const {
        std::ifstream in(dir + "/Varnok.INI");
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    std::string dir;
    std::unique_ptr<headsim::Simulator> sim;
    uint16_t port = 0;
    std::unique_ptr<SonarState> state;
    std::unique_ptr<MainWindow> window;
    std::vector<Message> Messages() {
        std::lock_guard<std::mutex> guard(messagesLock_);
        return messages_;
    }
    std::deque<std::vector<std::string>> openAnswers;
    std::deque<std::string> saveAnswers;

private:
    std::mutex messagesLock_;
    std::vector<Message> messages_;
};

}  // namespace varnok::guitest
