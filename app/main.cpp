// varnok: the operator program of the multibeam sonar.

#include <QApplication>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/event_log.h"
#include "core/instance_lock.h"
#include "state/sonar_state.h"
#include "core/settings_check.h"
#include "core/user_paths.h"
#include "engine/batch_conversion.h"
#include "engine/recorder.h"
#include "ui/main_window.h"
#include "ui/state_lock.h"
#include "ui/offscreen_demo.h"
#include "ui/unix_signals.h"
#include "tools/common/cli.h"

namespace {

constexpr const char* kProgram = "varnok";
constexpr const char* kUsage =
        "Usage: varnok [--settings FILE] [FILE /p | FILE /b | FILE /x | FILE]\n"
        "   or: varnok --demo-offscreen SECONDS [--picture PNG]\n"
        "\n"
        "Operator program of the Varnok multibeam imaging and profiling sonar.\n"
        "\n"
        "Settings are read from and written to the file named by --settings; without\n"
        "it, to Varnok.INI in the current directory when that file exists, else to\n"
        "$XDG_CONFIG_HOME/varnok/Varnok.INI (~/.config/varnok/), made on the first save.\n"
        "Automatic recording names go to the current directory when the settings come\n"
        "from there, else to the documents folder's Varnok folder (~/Documents/Varnok).\n"
        "Events (link, recording, playback, sensors, clock, external control) are\n"
        "logged to stderr and $XDG_STATE_HOME/varnok/varnok.log (~/.local/state/varnok/).\n"
        "\n"
        "  --settings FILE\n"
        "              read and write the settings in FILE\n"
        "  FILE /p     convert the recording FILE to profile points (.S7P) and exit\n"
        "  FILE /b     convert the recording FILE to beams (.S7B) and exit\n"
        "  FILE /x     convert the recording FILE to profile points and XTF sidescan and exit\n"
        "  FILE        play the recording FILE once and exit\n"
        "One recording per start: of several FILEs (a selection on the desktop) the\n"
        "first is opened and the others are named on standard error and in the log.\n"
        "  --demo-offscreen SECONDS\n"
        "              start as usual, start recording, run SECONDS seconds, save a\n"
        "              picture of the main window (--picture, default varnok-main-window.png)\n"
        "              and exit; prints the recording and the picture\n"
        "  --help      show this text\n"
        "  --version   show the version\n"
        "\n"
        "A missing, empty, unreadable or damaged FILE is reported on standard error.\n"
        "\n"
        "Exit status: 0 when the program was closed or a conversion or playback given\n"
        "on the command line finished, 1 when a recording given on the command line\n"
        "is missing, empty, unreadable or damaged or when more than one was given,\n"
        "2 for a usage error.\n";

// A day is the longest demo: its milliseconds still fit an int.
constexpr long kDemoSecondsMax = 86400;

// A whole decimal number within [low, high]; anything else is refused.
bool ParseNumber(const char* text, long low, long high, long& value) {
    errno = 0;
    char* end = nullptr;
    const long v = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || errno == ERANGE || v < low || v > high) return false;
    value = v;
    return true;
}

// "FILE /p", "FILE /b", "FILE /x": a conversion nobody watches.
bool IsConversion(const std::string& commandLine) {
    if (commandLine.size() < 2) return false;
    const std::string tail = commandLine.substr(commandLine.size() - 2);
    return tail == "/p" || tail == "/P" || tail == "/b" || tail == "/B" || tail == "/x" || tail == "/X";
}

void LogLine(const std::string& line) { std::fprintf(stderr, "varnok: %s\n", line.c_str()); }

struct Arguments {
    std::string commandLine;  // the conversion text: FILE and option
    int demoSeconds = 0;
    std::string picture = "varnok-main-window.png";
    std::string settings;
    std::vector<std::string> notOpened;  // recordings after the first: one per start
};

enum Key { kSettings = 256, kDemoOffscreen, kPicture };

// The shared getopt_long conventions of every program here: --opt=value,
// one line and a hint on a usage error. Returns cli::kGoOn or the exit status.
int ParseArguments(int argc, char** argv, Arguments& a) {
    std::vector<std::string> operands;
    const int parsed = varnok::cli::Parse(
        argc, argv, kProgram, VARNOK_VERSION, kUsage,
        {{"settings", kSettings, true}, {"demo-offscreen", kDemoOffscreen, true}, {"picture", kPicture, true}},
        [&](int key, const char* value) -> std::string {
            switch (key) {
                case kSettings:
                    if (*value == '\0') return "--settings needs a file name";
                    a.settings = value;
                    break;
                case kDemoOffscreen: {
                    long seconds = 0;
                    if (!ParseNumber(value, 1, kDemoSecondsMax, seconds))
                        return "--demo-offscreen needs a whole number of seconds from 1 to " +
                               std::to_string(kDemoSecondsMax);
                    a.demoSeconds = int(seconds);
                    break;
                }
                case kPicture:
                    if (*value == '\0') return "--picture needs a file name";
                    a.picture = value;
                    break;
                default: break;
            }
            return {};
        },
        operands);
    varnok::CommandLineOperands split = varnok::SplitCommandLineOperands(operands);
    a.commandLine = std::move(split.Text);
    a.notOpened = std::move(split.NotOpened);
    return parsed;
}

// Qt's own note that it made a runtime folder for a session without
// XDG_RUNTIME_DIR (a service, a console login) is no event of the sonar's:
// it is dropped; every other Qt message goes on as before.
QtMessageHandler qtMessages = nullptr;
void FilterQtMessages(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (text.startsWith(QLatin1String("QStandardPaths: XDG_RUNTIME_DIR not set"))) return;
    if (qtMessages) qtMessages(type, context, text);
}

// stderr always; the file when its folder can be made.
void StartLog(const varnok::UserEnvironment& environment) {
    varnok::EventLogOptions options;
    options.FilePath = varnok::EventLogPath(environment);
    std::string problem;
    if (!varnok::EnsureFolder(varnok::ParentFolder(options.FilePath), &problem)) options.FilePath.clear();
    const std::string opened = varnok::StartEventLog(options);
    if (problem.empty()) problem = opened;
    if (!problem.empty()) varnok::LogEvent("program", "event log file not kept: " + problem);
}

}  // namespace

int main(int argc, char** argv) {
    Arguments arguments;
    if (const int parsed = ParseArguments(argc, argv, arguments); parsed != varnok::cli::kGoOn) return parsed;

    const varnok::UserEnvironment environment = varnok::UserEnvironment::FromProcess();
    const varnok::SettingsLocation settings = varnok::ResolveSettingsLocation(arguments.settings, environment);
    const std::string recordings = varnok::DefaultRecordingFolder(settings, environment);
    // Two programs on one settings file would overwrite each other's settings
    // and share the serial devices: the second one ends here.
    varnok::EnsureFolder(varnok::ParentFolder(settings.Path), nullptr);
    const varnok::InstanceLockResult instance = varnok::TakeInstanceLock(settings.Path);
    if (instance.Held) {
        std::fprintf(stderr,
                     "varnok: %s is in use by another Varnok program%s; end it first, or start this one with "
                     "--settings FILE on another settings file\n",
                     settings.Path.c_str(),
                     instance.Holder > 0 ? (" (PID " + std::to_string(instance.Holder) + ")").c_str() : "");
        return 1;
    }
    StartLog(environment);
    if (!instance.Problem.empty()) varnok::LogEvent("program", "settings file not locked: " + instance.Problem);
    varnok::LogEvent("program", std::string("varnok ") + VARNOK_VERSION + " started; settings " + settings.Path +
                                    " (" + varnok::SettingsSourceName(settings.Source) + "), recordings " +
                                    recordings);

    // A named file that is missing or belongs to another program is said, not passed over.
    if (varnok::SettingsFileMissing(settings.Path))
        varnok::LogEvent("settings", settings.Path + " does not exist: the factory values are used; the file is made "
                                                     "when the settings are saved");
    const std::string settingsWarning = varnok::SettingsFileWarning(settings.Path);
    if (!settingsWarning.empty())
        varnok::LogEvent("settings", "warning: " + settingsWarning + "; the factory values are used and it is not "
                                                                     "written");

    // Several files selected on the desktop: the first is opened, the others
    // are named (a second program would be refused the settings file), and a
    // script learns from the status that not all were done.
    if (!arguments.notOpened.empty()) {
        std::string names;
        for (const std::string& name : arguments.notOpened) names += (names.empty() ? "" : ", ") + name;
        varnok::LogEvent("program", "one recording per start: " + arguments.commandLine + " is opened; not opened: " +
                                        names + " (varnok-convert converts several recordings at once)");
    }

    // A script must be able to tell a failed command-line conversion or
    // playback: the file is checked before any window opens.
    const varnok::CommandLineRequest request = varnok::ParseCommandLine(arguments.commandLine);
    std::string fileProblem;
    std::vector<std::string> outputs;
    const auto startTime = std::filesystem::file_time_type::clock::now();
    if (!request.Ignored) {
        int records = 0;
        fileProblem = request.NameAccepted ? varnok::CheckRecording(request.FileName, &records)
                                           : "the name must end in .qgk";
        if (records == 0) {
            std::fprintf(stderr, "varnok: %s: %s\n", request.FileName.c_str(), fileProblem.c_str());
            varnok::StopEventLog();  // what was logged reaches the file
            return 1;
        }
        if (request.Outputs.S7p) outputs.push_back(varnok::S7pOutputName(request.FileName));
        if (request.Outputs.S7b) outputs.push_back(varnok::S7bOutputName(request.FileName));
        if (request.Outputs.Xtf) outputs.push_back(varnok::XtfOutputName(request.FileName));
    }

    qtMessages = qInstallMessageHandler(FilterQtMessages);
    QApplication app(argc, argv);
    varnok::QuitOnTerminationSignals();
    auto state = std::make_unique<varnok::SonarState>();
    int status = 0;
    if (arguments.demoSeconds > 0) {
        varnok::OffscreenDemo demo;
        demo.seconds = arguments.demoSeconds;
        demo.picture = arguments.picture;
        demo.settingsFile = settings.Path;
        demo.recordingFolder = recordings;
        demo.log = LogLine;
        status = varnok::RunOffscreenDemo(*state, demo).status;
    } else {
        varnok::UnattendedLog unattended;
        if (IsConversion(arguments.commandLine)) {
            unattended = LogLine;
        } else if (QGuiApplication::platformName() == "offscreen") {
            // Nobody can answer a box nobody sees.
            unattended = [](const std::string& line) { varnok::LogEvent("warning", line); };
        }
        varnok::MainWindow window(*state, settings.Path, recordings, nullptr, unattended);
        // Another program's file is never written over (a conversion leaves the settings alone too).
        if (!settingsWarning.empty()) state->settingsFile.LeaveAlone = true;
        QObject::connect(&app, &QCoreApplication::aboutToQuit, &window, &QWidget::close);
        varnok::StartOptions options;
        options.commandLine = arguments.commandLine;
        window.Start(options);
        if (!varnok::TerminationRequested()) status = app.exec();
        window.close();
    }
    if (!request.Ignored) {
        // Outputs appear only when the whole file was converted.
        for (const std::string& output : outputs) {
            std::error_code ec;
            const auto written = std::filesystem::last_write_time(output, ec);
            if (ec || written < startTime) {
                std::fprintf(stderr, "varnok: %s: the conversion did not finish; %s was not written\n",
                             request.FileName.c_str(), output.c_str());
                status = 1;
            }
        }
        if (!fileProblem.empty()) {
            std::fprintf(stderr, "varnok: %s: %s; only the readable records were %s\n", request.FileName.c_str(),
                         fileProblem.c_str(), outputs.empty() ? "played" : "converted");
            status = 1;
        }
    }
    if (!arguments.notOpened.empty() && status == 0) status = 1;
    varnok::LogEvent("program", "varnok " + std::string(VARNOK_VERSION) + " exit, status " + std::to_string(status));
    varnok::StopEventLog();
    return status;
}
