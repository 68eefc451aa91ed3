#include "core/zeroed_buffer.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include <sys/mman.h>

namespace varnok {
namespace {

// Below this the C library's zeroed blocks are as good and waste no page.
constexpr size_t kMappedBytes = size_t(256) * 1024;
// Mapped buffers start at different offsets within a page: buffers walked
// together at the same index (an image and its clean copy) would otherwise
// share their address bits below the page size, and the processor would take
// every store to one as a possible store to the other's next load.
constexpr size_t kOffsetStep = 192;
constexpr size_t kOffsetSteps = 16;
constexpr size_t kHeaderBytes = 64;  // room for the mapping's start
std::atomic<size_t> nextOffset{0};

size_t MappedLength(size_t bytes) { return bytes + kHeaderBytes + kOffsetStep * (kOffsetSteps - 1); }

}  // namespace

void* AllocateZeroedBytes(size_t bytes) {
    if (bytes == 0) return nullptr;
    if (bytes < kMappedBytes) {
        void* data = std::calloc(1, bytes);
        if (data == nullptr) throw std::bad_alloc();
        return data;
    }
    // Anonymous pages are zero and become resident only when written.
    void* start = ::mmap(nullptr, MappedLength(bytes), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (start == MAP_FAILED) throw std::bad_alloc();
    const size_t offset = kHeaderBytes + kOffsetStep * (nextOffset.fetch_add(1, std::memory_order_relaxed) % kOffsetSteps);
    auto* data = static_cast<unsigned char*>(start) + offset;
    std::memcpy(data - sizeof start, &start, sizeof start);
    return data;
}

void AdviseLargePages(void* data, size_t bytes) noexcept {
#ifdef MADV_HUGEPAGE
    if (data == nullptr || bytes < kMappedBytes) return;
    // Only whole pages inside the buffer; advice is a hint and may be refused.
    const uintptr_t page = 4096;
    const uintptr_t begin = (reinterpret_cast<uintptr_t>(data) + page - 1) & ~(page - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(data) + bytes) & ~(page - 1);
    if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
    (void)data;
    (void)bytes;
#endif
}

void ReleaseZeroedBytes(void* data, size_t bytes) noexcept {
    if (data == nullptr) return;
    if (bytes < kMappedBytes) {
        std::free(data);
        return;
    }
    void* start = nullptr;
    std::memcpy(&start, static_cast<unsigned char*>(data) - sizeof start, sizeof start);
    ::munmap(start, MappedLength(bytes));
}

}  // namespace varnok
