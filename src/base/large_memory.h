// Memory for large arrays that are filled once and then read at random (a dictionary's pairs
// and their index): in huge pages where the system allows, so that filling them costs a page
// fault per 2 MiB instead of per 4 KiB, and reading them misses the TLB less often.
// Small arrays come from the usual heap.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <vector>

namespace verdane {

// Arrays from this size on take whole huge pages.
inline constexpr size_t kLargeArray = size_t{1} << 20;

// bytes of memory aligned to alignment (large arrays: to a huge page); throws std::bad_alloc
// when there is none.
void* AllocateLarge(size_t bytes, size_t alignment);
// Gives back what AllocateLarge(bytes, alignment) returned.
void FreeLarge(void* memory, size_t bytes, size_t alignment) noexcept;

template <class T>
struct LargeAllocator {
    using value_type = T;

    LargeAllocator() = default;
    template <class U>
    LargeAllocator(const LargeAllocator<U>&) noexcept {}

    T* allocate(size_t n) {
        if (n > SIZE_MAX / sizeof(T)) throw std::bad_array_new_length();
        return static_cast<T*>(AllocateLarge(n * sizeof(T), alignof(T)));
    }
    void deallocate(T* memory, size_t n) noexcept { FreeLarge(memory, n * sizeof(T), alignof(T)); }

    template <class U>
    bool operator==(const LargeAllocator<U>&) const noexcept {
        return true;
    }
};

template <class T>
using LargeVector = std::vector<T, LargeAllocator<T>>;

// Has the system make the pages of [memory, memory + bytes) now, in one call, for memory that
// is about to be written whole (a large result, a file being read): a fault per page costs more.
// Only advice; small ranges are left alone.
void MakePagesNow(void* memory, size_t bytes) noexcept;

// Zeroed memory of an exact size, straight from the system, for a few arrays that one run fills
// and reads at random: the whole huge pages within it are huge, the rest small, so that it
// holds no more than was asked for; all of it is made at once. Given back to the system when
// destroyed.
class MappedMemory {
  public:
    MappedMemory() = default;
    // Throws std::bad_alloc when there is none.
    explicit MappedMemory(size_t bytes);
    ~MappedMemory();
    MappedMemory(MappedMemory&& other) noexcept;
    MappedMemory& operator=(MappedMemory&& other) noexcept;

    uint8_t* data() const { return static_cast<uint8_t*>(memory_); }
    size_t size() const { return size_; }

  private:
    void* memory_ = nullptr;
    size_t size_ = 0;    // as asked for
    size_t mapped_ = 0;  // in whole small pages
};

}  // namespace verdane
