#pragma once
// A fixed-size buffer of plain values that starts as zeros. Large buffers take
// fresh pages from the kernel, which read as zero until written, so the parts
// a run never touches (the display tables of a converter, the frames of the
// averaging ring beyond the beams in use) cost neither time nor memory.

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <type_traits>
#include <utility>

namespace varnok {

// Zeroed storage of `bytes` bytes; throws std::bad_alloc when none is left.
void* AllocateZeroedBytes(size_t bytes);
void ReleaseZeroedBytes(void* data, size_t bytes) noexcept;
// Asks the kernel to back a large zeroed buffer with 2 MB pages where it can:
// for buffers read far apart on every use, whose thousand small pages would
// each cost an address translation. Parts never written still take no memory
// beyond their 2 MB page.
void AdviseLargePages(void* data, size_t bytes) noexcept;

template <class T>
class ZeroedBuffer {
    static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_default_constructible_v<T>);

public:
    using value_type = T;
    using iterator = T*;
    using const_iterator = const T*;

    ZeroedBuffer() = default;
    explicit ZeroedBuffer(size_t count)
        : data_(static_cast<T*>(AllocateZeroedBytes(count * sizeof(T)))), size_(count) {}
    ZeroedBuffer(const ZeroedBuffer& other) : ZeroedBuffer(other.size_) {
        if (size_ > 0) std::memcpy(data_, other.data_, size_ * sizeof(T));
    }
    ZeroedBuffer(ZeroedBuffer&& other) noexcept
        : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}
    ZeroedBuffer& operator=(ZeroedBuffer other) noexcept {
        std::swap(data_, other.data_);
        std::swap(size_, other.size_);
        return *this;
    }
    ~ZeroedBuffer() { ReleaseZeroedBytes(data_, size_ * sizeof(T)); }

    T* data() { return data_; }
    const T* data() const { return data_; }
    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    T* begin() { return data_; }
    T* end() { return data_ + size_; }
    const T* begin() const { return data_; }
    const T* end() const { return data_ + size_; }
    T& operator[](size_t i) { return data_[i]; }
    const T& operator[](size_t i) const { return data_[i]; }

    bool operator==(const ZeroedBuffer& other) const {
        return size_ == other.size_ && std::equal(begin(), end(), other.begin());
    }

private:
    T* data_ = nullptr;
    size_t size_ = 0;
};

}  // namespace varnok
