#include "base/large_memory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <new>
#include <utility>

namespace verdane {
namespace {

constexpr size_t kHugePage = size_t{2} << 20;

size_t RoundUp(size_t bytes, size_t step) { return (bytes + step - 1) / step * step; }

}  // namespace

void* AllocateLarge(size_t bytes, size_t alignment) {
    if (bytes < kLargeArray) {
        return alignment > __STDCPP_DEFAULT_NEW_ALIGNMENT__
                   ? ::operator new(bytes, std::align_val_t(alignment))
                   : ::operator new(bytes);
    }
    // Whole huge pages on their boundaries: the system backs only such ranges with huge pages.
    // They come from the C library, which hands memory given back to it out again without the
    // system clearing it anew (a rebuilt index, a rewrite's tables).
    const size_t size = RoundUp(bytes, kHugePage);
    if (size < bytes) throw std::bad_alloc();
    void* memory = std::aligned_alloc(kHugePage, size);
    if (!memory) throw std::bad_alloc();
    // Only advice: without huge pages the memory is still there, in small pages.
    madvise(memory, size, MADV_HUGEPAGE);
    return memory;
}

void FreeLarge(void* memory, size_t bytes, size_t alignment) noexcept {
    if (!memory) return;
    if (bytes < kLargeArray) {
        if (alignment > __STDCPP_DEFAULT_NEW_ALIGNMENT__)
            ::operator delete(memory, std::align_val_t(alignment));
        else
            ::operator delete(memory);
        return;
    }
    std::free(memory);
}

void MakePagesNow(void* memory, size_t bytes) noexcept {
    if (bytes < kLargeArray / 4) return;
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    const auto begin = RoundUp(reinterpret_cast<uintptr_t>(memory), page);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(memory) + bytes) / page * page;
    if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
}

MappedMemory::MappedMemory(size_t bytes) : size_(bytes) {
    if (bytes == 0) return;
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    mapped_ = RoundUp(bytes, page);
    if (mapped_ < bytes || mapped_ > SIZE_MAX - kHugePage) throw std::bad_alloc();
    // A huge page more than needed, so that the start can go on a huge page boundary; what lies
    // before and behind is given back.
    void* map = mmap(nullptr, mapped_ + kHugePage, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (map == MAP_FAILED) throw std::bad_alloc();
    const auto begin = reinterpret_cast<uintptr_t>(map);
    const uintptr_t aligned = RoundUp(begin, kHugePage);
    if (aligned > begin) munmap(map, aligned - begin);
    const uintptr_t end = begin + mapped_ + kHugePage;
    if (end > aligned + mapped_)
        munmap(reinterpret_cast<void*>(aligned + mapped_), end - aligned - mapped_);
    memory_ = reinterpret_cast<void*>(aligned);
    // Only advice: without huge pages the memory is still there, in small pages. The pages are
    // then made at once, as the caller is about to write all of them: one call instead of a
    // fault per page (a system without MADV_POPULATE_WRITE makes them as they are touched).
    madvise(memory_, mapped_, MADV_HUGEPAGE);
    madvise(memory_, mapped_, MADV_POPULATE_WRITE);
}

MappedMemory::~MappedMemory() {
    if (memory_) munmap(memory_, mapped_);
}

MappedMemory::MappedMemory(MappedMemory&& other) noexcept
    : memory_(std::exchange(other.memory_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      mapped_(std::exchange(other.mapped_, 0)) {}

MappedMemory& MappedMemory::operator=(MappedMemory&& other) noexcept {
    if (this != &other) {
        if (memory_) munmap(memory_, mapped_);
        memory_ = std::exchange(other.memory_, nullptr);
        size_ = std::exchange(other.size_, 0);
        mapped_ = std::exchange(other.mapped_, 0);
    }
    return *this;
}

}  // namespace verdane
