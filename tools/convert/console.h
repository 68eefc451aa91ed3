#pragma once
// The converter's terminal: messages from any worker thread, one line each, and
// on a terminal a progress bar on the last line that the messages scroll above.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

namespace varnok::convert {

class Console {
public:
    // `progress`: draw the bar (only sensible on a terminal).
    Console(bool progress, uint64_t totalBytes, int totalFiles);
    ~Console();
    Console(const Console&) = delete;
    Console& operator=(const Console&) = delete;

    // A line on standard error (problems) or standard output (results).
    void Error(const std::string& text);
    void Result(const std::string& text);
    // A line on standard error that is no problem (the soundings' CRS and reference).
    void Note(const std::string& text);

    // Work done, from any thread.
    void AddBytes(uint64_t bytes) { doneBytes_.fetch_add(bytes, std::memory_order_relaxed); }
    void FileDone() { doneFiles_.fetch_add(1, std::memory_order_relaxed); }
    void AddPings(uint64_t pings) { pings_.fetch_add(pings, std::memory_order_relaxed); }

    // Draws the final state of the bar and ends its line.
    void Finish();

private:
    void Line(std::FILE* stream, const std::string& text);
    void DrawLocked();
    void ClearLocked();
    void Run();

    const bool progress_;
    const uint64_t totalBytes_;
    const int totalFiles_;
    std::atomic<uint64_t> doneBytes_{0};
    std::atomic<int> doneFiles_{0};
    std::atomic<uint64_t> pings_{0};
    const std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();

    std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false;
    bool barShown_ = false;
    std::thread drawer_;
};

}  // namespace varnok::convert
