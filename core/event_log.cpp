/*
 * Runs one process-wide asynchronous spdlog logger whose distributor sink passes each line to the
 * sinks StartEventLog adds (stderr, a rotating file) and to those of EventLogCapture objects.
 * configMutex guards setup and teardown, while LogEvent reads only the atomic sinkCount and
 * liveBackend and takes no lock. StopEventLog detaches the backend, waits for callers in flight,
 * lets the writer drain, then rebuilds a backend for any captures left. Captures collect formatted
 * lines under their own mutex and wake waiters as each line arrives.
 */
#include "core/event_log.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <spdlog/async_logger.h>
#include <spdlog/details/thread_pool.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/dist_sink.h>
#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/sinks/stdout_sinks.h>

namespace varnok {

// Owned by both the capture and its sink through shared_ptr.
struct EventLogCapture::Shared {
    mutable std::mutex mutex;
    mutable std::condition_variable arrived;
    std::vector<std::string> lines;
    // Weak, because the sink holds a shared_ptr to this struct and a strong pointer back would
    // form a cycle.
    std::weak_ptr<spdlog::sinks::sink> sink;  // to find it again on removal
};

namespace {

// Queue capacity in lines; the pool below gets one worker thread.
constexpr size_t kQueueLines = 4096;

std::unique_ptr<spdlog::formatter> UtcFormatter() {
    // UTC timestamp with milliseconds and a trailing Z, then the message, each line ending in a
    // newline.
    return std::make_unique<spdlog::pattern_formatter>("%Y-%m-%dT%H:%M:%S.%eZ %v", spdlog::pattern_time_type::utc,
                                                       std::string("\n"));
}

class CaptureSink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    explicit CaptureSink(std::shared_ptr<EventLogCapture::Shared> shared) : shared_(std::move(shared)) {}

protected:
    // Stores the formatted line without its newline, under the shared mutex, and notifies waiters
    // after unlocking.
    void sink_it_(const spdlog::details::log_msg& msg) override {
        spdlog::memory_buf_t formatted;
        formatter_->format(msg, formatted);
        std::string line(formatted.data(), formatted.size());
        while (!line.empty() && line.back() == '\n') line.pop_back();
        {
            std::lock_guard<std::mutex> guard(shared_->mutex);
            shared_->lines.push_back(std::move(line));
        }
        shared_->arrived.notify_all();
    }
    void flush_() override {}

private:
    std::shared_ptr<EventLogCapture::Shared> shared_;
};

// One queue and one writer thread for the whole program; the sinks behind the
// distributor come and go.
struct Backend {
    std::shared_ptr<spdlog::details::thread_pool> pool;
    std::shared_ptr<spdlog::sinks::dist_sink_mt> sinks;
    std::shared_ptr<spdlog::async_logger> logger;
};

std::mutex configMutex;  // guards the members below
std::shared_ptr<Backend> backend;
std::vector<spdlog::sink_ptr> startedSinks;
// An atomic shared_ptr, so LogEvent can take a reference without configMutex.
std::atomic<std::shared_ptr<Backend>> liveBackend;  // what LogEvent reads
// Lets LogEvent return at once when no sink would receive the line.
std::atomic<int> sinkCount{0};

std::shared_ptr<Backend> EnsureBackend() {
    if (backend) return backend;
    auto b = std::make_shared<Backend>();
    b->pool = std::make_shared<spdlog::details::thread_pool>(kQueueLines, 1);
    b->sinks = std::make_shared<spdlog::sinks::dist_sink_mt>();
    // A full queue drops its oldest line rather than hold up the caller.
    b->logger = std::make_shared<spdlog::async_logger>("varnok", b->sinks, b->pool,
                                                       spdlog::async_overflow_policy::overrun_oldest);
    b->logger->set_level(spdlog::level::info);
    // With the level at info, every logged line is flushed.
    b->logger->flush_on(spdlog::level::info);
    backend = b;
    liveBackend.store(b);
    return b;
}

void AddSink(const std::shared_ptr<Backend>& b, const spdlog::sink_ptr& sink) {
    sink->set_formatter(UtcFormatter());
    b->sinks->add_sink(sink);
    ++sinkCount;
}

void RemoveSink(const std::shared_ptr<Backend>& b, const spdlog::sink_ptr& sink) {
    b->sinks->remove_sink(sink);
    --sinkCount;
}

std::string OneLine(std::string_view category, std::string_view text) {
    std::string line;
    line.reserve(category.size() + text.size() + 3);
    line.append("[").append(category).append("] ").append(text);
    for (char& c : line)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
    return line;
}

}  // namespace

std::string StartEventLog(const EventLogOptions& options) {
    std::lock_guard<std::mutex> guard(configMutex);
    const std::shared_ptr<Backend> b = EnsureBackend();
    // A restart replaces only the sinks it started earlier; capture sinks stay attached.
    for (const spdlog::sink_ptr& sink : startedSinks) RemoveSink(b, sink);
    startedSinks.clear();

    std::string problem;
    if (options.ToStderr) startedSinks.push_back(std::make_shared<spdlog::sinks::stderr_sink_mt>());
    if (!options.FilePath.empty()) {
        try {
            // The file size limit is raised to at least 1024 bytes.
            startedSinks.push_back(std::make_shared<spdlog::sinks::rotating_file_sink_mt>(
                options.FilePath, std::max<size_t>(options.MaxFileBytes, 1024), options.KeptFiles));
        } catch (const spdlog::spdlog_ex& e) {
            // A file that fails to open still leaves stderr logging if requested; an empty return
            // means no problem.
            problem = e.what();
            if (problem.empty()) problem = "cannot open " + options.FilePath;
        }
    }
    for (const spdlog::sink_ptr& sink : startedSinks) AddSink(b, sink);
    return problem;
}

void LogEvent(std::string_view category, std::string_view text) {
    if (sinkCount.load(std::memory_order_relaxed) <= 0) return;
    // This load holds a reference for the one line, which StopEventLog waits on.
    const std::shared_ptr<Backend> b = liveBackend.load();
    if (!b) return;
    const std::string line = OneLine(category, text);
    b->logger->log(spdlog::level::info, spdlog::string_view_t(line.data(), line.size()));
}

void StopEventLog() {
    std::lock_guard<std::mutex> guard(configMutex);
    if (!backend) return;
    std::shared_ptr<Backend> old = std::move(backend);
    liveBackend.store(nullptr);
    // A LogEvent in flight holds the backend only for its one line.
    while (old.use_count() > 1) std::this_thread::yield();
    // Copied before reset, because the distributor goes away with the backend.
    std::vector<spdlog::sink_ptr> remaining = old->sinks->sinks();
    // The writer thread ends after every line queued so far.
    old.reset();
    for (const spdlog::sink_ptr& sink : startedSinks) {
        // Only the started sinks are dropped and uncounted; capture sinks remain in the list and
        // in the count.
        std::erase(remaining, sink);
        --sinkCount;
    }
    startedSinks.clear();
    // Captures go on with a fresh queue.
    if (!remaining.empty()) {
        // `backend` was moved out above, so this builds a new queue, distributor and writer
        // thread.
        const std::shared_ptr<Backend> b = EnsureBackend();
        // Added directly rather than through AddSink, because these capture sinks are still
        // counted in sinkCount.
        for (const spdlog::sink_ptr& sink : remaining) b->sinks->add_sink(sink);
    }
}

// Registers the capture's sink under configMutex, creating the backend if none exists yet.
EventLogCapture::EventLogCapture() : shared_(std::make_shared<Shared>()) {
    std::lock_guard<std::mutex> guard(configMutex);
    const auto sink = std::make_shared<CaptureSink>(shared_);
    shared_->sink = sink;
    AddSink(EnsureBackend(), sink);
}

EventLogCapture::~EventLogCapture() {
    std::lock_guard<std::mutex> guard(configMutex);
    const spdlog::sink_ptr sink = shared_->sink.lock();
    // Nothing to remove when the sink has expired or no backend exists.
    if (!sink || !backend) return;
    RemoveSink(backend, sink);
}

// Returns a copy, so callers can read it while new lines arrive.
std::vector<std::string> EventLogCapture::Lines() const {
    std::lock_guard<std::mutex> guard(shared_->mutex);
    return shared_->lines;
}

// Returns the first captured line, earlier ones included, that contains every part, or an empty
// string when none does within the limit. The predicate runs under the lock at each wakeup, and an
// empty parts list matches any line.
std::string EventLogCapture::WaitForLine(std::initializer_list<std::string_view> parts,
                                         std::chrono::milliseconds limit) const {
    const auto matches = [&parts](const std::string& line) {
        return std::all_of(parts.begin(), parts.end(),
                           [&line](std::string_view part) { return line.find(part) != std::string::npos; });
    };
    std::unique_lock<std::mutex> lock(shared_->mutex);
    std::string found;
    shared_->arrived.wait_for(lock, limit, [&] {
        for (const std::string& line : shared_->lines)
            if (matches(line)) {
                found = line;
                return true;
            }
        return false;
    });
    return found;
}

}  // namespace varnok
