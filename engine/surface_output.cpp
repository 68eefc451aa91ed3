/*
 * Feeds each ping's soundings into a file surface (a live recording or a file being converted) and
 * a session surface, both held in `state.surface`. After every ping it keeps them under a memory
 * cap by dropping the oldest session tiles and moving the oldest file tiles into numbered part
 * files. Finished surfaces and parts go to one writer thread per state, which writes them in the
 * order queued and keeps a report of results. Painters copy changed tiles, chosen by generation
 * and epoch, either in one call or in batches.
 */
#include "engine/surface_output.h"
#include "survey/uncertainty.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "core/event_log.h"
#include "state/sonar_state.h"
#include "survey/surface_writer.h"

namespace varnok {

// One thread per state writes finished surfaces in the order they were handed over.
class SurfaceWriterThread {
public:
    // One pending write; the shared pointer keeps the grid alive until the writer thread has
    // written it, whatever the caller has done since.
    struct Job {
        std::shared_ptr<Surface> Grid;
        std::string Path;
        SurfaceFileOptions Options;
    };

    // The thread starts here and runs `Run` until the destructor stops it.
    SurfaceWriterThread() : thread_([this] { Run(); }) {}
    ~SurfaceWriterThread() {
        {
            std::lock_guard lock(mutex_);
            // Set under the mutex so the waiting `Run` cannot check its predicate between this
            // store and the notify and miss the wake-up.
            stopping_ = true;
        }
        wake_.notify_all();
        thread_.join();  // queued surfaces are still written: recorded data is never dropped
    }
    SurfaceWriterThread(const SurfaceWriterThread&) = delete;
    SurfaceWriterThread& operator=(const SurfaceWriterThread&) = delete;

    // Jobs queue first in, first out; the notify comes after the lock is released so the woken
    // thread need not block on it at once.
    void Queue(Job job) {
        {
            std::lock_guard lock(mutex_);
            jobs_.push_back(std::move(job));
        }
        wake_.notify_all();
    }
    void WaitIdle() {
        std::unique_lock lock(mutex_);
        // `busy_` is needed because `Run` pops a job before writing it: an empty queue alone would
        // let a caller return while the last file is still being written.
        idle_.wait(lock, [this] { return jobs_.empty() && !busy_; });
    }
    SurfaceWriteReport Report() {
        std::lock_guard lock(mutex_);
        return report_;
    }

private:
    void Run() {
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
            // Reached when woken with `stopping_` set and no work: while jobs remain, the loop
            // keeps taking them even after a stop.
            if (jobs_.empty()) return;
            Job job = std::move(jobs_.front());
            jobs_.pop_front();
            busy_ = true;
            // The file is written without the mutex, so `Queue`, `Report` and `WaitIdle` callers
            // never wait on file output.
            lock.unlock();
            std::string error;
            const bool ok = WriteSurfaceFile(*job.Grid, job.Path, job.Options, error);
            LogEvent("surface", ok ? "wrote " + job.Path : "not written: " + job.Path + ": " + error);
            // Released outside the lock, so freeing a large grid does not hold up the other
            // callers.
            job.Grid.reset();
            lock.lock();
            busy_ = false;
            if (ok) {
                ++report_.Written;
                report_.LastWritten = job.Path;
            } else {
                ++report_.Failed;
                report_.LastError = job.Path + ": " + error;
            }
            // `busy_` is already false here, so `WaitIdle`'s predicate holds when it wakes.
            if (jobs_.empty()) idle_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_, idle_;
    std::deque<Job> jobs_;
    bool busy_ = false;
    bool stopping_ = false;
    SurfaceWriteReport report_;
    std::thread thread_;  // last: starts once the rest exists
};

namespace {

size_t CapBytes(const SonarState& state) {
    // A cap setting below 1 is raised to 1 MB; for example, 256 gives 256 × 1024 × 1024 =
    // 268435456 bytes.
    return size_t(std::max(state.survey.settings.SurfaceMemoryCapMegabytes, 1.0) * 1024.0 * 1024.0);
}

double CellMetersOf(const SonarState& state) {
    return state.survey.settings.SurfaceCellMeters;
}

SurfaceFileOptions FileOptions(const SurfaceState& s) {
    // Taken when the job is queued, so a later change of CRS or vertical reference does not alter
    // a surface already waiting to be written.
    SurfaceFileOptions o;
    o.Epsg = s.CrsEpsg;
    o.VerticalReference = s.settings.VerticalReference;
    return o;
}

void QueueWrite(SurfaceState& s, std::shared_ptr<Surface> grid, const std::string& path) {
    // The writer is made on the first write and shared, so the wait and report calls can hold it
    // after releasing the state lock.
    if (!s.Writer) s.Writer = std::make_shared<SurfaceWriterThread>();
    ++s.WritesQueued;
    s.Writer->Queue({std::move(grid), path, FileOptions(s)});
}

// Keeps file + session under the cap, taking from the session first. Evicted
// file tiles are written as a part beside the recording. Trims to three
// quarters of the cap so the sort of tiles runs rarely.
void KeepUnderCap(SurfaceState& s, size_t cap) {
    const size_t fileBytes = s.File ? s.File->MemoryBytes() : 0;
    const size_t sessionBytes = s.Session ? s.Session->MemoryBytes() : 0;
    // Example: cap 100 MB, file 60, session 50, so 110 exceeds it; target is 75, and the session
    // is trimmed with a bound of 75 − 60 = 15. With file 90 and session 20, the bound is 0, and
    // afterwards 90 + 0 fits the cap.
    if (fileBytes + sessionBytes <= cap) return;
    const size_t target = cap / 4 * 3;
    if (s.Session && sessionBytes > 0)
        s.Session->EvictOldest(target > fileBytes ? target - fileBytes : 0, nullptr);
    const size_t now = s.Session ? s.Session->MemoryBytes() : 0;
    // The file is trimmed only if file and session together still exceed the cap, not the lower
    // target.
    if (!s.File || fileBytes + now <= cap) return;
    auto part = std::make_unique<Surface>(s.File->CellMeters());
    s.File->EvictOldest(target > now ? target - now : 0, [&](const SurfaceTile& t) { part->MergeTile(t); });
    // A conversion clears `FileSurfaceName`, so tiles evicted from its file surface are not
    // written as parts.
    if (part->TileCount() == 0 || s.FileSurfaceName.empty()) return;
    // Incremented before naming, so the first part is numbered 1.
    ++s.FileParts;
    LogEvent("surface", "memory cap: " + std::to_string(part->TileCount()) + " oldest tiles of " + s.FileSurfaceName +
                            " go to part " + std::to_string(s.FileParts));
    QueueWrite(s, std::move(part), LiveSurfaceName(s.FileSurfaceName, s.FileParts));
}

}  // namespace

std::string LiveSurfaceName(const std::string& recordingName, int part) {
    std::string base = recordingName;
    const size_t slash = base.find_last_of('/');
    const size_t dot = base.find_last_of('.');
    // A dot counts as an extension only after the last slash, so "run.d/survey" keeps its name
    // whole.
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) base.resize(dot);
    // A part name is made from a surface name: strip its own ending first.
    constexpr std::string_view kEnding = "_surface";
    // Example: "dir/survey_surface.tif" with part 2 loses ".tif" and then "_surface", giving
    // "dir/survey_surface_part2.tif". A name that is only "_surface" is kept as it is.
    if (part > 0 && base.size() > kEnding.size() && base.compare(base.size() - kEnding.size(), kEnding.size(), kEnding) == 0)
        base.resize(base.size() - kEnding.size());
    return base + "_surface" + (part > 0 ? "_part" + std::to_string(part) : "") + ".tif";
}

// A file surface gets soundings only while `FileOn` is set, and the session surface only while the
// display is on; each is made on first use with the current cell size. The cap is checked after
// every ping.
void AddPingSoundingsToSurfaces(SonarState& state, std::span<const Sounding> soundings) {
    SurfaceState& s = state.surface;
    if (soundings.empty()) return;
    if (s.FileOn) {
        if (!s.File) s.File = std::make_unique<Surface>(CellMetersOf(state));
        s.File->Add(soundings);
    }
    if (!state.display.NoDisplay) {
        if (!s.Session) s.Session = std::make_unique<Surface>(CellMetersOf(state));
        s.Session->Add(soundings);
    }
    KeepUnderCap(s, CapBytes(state));
}

void AddSurveySoundingsToSurfaces(SonarState& state) {
    const SurveyState& survey = state.survey;
    // `CrsEpsg` keeps its previous value while the survey CRS is not valid.
    if (survey.Crs.Valid()) state.surface.CrsEpsg = survey.Crs.Epsg;
    // A negative or oversized count is clamped into 0..kMaxPingSoundings before the span is built.
    const size_t n = size_t(std::clamp(survey.SoundingCount, 0, kMaxPingSoundings));
    AddPingSoundingsToSurfaces(state, std::span<const Sounding>(survey.Soundings.data(), n));
}

SurfaceChanges SessionSurfaceChanges(const SonarState& state, uint64_t seenGeneration, uint64_t seenEpoch,
                                     std::vector<SurfaceTile>& tiles) {
    SurfaceChanges c;
    const Surface* session = state.surface.Session.get();
    if (!session) return c;
    c.Generation = session->Generation();
    c.Epoch = session->Epoch();
    c.CellMeters = session->CellMeters();
    c.CrsEpsg = state.surface.CrsEpsg;
    // Redraws on the first call (seen generation 0), when the epoch moved, or when the seen
    // generation is ahead of the surface's; the copy then starts from generation 0, which gives
    // every tile.
    c.Redraw = seenEpoch != c.Epoch || seenGeneration == 0 || seenGeneration > c.Generation;
    session->CopyChangedTiles(c.Redraw ? 0 : seenGeneration, tiles);
    return c;
}

void OpenSurfaceOutput(SonarState& state, double cellMeters) {
    SurfaceState& s = state.surface;
    // A non-positive `cellMeters` falls back to the survey settings' cell.
    s.File = std::make_unique<Surface>(cellMeters > 0 ? cellMeters : CellMetersOf(state));
    s.FileOn = true;
    s.FileSurfaceName.clear();  // the converter writes the merged surface itself
    s.FileParts = 0;
    state.settings.ProfilePointDetection = 1;
}

std::shared_ptr<Surface> CloseSurfaceOutput(SonarState& state) {
    SurfaceState& s = state.surface;
    s.FileOn = false;
    // The moved-from `File` is left null, so the next ping adds nothing to a file surface; the
    // result is null if none was open.
    return std::move(s.File);
}

void InterruptSurfaceOutput(SonarState& state) {
    state.surface.FileOn = false;
    state.surface.File.reset();
}

void LiveRecordingStarted(SonarState& state, const std::string& recordingName) {
    SurfaceState& s = state.surface;
    // Any file surface still held is replaced without being written.
    if (!s.settings.LiveFileSurfaces) return;
    s.File = std::make_unique<Surface>(CellMetersOf(state));
    s.FileOn = true;
    s.FileSurfaceName = LiveSurfaceName(recordingName);
    s.FileParts = 0;
}

void LiveRecordingRenamed(SonarState& state, const std::string& recordingName) {
    SurfaceState& s = state.surface;
    // Only a named live surface follows the rename; a conversion's unnamed surface is left alone.
    if (s.FileOn && !s.FileSurfaceName.empty()) s.FileSurfaceName = LiveSurfaceName(recordingName);
}

void LiveRecordingStopped(SonarState& state) {
    SurfaceState& s = state.surface;
    if (!s.FileOn) return;
    s.FileOn = false;
    std::shared_ptr<Surface> grid = std::move(s.File);
    // An empty surface is dropped with a log line only when it had a name; a conversion's unnamed
    // surface is dropped silently.
    if (!grid || grid->TileCount() == 0 || s.FileSurfaceName.empty()) {
        if (!s.FileSurfaceName.empty()) LogEvent("surface", "no soundings for " + s.FileSurfaceName + "; none written");
        return;
    }
    // The finished surface goes to the writer whole: nothing is copied under the lock.
    // The newest data keeps the plain name; parts written under the cap hold older tiles.
    QueueWrite(s, std::move(grid), s.FileSurfaceName);
}

void WaitForSurfaceWrites(SonarState& state) {
    std::shared_ptr<SurfaceWriterThread> writer;
    {
        std::lock_guard lock(state.Lock);
        // The writer is copied under the state lock and waited on without it; the shared pointer
        // keeps it alive meanwhile.
        writer = state.surface.Writer;
    }
    if (writer) writer->WaitIdle();
}

SurfaceWriteReport SurfaceWrites(SonarState& state) {
    std::shared_ptr<SurfaceWriterThread> writer;
    {
        std::lock_guard lock(state.Lock);
        writer = state.surface.Writer;
    }
    return writer ? writer->Report() : SurfaceWriteReport{};
}

bool SaveSurfaceCopy(const Surface& copy, int epsg, int utmZone, bool southern, const std::string& verticalReference,
                     const std::string& path, std::string& error) {
    SurfaceFileOptions options;
    // An explicit EPSG wins; otherwise the WGS 84 UTM code is built, for example zone 33 south
    // giving 32700 + 33 = 32733.
    if (epsg > 0) options.Epsg = epsg;
    else if (utmZone > 0) options.Epsg = (southern ? 32700 : 32600) + utmZone;
    else {
        error = "The surface's coordinate system is not known yet (no position).";
        return false;
    }
    options.VerticalReference = verticalReference;
    return WriteSurfaceFile(copy, path, options, error);
}

// ---------------------------------------------------------------- copies for painters

void CopySurfaceChanges(const Surface& surface, uint64_t seenGeneration, uint64_t seenEpoch, SurfaceCopy& out) {
    out.HasSurface = true;
    out.CellMeters = surface.CellMeters();
    out.Generation = surface.Generation();
    out.Epoch = surface.Epoch();
    out.Tiles.clear();
    // Unchanged generation and epoch leave `Tiles` empty but still restamp `out`; a new epoch
    // copies from generation 0, that is, every tile.
    if (out.Generation == seenGeneration && out.Epoch == seenEpoch) return;
    surface.CopyChangedTiles(out.Epoch == seenEpoch ? seenGeneration : 0, out.Tiles);
}

void StartFullCopy(const Surface& surface, std::vector<std::pair<int32_t, int32_t>>& pending, SurfaceCopy& out) {
    out.HasSurface = true;
    out.CellMeters = surface.CellMeters();
    out.Generation = surface.Generation();
    out.Epoch = surface.Epoch();
    out.Tiles.clear();
    // Any batch still pending from an earlier full copy is dropped.
    pending.clear();
    for (const SurfaceTile* t : surface.SortedTiles()) pending.emplace_back(t->X, t->Y);
    std::reverse(pending.begin(), pending.end());  // taken from the back: north first
}

void CopyTileBatch(const Surface& surface, std::vector<std::pair<int32_t, int32_t>>& pending, size_t limit,
                   SurfaceCopy& out) {
    for (size_t k = 0; k < limit && !pending.empty(); ++k) {
        const auto [x, y] = pending.back();
        pending.pop_back();
        // Each coordinate is looked up again under the lock of its batch, so a tile evicted since
        // `StartFullCopy` is skipped.
        if (const SurfaceTile* t = surface.FindTile(x, y)) out.Tiles.push_back(*t);
    }
}

CellEstimate EstimateCell(const SurfaceCell& cell) { return EstimateOf(cell); }

double OrderMaxTvu(IhoOrder order, double depth) { return MaxTvu(order, depth); }

}  // namespace varnok
