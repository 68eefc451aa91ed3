// varnok-dump: prints the records of .QGK, XTF, S7P and S7B files as JSON lines, one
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

#include "core/open_for_reading.h"
#include "engine/playback.h"
#include "tools/common/cli.h"
#include "tools/dump/dump_formats.h"

namespace {

using namespace varnok::dump;

constexpr const char* kUsage =
    "Usage: varnok-dump [--samples] FILE...\n"
    "Prints every record of .QGK, XTF, .S7P and .S7B files as one JSON object per\n"
    "line. S7P packets carry their points' depth and across-track in metres.\n"
    "A FILE of - reads standard input, which is known by its content.\n"
    "A surface (.tif, .bag) gives one object: CRS, size, cell size, bands,\n"
    "cells with data, soundings and the depth range.\n"
    "  --samples   XTF and S7B: list every sample, not only minimum, maximum and mean\n"
    "  -h, --help  this text\n"
    "  --version   the program version\n"
    "\n"
    "Exit status: 0 when every file was read whole, 1 when a file was damaged or\n"
    "unreadable (what was readable is printed first), 2 for a usage error.\n";

void Warn(const std::string& text) { std::fprintf(stderr, "varnok-dump: %s\n", text.c_str()); }

const DumpFormat* FormatOf(std::span<const uint8_t> lead, const std::string& path) {
    for (const DumpFormat& f : DumpFormats())
        if (f.RecogniseContent(lead)) return &f;
    for (const DumpFormat& f : DumpFormats())
        if (f.RecogniseName(path)) return &f;
    return nullptr;
}

// Standard input as a file the formats can seek in: itself when it is one,
// else a copy in a temporary file that goes away when it is closed.
int OpenStandardInput(std::string& problem) {
    struct stat st {};
    if (::fstat(0, &st) == 0 && S_ISREG(st.st_mode)) {
        const int fd = ::fcntl(0, F_DUPFD_CLOEXEC, 3);
        if (fd < 0) problem = std::strerror(errno);
        return fd;
    }
    std::FILE* copy = std::tmpfile();
    if (!copy) {
        problem = std::string("no temporary file for it: ") + std::strerror(errno);
        return -1;
    }
    std::array<char, 1 << 16> buffer;
    for (;;) {
        const ssize_t got = ::read(0, buffer.data(), buffer.size());
        if (got == 0) break;
        if (got < 0 && errno == EINTR) continue;
        if (got < 0 || std::fwrite(buffer.data(), 1, size_t(got), copy) != size_t(got)) {
            problem = std::string(got < 0 ? "cannot read: " : "cannot keep a copy: ") + std::strerror(errno);
            std::fclose(copy);
            return -1;
        }
    }
    const int fd = std::fflush(copy) == 0 ? ::fcntl(fileno(copy), F_DUPFD_CLOEXEC, 3) : -1;
    if (fd < 0) problem = std::string("cannot keep a copy: ") + std::strerror(errno);
    std::fclose(copy);
    return fd;
}

// Dumps one file ("-": standard input); returns whether it was read without a problem.
bool DumpFile(const std::string& name, const DumpOptions& options) {
    const bool standardInput = name == "-";
    const std::string path = standardInput ? std::string("standard input") : name;
    std::string problem;
    const int fd = standardInput ? OpenStandardInput(problem) : varnok::OpenForReading(path);
    if (fd < 0) {
        Warn(path + ": cannot open: " + (standardInput ? problem : std::strerror(errno)));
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
        Warn(path + ": not a file this program reads (.QGK, XTF, .S7P or .S7B)");
        ::close(fd);
        return false;
    }
    bool clean = true;
    DumpContext context;
    context.Path = name;  // "-" for standard input, as it was named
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
    constexpr int kSamples = 256;
    const int parsed = varnok::cli::Parse(
        argc, argv, "varnok-dump", VARNOK_VERSION, kUsage, {{"samples", kSamples}},
        [&](int key, const char*) -> std::string {
            if (key == kSamples) options.Samples = true;
            return {};
        },
        files);
    if (parsed != varnok::cli::kGoOn) return parsed;
    if (files.empty()) return varnok::cli::UsageError("varnok-dump", "no file to read");
    bool clean = true;
    for (const std::string& file : files) clean = DumpFile(file, options) && clean;
    std::fflush(stdout);
    return clean ? 0 : 1;
}
