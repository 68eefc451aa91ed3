#pragma once
// Closes written files on a thread of its own: the flush to the disk of a
// large recording takes a good part of a second, which the acquisition thread
// must not wait for. Each file is synced, closed and then reported, in the
// order they were handed over.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace varnok {

class FileCloser {
public:
    // `error` is 0 or the errno of the failed sync or close.
    using Closed = std::function<void(int error)>;
    using Sync = std::function<int(int fd)>;

    FileCloser() = default;
    ~FileCloser();  // closes everything still queued
    FileCloser(const FileCloser&) = delete;
    FileCloser& operator=(const FileCloser&) = delete;

    // Takes `fd` over; `sync` empty: fsync.
    void Close(int fd, Sync sync, Closed closed);
    // Returns once every file handed over so far is closed and reported.
    void Drain();

private:
    struct Job {
        int fd;
        Sync sync;
        Closed closed;
    };
    void Run();

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Job> jobs_;
    bool busy_ = false;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace varnok
