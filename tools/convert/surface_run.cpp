#include "tools/convert/surface_run.h"

#include <cstdlib>

#include "survey/surface_writer.h"

namespace varnok::convert {

bool ParseCellMeters(const char* text, double& metres) {
    char* end = nullptr;
    const double value = std::strtod(text, &end);
    if (*text == '\0' || *end != '\0' || !(value >= kSurfaceMinCellMeters && value <= kSurfaceMaxCellMeters))
        return false;
    metres = value;
    return true;
}

RunSurface::RunSurface(size_t files, int crsEpsg)
    : pending_(files), pendingEpsg_(files, 0), done_(files, 0), crsEpsg_(crsEpsg), epsg_(crsEpsg) {}

void RunSurface::FileDone(size_t index, FileResult& result) {
    std::lock_guard lock(mutex_);
    if (index >= done_.size()) return;
    pending_[index] = std::move(result.Grid);
    pendingEpsg_[index] = result.GridEpsg;
    done_[index] = 1;
    MergeReadyLocked();
}

void RunSurface::MergeReadyLocked() {
    for (; next_ < done_.size() && done_[next_]; ++next_) {
        std::shared_ptr<Surface> grid = std::move(pending_[next_]);
        if (!grid) continue;
        const int epsg = pendingEpsg_[next_];
        if (grid->TileCount() > 0 && crsEpsg_ == 0 && epsg != 0) {
            if (epsg_ == 0) {
                epsg_ = epsg;
            } else if (epsg != epsg_ && error_.empty()) {
                error_ = "the files' soundings are in different CRSs (EPSG:" + std::to_string(epsg_) + " and EPSG:" +
                         std::to_string(epsg) + "); give one with --crs";
            }
        }
        if (!run_) run_ = std::make_unique<Surface>(grid->CellMeters());
        // Taken over and freed as it goes; the order of merging is the files' order.
        run_->Absorb(std::move(*grid));
    }
}

bool RunSurface::Write(const std::string& path, std::string& error) {
    std::lock_guard lock(mutex_);
    if (next_ < done_.size()) {
        error = "not every file was converted: no surface written";
        return false;
    }
    if (!error_.empty()) {
        error = error_;
        return false;
    }
    if (!run_ || run_->TileCount() == 0) {
        error = "no accepted sounding in any file: no surface written";
        return false;
    }
    if (epsg_ == 0) {
        error = "the soundings' CRS is not known: no surface written";
        return false;
    }
    SurfaceFileOptions options;
    options.Epsg = epsg_;
    return WriteSurfaceFile(*run_, path, options, error);
}

}  // namespace varnok::convert
