// varnok-dump: prints the records of .QGK and XTF files as JSON lines, one
// object per record, for inspection and for scripts. Damage is reported on
// standard error with its offset; the file is read on past it where the format
// allows, and the next file follows in any case.

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "recording/playback.h"
#include "tools/dump/dump_formats.h"

namespace {

using namespace varnok::dump;

constexpr const char* kUsage =
    "usage: varnok-dump [--samples] FILE...\n"
    "Prints every record of .QGK and XTF files as one JSON object per line.\n"
    "  --samples   XTF: list every channel sample, not only minimum, maximum and mean\n"
    "  --help      this text\n"
    "  --version   the program version\n";

void Warn(const std::string& text) { std::fprintf(stderr, "varnok-dump: %s\n", text.c_str()); }

const DumpFormat* FormatOf(std::span<const uint8_t> lead, const std::string& path) {
    for (const DumpFormat& f : DumpFormats())
        if (f.RecogniseContent(lead)) return &f;
    for (const DumpFormat& f : DumpFormats())
        if (f.RecogniseName(path)) return &f;
    return nullptr;
}

// Dumps one file; returns whether it was read without a problem.
bool DumpFile(const std::string& path, const DumpOptions& options) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        Warn(path + ": cannot open: " + std::strerror(errno));
        return false;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        Warn(path + ": not a regular file");
        ::close(fd);
        return false;
    }
    if (st.st_size == 0) {
        Warn(path + ": empty file, no record to show");
        ::close(fd);
        return false;
    }
    std::array<uint8_t, 16> lead{};
    const size_t got = varnok::ReadAt(fd, 0, lead.data(), lead.size());
    const DumpFormat* format = FormatOf(std::span<const uint8_t>(lead.data(), got), path);
    if (!format) {
        Warn(path + ": not a file this program reads (.QGK or XTF)");
        ::close(fd);
        return false;
    }
    bool clean = true;
    DumpContext context;
    context.Path = path;
    context.Fd = fd;
    context.FileSize = int64_t(st.st_size);
    context.Options = options;
    context.Emit = [](const std::string& json) {
        std::fwrite(json.data(), 1, json.size(), stdout);
        std::fputc('\n', stdout);
    };
    context.Problem = [&](int64_t offset, const std::string& problem) {
        clean = false;
        std::fflush(stdout);
        Warn(path + ": offset " + std::to_string(offset) + ": " + problem);
    };
    format->Dump(context);
    ::close(fd);
    return clean;
}

}  // namespace

int main(int argc, char** argv) {
    DumpOptions options;
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (arg == "--version") {
            std::printf("varnok-dump %s\n", VARNOK_VERSION);
            return 0;
        }
        if (arg == "--samples") {
            options.Samples = true;
        } else if (arg == "--") {
            for (++i; i < argc; ++i) files.emplace_back(argv[i]);
        } else if (arg.size() > 1 && arg[0] == '-') {
            Warn("unknown option " + arg);
            std::fputs(kUsage, stderr);
            return 2;
        } else {
            files.push_back(arg);
        }
    }
    if (files.empty()) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    bool clean = true;
    for (const std::string& file : files) clean = DumpFile(file, options) && clean;
    std::fflush(stdout);
    return clean ? 0 : 1;
}
