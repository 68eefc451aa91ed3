/*
 * Prints message lines and, when asked, a progress bar on the last line of standard error, all
 * under one mutex so a message and the bar never interleave. When progress is on, the constructor
 * starts a drawer thread that redraws every 200 ms until Finish sets stop_ and wakes it. Workers
 * bump the atomic counters without the lock, and drawing reads them relaxed. Each message clears
 * the bar, writes its text and redraws the bar below it. The destructor calls Finish, and any call
 * after the first returns at once.
 */
#include "tools/convert/console.h"

#include <algorithm>
#include <chrono>

namespace varnok::convert {
namespace {

constexpr int kBarWidth = 30;
constexpr auto kRedrawInterval = std::chrono::milliseconds(200);

}  // namespace

Console::Console(bool progress, uint64_t totalBytes, int totalFiles)
    : progress_(progress), totalBytes_(totalBytes), totalFiles_(totalFiles) {
    // The thread starts in the body, after every member is constructed, because Run reads them at
    // once.
    if (progress_) drawer_ = std::thread([this] { Run(); });
}

Console::~Console() { Finish(); }

void Console::Error(const std::string& text) { Line(stderr, text); }
void Console::Result(const std::string& text) { Line(stdout, text); }
void Console::Note(const std::string& text) { Line(stderr, text); }

void Console::Line(std::FILE* stream, const std::string& text) {
    std::lock_guard lock(mutex_);
    ClearLocked();
    // Standard output is flushed first so that a buffered result line appears before this text
    // when both streams reach the same terminal.
    std::fflush(stdout);
    std::fputs(text.c_str(), stream);
    std::fputc('\n', stream);
    std::fflush(stream);
    // Once Finish has drawn the final bar and ended its line, no bar is drawn again.
    if (progress_ && !stop_) DrawLocked();
}

void Console::ClearLocked() {
    if (!barShown_) return;
    // A carriage return and erase-to-end-of-line wipe the bar, so the next text starts at column
    // 0.
    std::fputs("\r\033[K", stderr);
    barShown_ = false;
}

void Console::DrawLocked() {
    // The clamp keeps the bar at 100% at most; at fraction 0.5 the bar is 15 '#' and 15 '.'.
    const uint64_t done = std::min(doneBytes_.load(std::memory_order_relaxed), totalBytes_);
    const double fraction = totalBytes_ > 0 ? double(done) / double(totalBytes_) : 1.0;
    const int filled = int(fraction * kBarWidth);
    std::string bar(size_t(filled), '#');
    bar.resize(kBarWidth, '.');
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
    const uint64_t pings = pings_.load(std::memory_order_relaxed);
    const double rate = seconds > 0.0 ? double(pings) / seconds : 0.0;
    std::string left = "--:--";
    if (done > 0 && done < totalBytes_ && seconds > 0.5) {
        // Time left is elapsed time scaled by the bytes still to do: 10 s for 25 of 100 bytes
        // gives 10*75/25 = 30 s, shown as "0:30".
        const int remaining = int(seconds * double(totalBytes_ - done) / double(done) + 0.5);
        char text[32];
        std::snprintf(text, sizeof text, "%d:%02d", remaining / 60, remaining % 60);
        left = text;
    } else if (done >= totalBytes_) {
        left = "0:00";
    }
    std::fprintf(stderr, "\r\033[K[%s] %3d%%  %d/%d files  %.0f pings/s  %s left", bar.c_str(),
                 int(fraction * 100.0), doneFiles_.load(std::memory_order_relaxed), totalFiles_, rate,
                 left.c_str());
    std::fflush(stderr);
    barShown_ = true;
}

void Console::Run() {
    std::unique_lock lock(mutex_);
    while (!stop_) {
        DrawLocked();
        // The predicate ends the wait early once Finish sets stop_ and notifies; otherwise the bar
        // is redrawn after 200 ms.
        wake_.wait_for(lock, kRedrawInterval, [this] { return stop_; });
    }
}

void Console::Finish() {
    {
        std::lock_guard lock(mutex_);
        if (stop_) return;
        stop_ = true;
        if (progress_) {
            DrawLocked();
            std::fputc('\n', stderr);
            barShown_ = false;
        }
    }
    // The mutex is released before joining, because Run must take it again to see stop_ and leave
    // its loop.
    wake_.notify_all();
    if (drawer_.joinable()) drawer_.join();
}

}  // namespace varnok::convert
