// varnok-convert: converts recorded .QGK files without a display, each on its
// own sonar state, several at once, as fast as the machine allows. Every record
// goes through the real playback reader and ping pipeline; the outputs are
// written beside each source. Nothing is sent over the network.

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>

#include "core/settings_file.h"
#include "core/event_log.h"
#include "core/user_paths.h"
#include "engine/batch_conversion.h"
#include "tools/convert/console.h"
#include "tools/convert/convert_file.h"

namespace {

using namespace varnok::convert;

constexpr const char* kUsage =
    "usage: varnok-convert [options] FILE.QGK...\n"
    "Plays recorded .QGK files through the sonar processing once and writes the\n"
    "chosen outputs beside each file.\n"
    "  --xtf             sidescan as XTF: FILE_sss.XTF\n"
    "  --s7p             profile points: FILE.S7P\n"
    "  --s7b             beams: FILE.S7B\n"
    "  -j N, --jobs N    convert N files at once (default: one per processor)\n"
    "  --settings FILE   apply a Varnok.INI settings file over the factory values\n"
    "  -q, --quiet       no progress bar and no result lines, only problems\n"
    "  --no-progress     no progress bar\n"
    "  --help, --version\n"
    "Exit status: 0 when every file converted cleanly, 1 when a file was damaged\n"
    "or could not be converted, 2 for a usage error.\n";


int UsageError(const std::string& text) {
    std::fprintf(stderr, "varnok-convert: %s\n%s", text.c_str(), kUsage);
    return 2;
}

bool ParseJobs(const std::string& text, int& jobs) {
    char* end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || value < 1 || value > 1024) return false;
    jobs = int(value);
    return true;
}

uint64_t FileSize(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? uint64_t(st.st_size) : 0;
}

}  // namespace

int main(int argc, char** argv) {
    ConvertOptions options;
    bool s7p = false, s7b = false, quiet = false, progress = true;
    int jobs = int(std::max(1u, std::thread::hardware_concurrency()));
    std::string settingsPath;
    std::vector<std::string> files;

    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&](std::string& out) {
            if (i + 1 >= argc) return false;
            out = argv[++i];
            return true;
        };
        std::string text;
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (arg == "--version") {
            std::printf("varnok-convert %s\n", VARNOK_VERSION);
            return 0;
        } else if (arg == "--xtf") {
            options.Xtf = true;
        } else if (arg == "--s7p") {
            s7p = true;
        } else if (arg == "--s7b") {
            s7b = true;
        } else if (arg == "-j" || arg == "--jobs") {
            if (!value(text) || !ParseJobs(text, jobs)) return UsageError(arg + " needs a number from 1 to 1024");
        } else if (arg.rfind("-j", 0) == 0 && arg.size() > 2) {
            if (!ParseJobs(arg.substr(2), jobs)) return UsageError(arg + ": -j needs a number from 1 to 1024");
        } else if (arg == "--settings") {
            if (!value(settingsPath)) return UsageError("--settings needs a file name");
        } else if (arg == "-q" || arg == "--quiet") {
            quiet = true;
        } else if (arg == "--no-progress") {
            progress = false;
        } else if (arg == "--") {
            for (++i; i < argc; ++i) files.emplace_back(argv[i]);
        } else if (arg.size() > 1 && arg[0] == '-') {
            return UsageError("unknown option " + arg);
        } else {
            files.push_back(arg);
        }
    }
    if (s7p && s7b) return UsageError("--s7p and --s7b need separate runs");
    options.S7p = s7p;
    options.S7b = s7b;
    if (!options.Xtf && !s7p && !s7b) return UsageError("no output chosen (--xtf, --s7p or --s7b)");
    if (files.empty()) return UsageError("no file to convert");

    if (!settingsPath.empty()) {
        std::string error;
        if (!varnok::ReadWholeFile(settingsPath, options.SettingsText, error))
            return UsageError("the settings file is refused: " + error);
        options.HasSettings = true;
    }
    options.Summary = !quiet;

    // Files opened, finished or damaged go to the event log file; the terminal has the summary.
    varnok::EventLogOptions log;
    log.ToStderr = false;
    log.FilePath = varnok::EventLogPath(varnok::UserEnvironment::FromProcess());
    if (varnok::EnsureFolder(varnok::ParentFolder(log.FilePath))) varnok::StartEventLog(log);

    // Two sources that would write the same output (the same file twice, or
    // names differing only in case) would write it at once: the later ones wait
    // for another run.
    std::vector<std::string> unique;
    std::set<std::string> outputs;
    for (const std::string& f : files) {
        std::error_code ignored;
        const std::string output = std::filesystem::weakly_canonical(varnok::XtfOutputName(f), ignored).string();
        if (outputs.insert(output.empty() ? varnok::XtfOutputName(f) : output).second)
            unique.push_back(f);
        else
            std::fprintf(stderr, "varnok-convert: %s: skipped: %s is already the output of another file\n", f.c_str(),
                         varnok::XtfOutputName(f).c_str());
    }
    const bool skipped = unique.size() != files.size();
    files = std::move(unique);

    uint64_t totalBytes = 0;
    for (const std::string& f : files) totalBytes += FileSize(f);
    Console console(progress && !quiet && ::isatty(STDERR_FILENO), totalBytes, int(files.size()));

    std::vector<FileResult> results(files.size());
    std::atomic<size_t> next{0};
    auto worker = [&] {
        for (size_t i; (i = next.fetch_add(1)) < files.size();) {
            results[i] = ConvertFile(files[i], options, console);
            console.FileDone();
        }
    };
    const size_t threads = std::min(files.size(), size_t(jobs));
    std::vector<std::thread> pool;
    for (size_t t = 1; t < threads; ++t) pool.emplace_back(worker);
    worker();
    for (std::thread& t : pool) t.join();
    console.Finish();

    varnok::StopEventLog();
    const bool clean = std::all_of(results.begin(), results.end(),
                                   [](const FileResult& r) { return r.Converted && r.Clean; });
    return clean && !skipped ? 0 : 1;
}
