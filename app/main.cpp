// varnok: the operator program of the multibeam sonar.

#include <QApplication>
#include <QImage>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/sonar_state.h"
#include "engine/batch_conversion.h"
#include "recording/recorder.h"
#include "ui/main_window.h"
#include "ui/state_lock.h"
#include "ui/unix_signals.h"

namespace {

void PrintUsage(std::FILE* stream = stdout) {
    std::fprintf(stream,
        "Usage: varnok [FILE /p | FILE /b | FILE /x | FILE]\n"
        "       varnok --demo-offscreen SECONDS [--picture PNG]\n"
        "\n"
        "Operator program of the Varnok multibeam imaging and profiling sonar.\n"
        "Settings are read from and written to Varnok.INI in the current directory.\n"
        "\n"
        "  FILE /p     convert the recording FILE to profile points (.S7P) and exit\n"
        "  FILE /b     convert the recording FILE to beams (.S7B) and exit\n"
        "  FILE /x     convert the recording FILE to profile points and XTF sidescan and exit\n"
        "  FILE        play the recording FILE once and exit\n"
        "  --demo-offscreen SECONDS\n"
        "              start as usual, start recording, run SECONDS seconds, save a\n"
        "              picture of the main window (--picture, default varnok-main-window.png)\n"
        "              and exit; prints the recording and the picture\n"
        "  --help      show this text\n"
        "  --version   show the version\n"
        "\n"
        "A missing, empty, unreadable or damaged FILE is reported on standard error\n"
        "and the program ends with status 1; usage errors end it with status 2.\n");
}

struct Arguments {
    std::string commandLine;  // the conversion text: FILE and option
    int demoSeconds = 0;
    std::string picture = "varnok-main-window.png";
    std::string bad;  // what was wrong with the arguments
};

Arguments ParseArguments(int argc, char** argv) {
    Arguments a;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--demo-offscreen" && i + 1 < argc) {
            a.demoSeconds = std::atoi(argv[++i]);
            if (a.demoSeconds <= 0) a.bad = "--demo-offscreen needs a number of seconds above 0";
        } else if (arg == "--picture" && i + 1 < argc) {
            a.picture = argv[++i];
        } else if (arg == "--demo-offscreen" || arg == "--picture") {
            a.bad = arg + " needs a value";
        } else if (arg.rfind("-", 0) == 0) {
            a.bad = "unknown option " + arg;
        } else {
            if (!a.commandLine.empty()) a.commandLine += ' ';
            a.commandLine += arg;
        }
    }
    return a;
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            PrintUsage();
            return 0;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("varnok %s\n", VARNOK_VERSION);
            return 0;
        }
    }
    const Arguments arguments = ParseArguments(argc, argv);
    if (!arguments.bad.empty()) {
        std::fprintf(stderr, "varnok: %s\n", arguments.bad.c_str());
        PrintUsage(stderr);
        return 2;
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
                                           : "the name must end in .qgk (in lower case)";
        if (records == 0) {
            std::fprintf(stderr, "varnok: %s: %s\n", request.FileName.c_str(), fileProblem.c_str());
            return 1;
        }
        if (request.Outputs.S7p) outputs.push_back(varnok::S7pOutputName(request.FileName));
        if (request.Outputs.S7b) outputs.push_back(varnok::S7bOutputName(request.FileName));
        if (request.Outputs.Xtf) outputs.push_back(varnok::XtfOutputName(request.FileName));
    }

    QApplication app(argc, argv);
    varnok::QuitOnTerminationSignals();
    auto state = std::make_unique<varnok::SonarState>();
    int status = 0;
    {
        varnok::MainWindow window(*state);
        QObject::connect(&app, &QCoreApplication::aboutToQuit, &window, &QWidget::close);
        varnok::StartOptions options;
        options.commandLine = arguments.commandLine;
        window.Start(options);

        std::string recording;
        if (arguments.demoSeconds > 0) {
            {
                varnok::UiStateLock lock(*state);
                state->settings.AutoFilename = 1;
                varnok::StartRecording(*state);
                recording = state->recording.recorder.RecordingFileName;
            }
            QTimer::singleShot(arguments.demoSeconds * 1000, &window, [&window, &arguments] {
                window.CarryOutRepaints();
                QApplication::processEvents();
                const QImage picture = window.grab().toImage();
                if (picture.save(QString::fromStdString(arguments.picture), "PNG"))
                    std::printf("picture: %s\n", arguments.picture.c_str());
                else
                    std::fprintf(stderr, "varnok: cannot write %s\n", arguments.picture.c_str());
                window.close();
            });
        }
        status = app.exec();
        window.close();
        if (!recording.empty()) std::printf("recording: %s\n", recording.c_str());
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
    return status;
}
