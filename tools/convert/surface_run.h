#pragma once
// --surface: one surface from all the files of a run. Every file is gridded on
// its own state; the files' surfaces are merged here in command-line order as
// they finish, whatever the number of jobs, so -j N writes the same bytes as
// -j 1, and only the run's surface and the files finished out of turn are held.

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "survey/surface.h"
#include "tools/convert/convert_file.h"

namespace varnok::convert {

// "--cell M": metres from 0.05 to 1000.
bool ParseCellMeters(const char* text, double& metres);

class RunSurface {
public:
    // `crsEpsg`: the CRS given on the command line (0: none; then the files'
    // own, which must agree).
    RunSurface(size_t files, int crsEpsg);

    // File `index` is finished (converted or not); takes its surface. Any thread.
    void FileDone(size_t index, FileResult& result);

    // Writes the merged surface to `path` (temporary name, renamed when
    // complete). False with `error` when nothing was written: a file was not
    // finished, no accepted sounding, differing CRSs, or the write failed.
    bool Write(const std::string& path, std::string& error);

private:
    void MergeReadyLocked();

    std::mutex mutex_;
    std::vector<std::shared_ptr<Surface>> pending_;
    std::vector<int> pendingEpsg_;
    std::vector<char> done_;
    size_t next_ = 0;  // the first file not merged yet
    int crsEpsg_ = 0;
    int epsg_ = 0;
    std::unique_ptr<Surface> run_;
    std::string error_;
};

}  // namespace varnok::convert
