#pragma once
// Shared pieces of the fuzz targets: a file on tmpfs rewritten per input (the
// readers under test take a path or a descriptor), created once per process.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace varnok::fuzzing {

inline const std::string& ScratchDirectory();

// The folder holds only files; a run that crashes keeps it for a look.
inline void RemoveScratchDirectory() {
    const std::string& dir = ScratchDirectory();
    if (DIR* d = ::opendir(dir.c_str())) {
        while (const dirent* e = ::readdir(d)) {
            const std::string_view name = e->d_name;
            if (name != "." && name != "..") ::unlink((dir + "/" + std::string(name)).c_str());
        }
        ::closedir(d);
    }
    ::rmdir(dir.c_str());
}

// A private folder in /dev/shm (or /tmp), made once and removed when the
// process exits normally.
inline const std::string& ScratchDirectory() {
    static const std::string dir = [] {
        std::string pattern = (access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp") + std::string("/varnok-fuzz-XXXXXX");
        if (!mkdtemp(pattern.data())) std::abort();
        return pattern;
    }();
    // Registered once the path exists, so it runs before the path is destroyed.
    static const bool removedAtExit = std::atexit(RemoveScratchDirectory) == 0;
    (void)removedAtExit;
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
