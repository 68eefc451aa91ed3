/*
 * Runs sync, close and report for queued descriptors on one worker thread that the first Close
 * starts. Run takes jobs front to back and drops the lock during the system calls, and busy_ keeps
 * Drain waiting until a job already taken has finished. The destructor sets stopping_ and joins,
 * and the worker leaves only once the queue is empty.
 */
#include "core/file_closer.h"

#include <cerrno>

#include <unistd.h>

namespace varnok {

FileCloser::~FileCloser() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void FileCloser::Close(int fd, Sync sync, Closed closed) {
    if (fd < 0) return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        jobs_.push_back({fd, std::move(sync), std::move(closed)});
        if (!thread_.joinable()) thread_ = std::thread([this] { Run(); });
    }
    changed_.notify_all();
}

void FileCloser::Drain() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return jobs_.empty() && !busy_; });
}

void FileCloser::Run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return !jobs_.empty() || stopping_; });
        // Reached only when stopping_ is set and the queue is empty.
        if (jobs_.empty()) return;  // stopping, and nothing left to close
        Job job = std::move(jobs_.front());
        jobs_.pop_front();
        busy_ = true;
        lock.unlock();
        int error = 0;
        // close runs even after a failed sync, and its errno is kept only when the sync succeeded.
        if ((job.sync ? job.sync(job.fd) : ::fsync(job.fd)) != 0) error = errno;
        if (::close(job.fd) != 0 && error == 0) error = errno;
        if (job.closed) job.closed(error);
        lock.lock();
        busy_ = false;
        changed_.notify_all();
    }
}

}  // namespace varnok
