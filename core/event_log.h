#pragma once
// The event log: one line per event an operator or a QC check wants to read
// afterwards (link lost, recording split, datagram refused ...), each with a UTC
// time and a category, to stderr and to a size-rotated file.
//
// Lines are queued and written by a background thread, so LogEvent never waits
// on a disk or a terminal; callers still log events only, never per ping.
// Until StartEventLog or an EventLogCapture exists, LogEvent drops its line.

#include <chrono>
#include <cstddef>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace varnok {

struct EventLogOptions {
    std::string FilePath;  // empty: no file
    bool ToStderr = true;
    size_t MaxFileBytes = 2 * 1024 * 1024;
    size_t KeptFiles = 3;  // rotated copies beside the current file
};

// Opens the sinks. Returns an empty text, or why the file could not be opened
// (the log then goes on without it). Calling it again replaces the sinks.
std::string StartEventLog(const EventLogOptions& options);

// "2025-03-01T12:00:00.123Z [category] text". Control characters in the text
// become '?', so every event stays one line.
void LogEvent(std::string_view category, std::string_view text);

// Writes out every queued line and closes the sinks opened by StartEventLog.
void StopEventLog();

// Receives every line logged while it exists; tests use it.
class EventLogCapture {
public:
    EventLogCapture();
    ~EventLogCapture();
    EventLogCapture(const EventLogCapture&) = delete;
    EventLogCapture& operator=(const EventLogCapture&) = delete;

    std::vector<std::string> Lines() const;
    // Waits until a line holding every one of `parts` has arrived and returns
    // it, or returns "" once `limit` has passed.
    std::string WaitForLine(std::initializer_list<std::string_view> parts,
                            std::chrono::milliseconds limit = std::chrono::seconds(30)) const;

    struct Shared;

private:
    std::shared_ptr<Shared> shared_;
};

}  // namespace varnok
