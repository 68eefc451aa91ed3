#pragma once
// Shared pieces of the fuzz targets: a file on tmpfs rewritten per input (the
// readers under test take a path or a descriptor), created once per process.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

namespace varnok::fuzzing {

// A private folder in /dev/shm (or /tmp), made once.
inline const std::string& ScratchDirectory() {
    static const std::string dir = [] {
        std::string pattern = (access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp") + std::string("/varnok-fuzz-XXXXXX");
        if (!mkdtemp(pattern.data())) std::abort();
        return pattern;
    }();
    return dir;
}

// Replaces the content of `path` with the input; the descriptor stays open.
class ScratchFile {
public:
    explicit ScratchFile(const std::string& name) : path_(ScratchDirectory() + "/" + name) {
        fd_ = ::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (fd_ < 0) std::abort();
    }
    const std::string& Path() const { return path_; }
    int Fd() const { return fd_; }
    bool Write(const uint8_t* data, size_t size) {
        if (::ftruncate(fd_, 0) != 0) return false;
        size_t done = 0;
        while (done < size) {
            const ssize_t n = ::pwrite(fd_, data + done, size - done, off_t(done));
            if (n <= 0) return false;
            done += size_t(n);
        }
        return true;
    }

private:
    std::string path_;
    int fd_ = -1;
};

}  // namespace varnok::fuzzing
