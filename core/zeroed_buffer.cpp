#include "core/zeroed_buffer.h"

#include <cstdlib>
#include <new>

#include <sys/mman.h>

namespace varnok {
namespace {

// Below this the C library's zeroed blocks are as good and waste no page.
constexpr size_t kMappedBytes = size_t(256) * 1024;

}  // namespace

void* AllocateZeroedBytes(size_t bytes) {
    if (bytes == 0) return nullptr;
    if (bytes < kMappedBytes) {
        void* data = std::calloc(1, bytes);
        if (data == nullptr) throw std::bad_alloc();
        return data;
    }
    // Anonymous pages are zero and become resident only when written.
    void* data = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (data == MAP_FAILED) throw std::bad_alloc();
    return data;
}

void ReleaseZeroedBytes(void* data, size_t bytes) noexcept {
    if (data == nullptr) return;
    if (bytes < kMappedBytes)
        std::free(data);
    else
        ::munmap(data, bytes);
}

}  // namespace varnok
